#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/instruction_set.hpp"

namespace brevane::engine::compute {

// How KeyValueStore lays keys and values held in half precision out: heads
// kHeadWidth wide, each head's keys transposed in blocks of kBlock rows
// ([block][column][row in block]), its values a row each; read once for up
// to kQueriesAtOnce queries.
struct HalfLayout {
  static constexpr size_t kHeadWidth = 64, kBlock = 16, kQueriesAtOnce = 5;
};

// Attention to keys and values held in half precision, as HalfLayout lays
// them out. Built once for each instruction set (BREVANE_DISPATCH picks one).
template <platform::InstructionSet Set>
struct HalfAttention {
  // Whether this set has the kernels; without, the others must not be called.
  static bool available();
  // `count` floats to half precision, `count` a multiple of 16.
  static void toHalf(const float* x, size_t count, uint16_t* half);
  // Heads [firstHead, endHead) of `queries` queries against `rows` keys and
  // values; `scores` holds up to HalfLayout::kQueriesAtOnce x rows floats.
  static void attendHeads(const uint16_t* keys, const uint16_t* values, size_t rows,
                          const float* query, size_t queryStride, size_t queries, size_t firstHead,
                          size_t endHead, float* out, size_t outStride, float* scores);
};

}  // namespace brevane::engine::compute
