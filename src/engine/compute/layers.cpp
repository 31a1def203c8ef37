/*
 * Computes normalization, activation, softmax and attention on plain float arrays. The softmax,
 * GELU and log-sum loops share one approximate exponential and are run through bestBuild.
 * gatherTaps and convolutionLayer form a pair: both order a convolution by tap and then input, so
 * a change to one layout needs the same change in the other. attend joins two matrix products with
 * a softmax between them, using the caller's scratch scores.
 */
#include "engine/compute/layers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/compute/vector_code.hpp"

namespace brevane::engine::compute {

namespace {

// Keeps the divisor above zero when a row's values are all equal.
constexpr float kNormEpsilon = 1e-5f;
constexpr size_t kElementGrain = 64;

// e^x within 2e-7 of its value: 2^n times a polynomial of the rest.
BREVANE_INLINE float exponential(float x) {
  constexpr float kLog2e = 1.44269504088896341f;
  // The bounds keep n within -126 to 127, so the exponent built below stays that of a normal
  // float. The order of arguments matters: std::max returns its first one when the comparison with
  // NaN fails. Negative infinity gives about 1e-38, not 0.
  x = std::min(88.3f, std::max(-87.3f, x));  // NaN, from a damaged model, becomes -87.3
  const float n = roundToInteger(x * kLog2e);  // x / ln 2, rounded
  // ln 2 is subtracted in two parts, 0.693359375 - 0.000212194440. The first has so few bits that
  // n times it is exact, which keeps the rest accurate.
  const float r = x - n * 0.693359375f + n * 2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  // Writes n straight into the exponent bits: n = 3 gives 130 << 23, which is 8.0.
  const float power = std::bit_cast<float>((static_cast<int32_t>(n) + 127) << 23);
  return (p * r * r + r + 1.0f) * power;
}

// erf(x) within 2e-7: Abramowitz and Stegun's 7.1.26.
BREVANE_INLINE float errorFunction(float x) {
  // The formula holds for x >= 0; the sign is put back at the end, as erf(-x) = -erf(x).
  const float a = std::fabs(x);
  const float t = 1.0f / (1.0f + 0.3275911f * a);
  const float poly =
      t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
  const float value = 1.0f - poly * exponential(-a * a);
  return x < 0 ? -value : value;
}

// Eight running sums or maxima at once, so the loops vectorize.
constexpr size_t kLanes = 8;

using Lanes = FloatVector<kLanes>;

BREVANE_INLINE float maximumLoops(const float* x, size_t count) {
  // Starting from -infinity makes that the result for an empty input.
  Lanes tops = Lanes{} - HUGE_VALF;
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Lanes next;
    load(next, x + i);
    tops = tops < next ? next : tops;  // std::max, lane by lane
  }
  // What does not fill eight lanes goes into lane 0: of 11 values, the last three.
  for (; i < count; ++i) tops[0] = std::max(tops[0], x[i]);
  float top = tops[0];
  for (size_t k = 1; k < kLanes; ++k) top = std::max(top, tops[k]);
  return top;
}

BREVANE_INLINE void softmaxLoops(float* row, size_t count) {
  const float top = maximumLoops(row, count);
  // With finite scores the largest exponent becomes 0, so nothing overflows and the sum is at
  // least 1. If all scores are -infinity, the differences are NaN, which exponential clamps alike,
  // and the shares come out equal.
  for (size_t i = 0; i < count; ++i) row[i] = exponential(row[i] - top);
  Lanes sums = {};
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Lanes next;
    load(next, row + i);
    sums += next;
  }
  for (; i < count; ++i) sums[0] += row[i];
  float sum = 0;
  for (size_t k = 0; k < kLanes; ++k) sum += sums[k];
  const float scale = 1.0f / sum;
  for (i = 0; i < count; ++i) row[i] *= scale;
}

BREVANE_INLINE float logSumExpLoops(const float* x, size_t count) {
  const float top = maximumLoops(x, count);
  if (top == -HUGE_VALF) return top;
  float sums[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (size_t k = 0; k < kLanes; ++k) sums[k] += exponential(x[i + k] - top);
  }
  for (; i < count; ++i) sums[0] += exponential(x[i] - top);
  float sum = 0;
  for (float part : sums) sum += part;
  // Adding the maximum back undoes the shift: for two zeros, 0 + log(2) = 0.693.
  return top + std::log(sum);
}

