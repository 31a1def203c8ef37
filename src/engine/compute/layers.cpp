/*
 * Computes the steps between a network's weight products, and attention, which is built from float
 * products and softmax. Some steps go through BREVANE_DISPATCH to loops made for the processor's
 * instruction set; the others are plain loops here. gatherTaps and convolutionLayer have to agree
 * on one order of taps and inputs, since a row of the one is multiplied by the weights of the
 * other.
 */
#include "engine/compute/layers.hpp"

#include <algorithm>
#include <cmath>

#include "engine/compute/matrix_products.hpp"
#include "engine/compute/vector_loops.hpp"

namespace brevane::engine::compute {

namespace {

constexpr float kNormEpsilon = 1e-5f;
// Up to this many values are computed on the calling thread alone, and a split falls on a multiple
// of it.
constexpr size_t kElementGrain = 64;

}  // namespace

void softmax(float* x, size_t count) { BREVANE_DISPATCH(VectorLoops, softmax)(x, count); }

void layerNorm(const LayerNorm& norm, const float* x, size_t rows, size_t width, float* y) {
  for (size_t r = 0; r < rows; ++r) {
    const float* in = x + r * width;
    float* out = y + r * width;
    float mean = 0;
    for (size_t i = 0; i < width; ++i) mean += in[i];
    mean /= static_cast<float>(width);
    float variance = 0;
    for (size_t i = 0; i < width; ++i) variance += (in[i] - mean) * (in[i] - mean);
    // The epsilon keeps a row of equal values from dividing by zero; such a row comes out as about
    // beta.
    const float scale = 1.0f / std::sqrt(variance / static_cast<float>(width) + kNormEpsilon);
    for (size_t i = 0; i < width; ++i) {
      // Mean and scale are already known and each value is read before its place is written, so y
      // may be x.
      out[i] = (in[i] - mean) * scale * norm.gamma[i] + norm.beta[i];
    }
  }
}

void gelu(float* x, size_t count, ComputeThreads& threads) {
  const auto loop = BREVANE_DISPATCH(VectorLoops, gelu);
  threads.run(count, [x, loop](size_t begin, size_t end) { loop(x + begin, end - begin); },
              kElementGrain);
}

float logSumExp(const float* x, size_t count) { return BREVANE_DISPATCH(VectorLoops, logSumExp)(x, count); }

void logSoftmax(float* x, size_t count) {
  // Subtracting the log of the sum makes the exponentials add up to one: two scores of 0 both
  // become -log 2, about -0.69.
  const float shift = logSumExp(x, count);
  for (size_t i = 0; i < count; ++i) x[i] -= shift;
}

void gatherTaps(const float* frames, size_t frameCount, size_t width, size_t stride, float* taps) {
  const size_t rows = frameCount / stride;
  // Taps beyond either end are skipped below and keep these zeros.
  std::fill_n(taps, rows * kTaps * width, 0.0f);
  for (size_t row = 0; row < rows; ++row) {
    for (size_t tap = 0; tap < kTaps; ++tap) {
      // Counting from one keeps the frame before the first at 0, where an unsigned index would
      // wrap. At row 0 the taps give 0, 1 and 2: nothing, then frames 0 and 1.
      const size_t frame = row * stride + tap;  // one past the frame it stands for
      if (frame == 0 || frame > frameCount) continue;
      std::copy_n(frames + (frame - 1) * width, width, taps + (row * kTaps + tap) * width);
    }
  }
}

Linear convolutionLayer(const std::vector<float>& weight, std::vector<float> bias, size_t outputs,
                        size_t inputs) {
  Linear layer;
  layer.inputs = kTaps * inputs, layer.outputs = outputs;
  layer.weight.resize(weight.size());
  layer.bias = std::move(bias);
  for (size_t o = 0; o < outputs; ++o) {
    for (size_t i = 0; i < inputs; ++i) {
      for (size_t tap = 0; tap < kTaps; ++tap) {
        // With 4 inputs, output 0, input 1, tap 2 moves from 1 * 3 + 2 = 5 to 2 * 4 + 1 = 9.
        layer.weight[(o * kTaps + tap) * inputs + i] = weight[(o * inputs + i) * kTaps + tap];
      }
    }
  }
  return layer;
}

void add(float* x, const float* y, size_t count) {
  for (size_t i = 0; i < count; ++i) x[i] += y[i];
}

void attend(const AttentionInput& input, size_t firstHead, size_t endHead, float* out,
            size_t outStride, float* scores) {
  const size_t queries = input.queries, keys = input.keys, headWidth = input.headWidth;
  // A query's scores are one row of `all`: those of the shared first keys, then its own. With 4
  // first keys and 3 others, rows are 7 long and the second product writes from column 4; `scores`
  // must have room for queries x all.
  const size_t first = input.firstKeys, all = first + keys, stride = input.keyValueStride;
  const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
  for (size_t head = firstHead; head < endHead; ++head) {
    const size_t offset = head * headWidth;
    if (first > 0) {
      floatProduct(true, queries, first, headWidth, scale, input.query + offset, input.queryStride,
                   input.firstKey + offset, stride, 0.0f, scores, all);
    }
    floatProduct(true, queries, keys, headWidth, scale, input.query + offset, input.queryStride,
                 input.key + offset, stride, 0.0f, scores + first, all);
    // One softmax over both parts, so that their weights sum to one together.
    for (size_t q = 0; q < queries; ++q) softmax(scores + q * all, all);
    // This product has to come first: it overwrites `out`, and the next one adds to it. Without
    // first keys the next one overwrites instead.
    if (first > 0) {
      floatProduct(false, queries, headWidth, first, 1.0f, scores, all, input.firstValue + offset,
                   stride, 0.0f, out + offset, outStride);
    }
    const bool transposed = input.valuesTransposed;
    // Transposed values hold a row of `keys` values for each column, so a head starts `offset`
    // rows down: head 1 of width 64 with 10 keys starts at 640.
    floatProduct(transposed, queries, headWidth, keys, 1.0f, scores + first, all,
                 input.value + offset * (transposed ? keys : 1), transposed ? keys : stride,
                 first > 0 ? 1.0f : 0.0f, out + offset, outStride);
  }
}

}  // namespace brevane::engine::compute
