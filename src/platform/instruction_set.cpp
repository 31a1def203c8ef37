/*
 * Grades the processor's features into one set, then caps that by the set the environment names;
 * the grade and the capped result stay in function-local statics, so changing the variable after
 * instructionSet first runs has no effect.
 */
#include "platform/instruction_set.hpp"

#include <cpuid.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace brevane::platform {

namespace {

// Indexed by the value of InstructionSet, so the order here must match the enum's.
constexpr const char* kNames[] = {"baseline", "avx2", "avx512"};

// Asked of the processor itself: Clang's __builtin_cpu_supports does not
// know F16C.
bool hasF16c() {
  unsigned eax, ebx, ecx, edx;
  // __get_cpuid gives 0 where the processor lacks leaf 1, and ecx, then unset, is not read.
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
}

}  // namespace

std::optional<InstructionSet> forcedInstructionSet() {
  const char* name = std::getenv("BREVANE_FORCE_CPU_ISA");
  if (name == nullptr) return std::nullopt;
  for (int i = 0; i < kInstructionSets; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) return static_cast<InstructionSet>(i);
  }
  return std::nullopt;
}

InstructionSet processorInstructionSet() {
  static const InstructionSet best = bestInstructionSet(
      {__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("fma") != 0, hasF16c(),
       __builtin_cpu_supports("avx512f") != 0, __builtin_cpu_supports("avx512bw") != 0,
       __builtin_cpu_supports("avx512vl") != 0});
  return best;
}

InstructionSet bestInstructionSet(const ProcessorFeatures& has) {
  // The AVX-512 code uses AVX2, FMA and F16C too.
  const bool avx2 = has.avx2 && has.fma && has.f16c;
  if (avx2 && has.avx512f && has.avx512bw && has.avx512vl) return InstructionSet::kAvx512;
  return avx2 ? InstructionSet::kAvx2 : InstructionSet::kBaseline;
}

InstructionSet instructionSet() {
  // The lower enum value wins: "avx512" forced on a processor with only AVX2 still gives kAvx2,
  // and an unset or unknown name caps nothing.
  static const InstructionSet set = std::min(processorInstructionSet(),
                                             forcedInstructionSet().value_or(InstructionSet::kAvx512));
  return set;
}

const char* nameOf(InstructionSet set) { return kNames[static_cast<int>(set)]; }

}  // namespace brevane::platform
