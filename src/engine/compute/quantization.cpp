/*
 * Turns float rows into small integers for matrix products and hands back what is needed to undo
 * it. Weights are scaled symmetrically about zero, while activations get a low and a step per row.
 * The vector loops do the per-element work, and fineLevels fixes both the finer step and the
 * offset that centres the words.
 */
#include "engine/compute/quantization.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/compute/vector_loops.hpp"

namespace brevane::engine::compute {

namespace {

constexpr float kLargestInt8 = 127.0f;
// Activations past this many times their row's root mean square are
// multiplied in floats.
constexpr float kOutlier = 3.0f;

}  // namespace

float quantizeWeights(const float* x, size_t count, int8_t* out) {
  float low, high;
  BREVANE_DISPATCH(VectorLoops, range)(x, count, low, high);
  const float largest = std::max(-low, high);
  // A row of zeros takes scale 1, avoiding a division by zero; otherwise a largest magnitude of
  // 0.5 gives 254 here and 0.5 / 127 back.
  const float scale = largest > 0 ? kLargestInt8 / largest : 1.0f;
  BREVANE_DISPATCH(VectorLoops, quantize)(x, count, scale, out);
  return largest > 0 ? largest / kLargestInt8 : 1.0f;
}

int32_t fineLevels(size_t inputs) {
  // Words from -middle to levels - middle, times weights of up to 127.
  constexpr int64_t kLargestSum = INT32_MAX;
  const int64_t row = static_cast<int64_t>(std::max<size_t>(1, inputs));
  // For 4096 inputs, INT32_MAX / (127 * 4096) gives middle 4128, hence 8255 levels; up to 2064
  // inputs or so, 8192 is the smaller.
  const int64_t middle = std::min<int64_t>(8192, kLargestSum / (127 * row));
  return static_cast<int32_t>(2 * middle - 1);
}

void quantizeActivations(const float* x, size_t rows, size_t inputs, bool outliersApart,
                         bool finely, QuantizedRows& out) {
  const auto range = BREVANE_DISPATCH(VectorLoops, range);
  const int32_t fine = finely ? fineLevels(inputs) : 0;
  const float levels = finely ? static_cast<float>(fine) : kLargestInt8;
  // Recovers fineLevels' middle, (8255 + 1) / 2 = 4128; for bytes it is 0.
  out.middle = (fine + 1) / 2;
  thread_local std::vector<float> kept;
  out.bytes.resize(finely ? 0 : rows * inputs);
  out.words.resize(finely ? rows * inputs : 0);
  out.steps.resize(rows);
  out.lows.resize(rows);
  out.outliers.clear();
  for (size_t r = 0; r < rows; ++r) {
    const float* in = x + r * inputs;
    float low, high;
    range(in, inputs, low, high);
    // Stays infinite without outliersApart, so the row is read in place, uncopied.
    float bound = HUGE_VALF;
    if (outliersApart) {
      bound = kOutlier *
              std::sqrt(BREVANE_DISPATCH(VectorLoops, squares)(in, inputs) / static_cast<float>(inputs));
    }
    if (low < -bound || high > bound) {
      kept.assign(in, in + inputs);
      for (size_t i = 0; i < inputs; ++i) {
        if (std::fabs(kept[i]) > bound) out.outliers.emplace_back(r, i), kept[i] = 0;
      }
      in = kept.data();
      // The range is taken again without the outliers, so the step shrinks to suit the remaining
      // values.
      range(in, inputs, low, high);
    }
    // A constant row has no width: step 1 keeps 1 / step finite, and low alone carries the value.
    const float step = high > low ? (high - low) / levels : 1.0f;
    out.steps[r] = step, out.lows[r] = low;
    if (finely) {
      BREVANE_DISPATCH(VectorLoops, quantizeWords)(in, inputs, low, 1.0f / step, fine, out.middle,
                                                   &out.words[r * inputs]);
    } else {
      BREVANE_DISPATCH(VectorLoops, quantizeUnsigned)(in, inputs, low, 1.0f / step,
                                                      &out.bytes[r * inputs]);
    }
  }
}

}  // namespace brevane::engine::compute
