#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/instruction_set.hpp"

namespace brevane::engine::compute {

// The element-wise loops that run hundreds of millions of times a window,
// written so that the compiler turns them into vector code, and built once
// for each instruction set (BREVANE_DISPATCH picks one).
template <platform::InstructionSet Set>
struct VectorLoops {
  // The sum of the squares of x.
  static float squares(const float* x, size_t count);
  // The least and the largest of x.
  static void range(const float* x, size_t count, float& low, float& high);
  // out = x * scale, rounded to the nearest integer within +-127 (NaN
  // becomes -127).
  static void quantize(const float* x, size_t count, float scale, int8_t* out);
  // out = (x - low) * scale, rounded within [0, 127].
  static void quantizeUnsigned(const float* x, size_t count, float low, float scale, uint8_t* out);
  // out = (x - low) * scale, rounded within [0, levels], less `middle`.
  static void quantizeWords(const float* x, size_t count, float low, float scale, int32_t levels,
                            int32_t middle, int16_t* out);
  // out (+)= scales (step products + low weightSums): the floats that the
  // integer products of rows quantized with `step` and `low` stand for.
  static void dequantize(const int32_t* products, size_t count, float step, float low,
                         const float* scales, const int32_t* weightSums, float* out,
                         bool accumulate);
  // The same of words, each `middle` less than its level: products +
  // middle weightSums, the levels' products, run past 32 bits, so they are
  // added in doubles (exactly) before they are floats.
  static void dequantizeWords(const int32_t* products, size_t count, float step, float low,
                              int32_t middle, const float* scales, const int32_t* weightSums,
                              float* out, bool accumulate);
  // out += values[t] columns[t] for each of `terms` in turn, each product
  // rounded before it is added, as without fused multiply-adds: the sums
  // are the same on every instruction set.
  static void addProducts(float* out, size_t count, const float* values,
                          const float* const* columns, size_t terms);
  static void softmax(float* row, size_t count);
  // log(sum(e^x)), as the largest of x where that is -infinity.
  static float logSumExp(const float* x, size_t count);
  // x = x Phi(x), Phi the standard normal distribution.
  static void gelu(float* x, size_t count);
};

}  // namespace brevane::engine::compute