BREVANE_INLINE void geluLoop(float* x, size_t count) {
  constexpr float kRootHalf = 0.70710678118654752f;
  // P(X <= x) is (1 + erf(x / sqrt 2)) / 2; for x = 1 that is about 0.841.
  for (size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + errorFunction(x[i] * kRootHalf));
}

}  // namespace

void softmax(float* x, size_t count) { bestBuild<softmaxLoops>()(x, count); }

// A row's mean and variance are complete before its first output is written, so y may be x itself.
void layerNorm(const LayerNorm& norm, const float* x, size_t rows, size_t width, float* y) {
  for (size_t r = 0; r < rows; ++r) {
    const float* in = x + r * width;
    float* out = y + r * width;
    float mean = 0;
    for (size_t i = 0; i < width; ++i) mean += in[i];
    mean /= static_cast<float>(width);
    float variance = 0;
    for (size_t i = 0; i < width; ++i) variance += (in[i] - mean) * (in[i] - mean);
    const float scale = 1.0f / std::sqrt(variance / static_cast<float>(width) + kNormEpsilon);
    for (size_t i = 0; i < width; ++i) {
      out[i] = (in[i] - mean) * scale * norm.gamma[i] + norm.beta[i];
    }
  }
}

void gelu(float* x, size_t count, ComputeThreads& threads) {
  // The grain puts the split at a multiple of 64: 200 values become [0, 128) and [128, 200), while
  // 64 or fewer stay on the calling thread.
  threads.run(
      count, [x](size_t begin, size_t end) { bestBuild<geluLoop>()(x + begin, end - begin); },
      kElementGrain);
}

float logSumExp(const float* x, size_t count) { return bestBuild<logSumExpLoops>()(x, count); }

void logSoftmax(float* x, size_t count) {
  const float shift = logSumExp(x, count);
  for (size_t i = 0; i < count; ++i) x[i] -= shift;
}

void gatherTaps(const float* frames, size_t frameCount, size_t width, size_t stride, float* taps) {
  const size_t rows = frameCount / stride;
  std::fill_n(taps, rows * kTaps * width, 0.0f);
  for (size_t row = 0; row < rows; ++row) {
    for (size_t tap = 0; tap < kTaps; ++tap) {
      // Counting from one avoids a negative index in an unsigned type. With stride 2, row 0 stands
      // for frames -1, 0 and 1, and row 1 for frames 1, 2 and 3; those outside the input keep the
      // zeros filled in above.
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
        // With two inputs, the weight of output 0, input 1, tap 0 moves from index 3 to index 1.
        layer.weight[(o * kTaps + tap) * inputs + i] = weight[(o * inputs + i) * kTaps + tap];
      }
    }
  }
  return layer;
}

void add(float* x, const float* y, size_t count) {
  for (size_t i = 0; i < count; ++i) x[i] += y[i];
}

// Each head overwrites `scores` and writes only its own columns of `out`. Separate head ranges can
// therefore run on two threads, provided each has its own `scores`.
void attend(const AttentionInput& input, size_t firstHead, size_t endHead, float* out,
            size_t outStride, float* scores) {
  const size_t queries = input.queries, keys = input.keys, headWidth = input.headWidth;
  const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
  for (size_t head = firstHead; head < endHead; ++head) {
    const size_t offset = head * headWidth;
    floatProduct(true, queries, keys, headWidth, scale, input.query + offset, input.queryStride,
                 input.key + offset, input.keyValueStride, 0.0f, scores, keys);
    for (size_t q = 0; q < queries; ++q) softmax(scores + q * keys, keys);
    const bool transposed = input.valuesTransposed;
    // Transposed values start a head at a row, not a column: for head 1 of width 64 with 1500
    // keys, the offset is 64 * 1500 instead of 64.
    floatProduct(transposed, queries, headWidth, keys, 1.0f, scores, keys,
                 input.value + offset * (transposed ? keys : 1),
                 transposed ? keys : input.keyValueStride, 0.0f, out + offset, outStride);
  }
}

}  // namespace brevane::engine::compute
