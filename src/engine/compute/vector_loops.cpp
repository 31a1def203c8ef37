// Built once for each instruction set (see per_set_code.hpp).
#include "engine/compute/vector_loops.hpp"

#include "engine/compute/per_set_code.hpp"

namespace brevane::engine::compute {

namespace {

constexpr float kLargestInt8 = 127.0f;

// Eight lanes: GCC makes scalar code of selects wider than the build's
// vectors, and AVX2's hold eight floats.
constexpr size_t kLanes = 8;
using Lanes = FloatVector<kLanes>;

// e^x within 2e-7 of its value, for x in [-87.3, 88.3]: 2^n times a
// polynomial of the rest.
BREVANE_INLINE float exponentialInRange(float x) {
  constexpr float kLog2e = 1.44269504088896341f;
  const float n = roundToInteger(x * kLog2e);  // x / ln 2, rounded
  const float r = x - n * 0.693359375f + n * 2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const float power = __builtin_bit_cast(float, (static_cast<int32_t>(n) + 127) << 23);
  return (p * r * r + r + 1.0f) * power;
}

BREVANE_INLINE float exponential(float x) {
  // NaN, from a damaged model, becomes -87.3.
  return exponentialInRange(lesser(88.3f, greater(-87.3f, x)));
}

// erf(x) within 2e-7: Abramowitz and Stegun's 7.1.26.
BREVANE_INLINE float errorFunction(float x) {
  const float a = __builtin_fabsf(x);
  const float t = 1.0f / (1.0f + 0.3275911f * a);
  const float poly =
      t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
  const float value = 1.0f - poly * exponential(-a * a);
  return x < 0 ? -value : value;
}

BREVANE_INLINE float maximum(const float* x, size_t count) {
  Lanes tops = Lanes{} - __builtin_huge_valf();
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Lanes next;
    load(next, x + i);
    tops = tops < next ? next : tops;  // greater(), lane by lane
  }
  for (; i < count; ++i) tops[0] = greater(tops[0], x[i]);
  float top = tops[0];
  for (size_t k = 1; k < kLanes; ++k) top = greater(top, tops[k]);
  return top;
}

}  // namespace

template <platform::InstructionSet Set>
float VectorLoops<Set>::squares(const float* x, size_t count) {
  Lanes sums = Lanes{};
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Lanes next;
    load(next, x + i);
    sums += next * next;
  }
  float sum = 0;
  for (size_t k = 0; k < kLanes; ++k) sum += sums[k];
  for (; i < count; ++i) sum += x[i] * x[i];
  return sum;
}

template <platform::InstructionSet Set>
void VectorLoops<Set>::range(const float* x, size_t count, float& low, float& high) {
  Lanes lows = Lanes{} + x[0], highs = lows;
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Lanes next;
    load(next, x + i);
    lows = next < lows ? next : lows;  // lesser() and greater(), lane by lane
    highs = highs < next ? next : highs;
  }
  low = lows[0], high = highs[0];
  for (size_t k = 1; k < kLanes; ++k) low = lesser(low, lows[k]), high = greater(high, highs[k]);
  for (; i < count; ++i) low = lesser(low, x[i]), high = greater(high, x[i]);
}

// These round to the nearest integer, ties to even, values being well
// inside 2^22 here. The bound comes first in greater(), so that NaN, from a
// damaged model, becomes the bound.

template <platform::InstructionSet Set>
void VectorLoops<Set>::quantize(const float* x, size_t count, float scale, int8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const float v = lesser(kLargestInt8, greater(-kLargestInt8, x[i] * scale));
    out[i] = static_cast<int8_t>(static_cast<int32_t>(roundToInteger(v)));
  }
}

template <platform::InstructionSet Set>
void VectorLoops<Set>::quantizeUnsigned(const float* x, size_t count, float low, float scale,
                                        uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const float v = lesser(kLargestInt8, greater(0.0f, (x[i] - low) * scale));
    out[i] = static_cast<uint8_t>(static_cast<int32_t>(roundToInteger(v)));
  }
}

template <platform::InstructionSet Set>
void VectorLoops<Set>::quantizeWords(const float* x, size_t count, float low, float scale,
                                     int32_t levels, int32_t middle, int16_t* out) {
  const float largest = static_cast<float>(levels);
  for (size_t i = 0; i < count; ++i) {
    const float v = lesser(largest, greater(0.0f, (x[i] - low) * scale));
    out[i] = static_cast<int16_t>(static_cast<int32_t>(roundToInteger(v)) - middle);
  }
}

