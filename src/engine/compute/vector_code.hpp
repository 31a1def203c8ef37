#pragma once

// The element-wise loops run hundreds of millions of times a window. They
// are written so that the compiler turns them into vector code and built
// three times, for any x86-64, for AVX2 and for AVX-512, the best of the
// three chosen on first use. (Not with target_clones: its resolvers run
// before a sanitizer's runtime is up.)

#define BREVANE_INLINE [[gnu::always_inline]] inline
// AVX2 with FMA and F16C, which the AVX2 instruction set asks for: a
// multiply-add is fused as in the AVX-512 build, so the numbers are the same.
#define BREVANE_AVX2 __attribute__((target("avx2,fma,f16c")))
#if defined(__clang__)
#define BREVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))
#else
// GCC otherwise keeps to 256-bit vectors even where 512 bits are there.
#define BREVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,prefer-vector-width=512")))
#endif

// Regions of code built as the attributes above build a function: a kernel
// written once over its vector width is included in each region, as a
// template cannot take its target from a parameter.
#if defined(__clang__)
#define BREVANE_BEGIN_AVX2 \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,fma,f16c\"))), apply_to = function)")
#define BREVANE_BEGIN_AVX512 \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,avx512vl\"))), apply_to = function)")
#define BREVANE_END_TARGET _Pragma("clang attribute pop")
#else
#define BREVANE_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma,f16c\")")
#define BREVANE_BEGIN_AVX512 \
  _Pragma("GCC push_options")  \
  _Pragma("GCC target(\"avx512f,avx512bw,avx512vl,prefer-vector-width=512\")")
#define BREVANE_END_TARGET _Pragma("GCC pop_options")
#endif

#include <cstddef>
#include <cstring>

#include "platform/instruction_set.hpp"

namespace brevane::engine::compute {

// `Lanes` floats as one vector, for running sums, minima and maxima: loops
// over an array of them, GCC's -O3 turns back into scalar code. (A typedef
// in a struct: GCC drops the attribute from an alias template.)
template <size_t Lanes>
struct FloatVectorOf {
  typedef float Type __attribute__((vector_size(Lanes * sizeof(float))));
};
template <size_t Lanes>
using FloatVector = typename FloatVectorOf<Lanes>::Type;

template <typename Vector>
BREVANE_INLINE void load(Vector& vector, const float* x) {
  std::memcpy(&vector, x, sizeof vector);
}

// `x` rounded to the nearest integer, ties to even, for x well inside
// +-2^22: adding and taking away 1.5 * 2^23 leaves no fraction.
BREVANE_INLINE float roundToInteger(float x) {
  constexpr float kRound = 12582912.0f;
  return (x + kRound) - kRound;
}

// Whether the instruction set computed with runs what BREVANE_AVX2 builds.
inline bool hasAvx2() { return platform::instructionSet() >= platform::InstructionSet::kAvx2; }

// The build of some code for the instruction set computed with, of one for
// any x86-64, one for AVX2 and one for AVX-512.
template <typename Code>
const Code& bestOf(const Code& baseline, const Code& avx2, const Code& avx512) {
  switch (platform::instructionSet()) {
    case platform::InstructionSet::kAvx512: return avx512;
    case platform::InstructionSet::kAvx2: return avx2;
    case platform::InstructionSet::kBaseline: break;
  }
  return baseline;
}

// The three builds of `Loop`, an element-wise loop marked BREVANE_INLINE,
// which each of them takes in whole.
template <auto Loop>
struct Builds;

template <typename Result, typename... Arguments, Result (*Loop)(Arguments...)>
struct Builds<Loop> {
  static Result baseline(Arguments... arguments) { return Loop(arguments...); }
  BREVANE_AVX2 static Result avx2(Arguments... arguments) { return Loop(arguments...); }
  BREVANE_AVX512 static Result avx512(Arguments... arguments) { return Loop(arguments...); }
};

// `Loop`'s build for the instruction set computed with, chosen on first use.
template <auto Loop>
auto bestBuild() {
  using Build = Builds<Loop>;
  static const auto best = bestOf(&Build::baseline, &Build::avx2, &Build::avx512);
  return best;
}

}  // namespace brevane::engine::compute
