#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace brevane::platform {

// The instruction sets the engine's compute code is built for, each
// including the ones before it. AVX2 here means with FMA and F16C, which
// the code built for it uses; AVX-512 means its foundation, byte-word and
// vector-length parts (which come with both).
enum class InstructionSet { kBaseline, kAvx2, kAvx512 };
inline constexpr int kInstructionSets = static_cast<int>(InstructionSet::kAvx512) + 1;

// The set this process computes with: the best the processor has, or a
// lower one named by BREVANE_FORCE_CPU_ISA ("baseline", "avx2", "avx512"),
// so that each path can be tested on one machine. oneDNN's products keep
// to the same set (and to AVX-512 without VNNI when "avx512" is named).
// Read once a process.
InstructionSet instructionSet();

// The best set this processor has, whatever is forced.
InstructionSet processorInstructionSet();

// What a processor says it has, of what the sets need.
struct ProcessorFeatures {
  bool avx2, fma, f16c, avx512f, avx512bw, avx512vl;
};

// The best set a processor with `features` has.
InstructionSet bestInstructionSet(const ProcessorFeatures& features);

// The set BREVANE_FORCE_CPU_ISA names, if it names one.
std::optional<InstructionSet> forcedInstructionSet();

const char* nameOf(InstructionSet set);

// pick(std::integral_constant<InstructionSet, Set>{}) for the set this
// process computes with: how code built for each set is chosen (see
// BREVANE_DISPATCH).
template <typename Pick>
auto forInstructionSet(Pick pick) {
  using Result = decltype(pick(std::integral_constant<InstructionSet, InstructionSet::kBaseline>{}));
  return [&]<int... Sets>(std::integer_sequence<int, Sets...>) {
    Result result{};
    const InstructionSet set = instructionSet();
    ((set == static_cast<InstructionSet>(Sets)
          ? void(result = pick(std::integral_constant<InstructionSet, static_cast<InstructionSet>(Sets)>{}))
          : void()),
     ...);
    return result;
  }(std::make_integer_sequence<int, kInstructionSets>{});
}

}  // namespace brevane::platform

// &Kernels<Set>::function for the set this process computes with, chosen
// once where it stands. `Kernels` is a class template over the instruction
// set whose every set's build the program holds: its source is built once a
// set by CMake's brevane_build_per_instruction_set, with that set's compiler
// flags and vector operations (platform/simd/).
#define BREVANE_DISPATCH(Kernels, function)                                                   \
  ([] {                                                                                       \
    static const auto chosen = ::brevane::platform::forInstructionSet(                        \
        [](auto set) { return &Kernels<decltype(set)::value>::function; });                   \
    return chosen;                                                                            \
  }())
