#pragma once

#include <cstddef>

#include "platform/instruction_set.hpp"

namespace brevane::engine::whisper {

// Float16 values widened to floats by the processor, a vector at a time.
// Built once for each instruction set (BREVANE_DISPATCH picks one).
template <platform::InstructionSet Set>
struct HalfWidening {
  // Widens the first of `n` float16 values at `bytes`; returns how many,
  // which may be none, the rest being left to the caller.
  static size_t widen(const unsigned char* bytes, size_t n, float* out);
};

}  // namespace brevane::engine::whisper