// x w = sum of (low + step q)(scale p) = scale (step sum(q p) + low sum(p)).
template <platform::InstructionSet Set>
void VectorLoops<Set>::dequantize(const int32_t* products, size_t count, float step, float low,
                                  const float* scales, const int32_t* weightSums, float* out,
                                  bool accumulate) {
  for (size_t i = 0; i < count; ++i) {
    const float value =
        scales[i] * (step * static_cast<float>(products[i]) + low * static_cast<float>(weightSums[i]));
    out[i] = accumulate ? out[i] + value : value;
  }
}

template <platform::InstructionSet Set>
void VectorLoops<Set>::dequantizeWords(const int32_t* products, size_t count, float step, float low,
                                       int32_t middle, const float* scales,
                                       const int32_t* weightSums, float* out, bool accumulate) {
  // Doubles hold these sums exactly, and AVX2 turns them into floats a
  // vector at a time, as it cannot 64-bit integers.
  for (size_t i = 0; i < count; ++i) {
    const double levels = static_cast<double>(products[i]) +
                          static_cast<double>(middle) * static_cast<double>(weightSums[i]);
    const float value =
        scales[i] * (step * static_cast<float>(levels) + low * static_cast<float>(weightSums[i]));
    out[i] = accumulate ? out[i] + value : value;
  }
}

// GCC fuses a product and a sum unless told not to for the function; clang,
// unless told so within it.
#if defined(__clang__)
#define BREVANE_UNFUSED
#else
#define BREVANE_UNFUSED [[gnu::optimize("fp-contract=off")]]
#endif

template <platform::InstructionSet Set>
BREVANE_UNFUSED void VectorLoops<Set>::addProducts(float* out, size_t count, const float* values,
                                                   const float* const* columns, size_t terms) {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
  // Four vectors of out held while every term is added to them: out is
  // read and written once, not once a term.
  size_t i = 0;
  for (; i + 4 * kLanes <= count; i += 4 * kLanes) {
    Lanes a, b, c, d;
    load(a, out + i), load(b, out + i + kLanes), load(c, out + i + 2 * kLanes),
        load(d, out + i + 3 * kLanes);
    for (size_t t = 0; t < terms; ++t) {
      const float* column = columns[t] + i;
      const float value = values[t];
      Lanes x;
      load(x, column), a += x * value;
      load(x, column + kLanes), b += x * value;
      load(x, column + 2 * kLanes), c += x * value;
      load(x, column + 3 * kLanes), d += x * value;
    }
    store(out + i, a), store(out + i + kLanes, b), store(out + i + 2 * kLanes, c),
        store(out + i + 3 * kLanes, d);
  }
  for (; i < count; ++i) {
    for (size_t t = 0; t < terms; ++t) out[i] += columns[t][i] * values[t];
  }
}

template <platform::InstructionSet Set>
void VectorLoops<Set>::softmax(float* row, size_t count) {
  const float top = maximum(row, count);
  // Each value less the top is at most 0 (or NaN), so only the lower bound
  // is needed: a fifth off the loop.
  for (size_t i = 0; i < count; ++i) row[i] = exponentialInRange(greater(-87.3f, row[i] - top));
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

template <platform::InstructionSet Set>
float VectorLoops<Set>::logSumExp(const float* x, size_t count) {
  const float top = maximum(x, count);
  if (top == -__builtin_huge_valf()) return top;
  float sums[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    for (size_t k = 0; k < kLanes; ++k) sums[k] += exponential(x[i + k] - top);
  }
  for (; i < count; ++i) sums[0] += exponential(x[i] - top);
  float sum = 0;
  for (float part : sums) sum += part;
  return top + __builtin_logf(sum);
}

template <platform::InstructionSet Set>
void VectorLoops<Set>::gelu(float* x, size_t count) {
  constexpr float kRootHalf = 0.70710678118654752f;
  for (size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + errorFunction(x[i] * kRootHalf));
}

template struct VectorLoops<platform::InstructionSet::BREVANE_SET>;

}  // namespace brevane::engine::compute
