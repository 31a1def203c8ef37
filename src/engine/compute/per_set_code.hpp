#pragma once

// What the sources built once for each instruction set share. Those
// sources are built with the set's compiler flags, so nothing they define
// may be shared with another set's build or with the rest of the program:
// an inline function or template of the same name built for AVX-512 could
// stand for all of them, and a processor without AVX-512 would stop at it.
// So these helpers have internal linkage (one copy each source), the
// kernels are class templates over the set, and those sources call no
// function of the standard library that is built where it is used (no
// std::min, std::copy or <cmath> overload: the compiler's builtins). A
// test checks the built objects for any other shared symbol.

#include <cstddef>
#include <cstdint>

#include "platform/instruction_set.hpp"

#define BREVANE_INLINE [[gnu::always_inline]] inline

namespace brevane::engine::compute {
namespace {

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
  __builtin_memcpy(&vector, x, sizeof vector);
}

template <typename Vector>
BREVANE_INLINE void store(float* x, const Vector& vector) {
  __builtin_memcpy(x, &vector, sizeof vector);
}

template <typename T>
BREVANE_INLINE T lesser(T a, T b) {
  return b < a ? b : a;
}

template <typename T>
BREVANE_INLINE T greater(T a, T b) {
  return a < b ? b : a;
}

// `x` rounded to the nearest integer, ties to even, for x well inside
// +-2^22: adding and taking away 1.5 * 2^23 leaves no fraction.
BREVANE_INLINE float roundToInteger(float x) {
  constexpr float kRound = 12582912.0f;
  return (x + kRound) - kRound;
}

}  // namespace
}  // namespace brevane::engine::compute
