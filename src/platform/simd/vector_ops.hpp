#pragma once

#include "platform/instruction_set.hpp"

namespace brevane::platform {

// The vector operations code built for instruction set `Set` is written
// over, one header a set (vector_ops_NAME.hpp), which only the sources
// built for that set include (see BREVANE_DISPATCH):
//   kKernels      whether the set has what the kernels below need; without,
//                 callers take another path
//   Bytes         int8 products: kSize bytes a vector; kRowsAtOnce rows
//                 whose sums of four outputs, with the four outputs' weights
//                 and a row, fit the registers; load(p, count), `count`
//                 bytes and zeros past them; loadWeights(p, count), the
//                 same of int8 weights; addProducts(sums, x, w), byte
//                 products added in pairs in 16 bits (vpmaddubsw), exact
//                 for 7-bit activations; laneSums(a, b, c, d), the sums of
//                 each one's lanes
//   Words         the same of 16-bit activations against int8 weights:
//                 kSize of them a vector; loadWeights widens `count` int8
//                 weights to 16 bits; addProducts adds products in pairs
//                 in 32 bits (vpmaddwd)
//   Halves        floats held in half precision: Floats, kLanes floats a
//                 vector; kValueVectors vectors of a row of values summed
//                 for five queries at once, as many as fit the registers
//                 beside their operands; load(half), kLanes halves widened;
//                 toHalves(x, half), kLanes floats narrowed, to nearest;
//                 broadcast, multiplyAdd (fused), multiply; store(out, v)
//                 and storeFirst(out, v, count), the first `count` lanes of
//                 v, all from kLanes on
template <InstructionSet Set>
struct VectorOps;

}  // namespace brevane::platform
