#pragma once

#include <optional>

namespace brevane::platform {

// The instruction sets the engine's compute code is built for, each
// including the ones before it. AVX2 here means with FMA and F16C, which
// the code built for it uses; AVX-512 means its foundation, byte-word and
// vector-length parts (which come with both).
enum class InstructionSet { kBaseline, kAvx2, kAvx512 };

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

}  // namespace brevane::platform
