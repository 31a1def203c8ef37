// Built once for each instruction set (see engine/compute/per_set_code.hpp:
// the same rules hold here).
#include "engine/whisper/model/half_widening.hpp"

#include <cstdint>

#include BREVANE_VECTOR_OPS

namespace brevane::engine::whisper {

template <platform::InstructionSet Set>
size_t HalfWidening<Set>::widen(const unsigned char* bytes, size_t n, float* out) {
  using Ops = platform::VectorOps<Set>;
  size_t i = 0;
  if constexpr (Ops::kKernels) {
    using Halves = typename Ops::Halves;
    for (; i + Halves::kLanes <= n; i += Halves::kLanes) {
      uint16_t halves[Halves::kLanes];
      __builtin_memcpy(halves, bytes + 2 * i, sizeof halves);
      Halves::store(out + i, Halves::load(halves));
    }
  }
  return i;
}

template struct HalfWidening<platform::InstructionSet::BREVANE_SET>;

}  // namespace brevane::engine::whisper
