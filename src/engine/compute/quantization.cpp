#include "engine/compute/quantization.hpp"

#include <algorithm>
#include <cmath>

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
  const float scale = largest > 0 ? kLargestInt8 / largest : 1.0f;
  BREVANE_DISPATCH(VectorLoops, quantize)(x, count, scale, out);
  return largest > 0 ? largest / kLargestInt8 : 1.0f;
}

void quantizeActivations(const float* x, size_t rows, size_t inputs, bool outliersApart,
                         bool finely, QuantizedRows& out) {
  const auto range = BREVANE_DISPATCH(VectorLoops, range);
  const float levels = finely ? 128 * kLargestInt8 + kLargestInt8 : kLargestInt8;
  thread_local std::vector<float> kept;
  out.bytes.resize((finely ? 2 : 1) * rows * inputs);
  out.steps.resize(rows);
  out.lows.resize(rows);
  out.outliers.clear();
  for (size_t r = 0; r < rows; ++r) {
    const float* in = x + r * inputs;
    float high;
    range(in, inputs, out.lows[r], high);
    float bound = HUGE_VALF;
    if (outliersApart) {
      bound = kOutlier *
              std::sqrt(BREVANE_DISPATCH(VectorLoops, squares)(in, inputs) / static_cast<float>(inputs));
    }
    if (out.lows[r] < -bound || high > bound) {
      kept.assign(in, in + inputs);
      for (size_t i = 0; i < inputs; ++i) {
        if (std::fabs(kept[i]) > bound) out.outliers.emplace_back(r, i), kept[i] = 0;
      }
      in = kept.data();
      range(in, inputs, out.lows[r], high);
    }
    out.steps[r] = high > out.lows[r] ? (high - out.lows[r]) / levels : 1.0f;
    uint8_t* bytes = &out.bytes[r * inputs];
    if (finely) {
      BREVANE_DISPATCH(VectorLoops, quantizeUnsignedFinely)(in, inputs, out.lows[r], 1.0f / out.steps[r],
                                                            bytes, bytes + rows * inputs);
    } else {
      BREVANE_DISPATCH(VectorLoops, quantizeUnsigned)(in, inputs, out.lows[r], 1.0f / out.steps[r], bytes);
    }
  }
}

}  // namespace brevane::engine::compute
