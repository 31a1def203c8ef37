#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/instruction_set.hpp"

namespace brevane::engine::compute {

// Int8 products of a few rows (a decoding step's hypotheses), for which
// oneDNN, packing the weights anew on every call, spends more than on the
// products: each weight is read once, four outputs at a time against a few
// rows. Built once for each instruction set (BREVANE_DISPATCH picks one).
template <platform::InstructionSet Set>
struct FewRowProducts {
  // Whether this set has the kernel; without, multiply() must not be called.
  static bool available();
  // products = x weights^T: `rows` rows of `inputs` bytes (up to 127)
  // against `outputs` rows of int8 weights.
  static void multiply(size_t rows, size_t outputs, size_t inputs, const uint8_t* x,
                       const int8_t* weights, int32_t* products);
  // The same of rows of 16-bit values, each pair of products added in 32
  // bits: exact where no sum passes 32 bits.
  static void multiplyWords(size_t rows, size_t outputs, size_t inputs, const int16_t* x,
                            const int8_t* weights, int32_t* products);
};

}  // namespace brevane::engine::compute
