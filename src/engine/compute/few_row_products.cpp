// Built once for each instruction set (see per_set_code.hpp).
#include "engine/compute/few_row_products.hpp"

#include <immintrin.h>

#include <type_traits>
#include <utility>

#include BREVANE_VECTOR_OPS
#include "engine/compute/per_set_code.hpp"

namespace brevane::engine::compute {

namespace {

// Over `Ops`, the set's operations on bytes or on 16-bit words
// (platform::VectorOps), and `Input`, what a row of x holds.

// Adds to acc[r][j] the products of row r of x with weight row j over
// inputs [k, k + count), count at most a vector's.
template <typename Ops, typename Input, size_t Rows>
BREVANE_INLINE void addProducts(const Input* x, size_t inputs, const int8_t* const weights[4],
                                size_t k, size_t count, typename Ops::Vector (&acc)[Rows][4]) {
  typename Ops::Vector w[4];
  for (size_t j = 0; j < 4; ++j) w[j] = Ops::loadWeights(weights[j] + k, count);
  for (size_t r = 0; r < Rows; ++r) {
    const typename Ops::Vector row = Ops::load(x + r * inputs + k, count);
    for (size_t j = 0; j < 4; ++j) acc[r][j] = Ops::addProducts(acc[r][j], row, w[j]);
  }
}

// sums[r][j] = row r of x times weight row j, for `Rows` rows of `inputs` values.
template <typename Ops, typename Input, size_t Rows>
void fourOutputs(const Input* x, size_t inputs, const int8_t* const weights[4], int32_t sums[][4]) {
  typename Ops::Vector acc[Rows][4] = {};
  size_t k = 0;
  for (; k + Ops::kSize <= inputs; k += Ops::kSize) {
    addProducts<Ops, Input, Rows>(x, inputs, weights, k, Ops::kSize, acc);
  }
  if (k < inputs) addProducts<Ops, Input, Rows>(x, inputs, weights, k, inputs - k, acc);
  for (size_t r = 0; r < Rows; ++r) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums[r]),
                     Ops::laneSums(acc[r][0], acc[r][1], acc[r][2], acc[r][3]));
  }
}

template <typename Input>
using FourOutputs = void (*)(const Input*, size_t, const int8_t* const[4], int32_t[][4]);

// fourOutputs for 1 to Ops::kRowsAtOnce rows, by their rows less one.
template <typename Ops, typename Input, size_t... RowsLessOne>
constexpr auto fourOutputBlocks(std::index_sequence<RowsLessOne...>) {
  struct Blocks {
    FourOutputs<Input> of[sizeof...(RowsLessOne)];
  };
  return Blocks{{&fourOutputs<Ops, Input, RowsLessOne + 1>...}};
}

template <typename Ops, typename Input>
void multiplyWith(size_t rows, size_t outputs, size_t inputs, const Input* x,
                  const int8_t* weights, int32_t* products) {
  static constexpr auto blocks =
      fourOutputBlocks<Ops, Input>(std::make_index_sequence<Ops::kRowsAtOnce>());
  for (size_t o = 0; o < outputs; o += 4) {
    const size_t count = lesser<size_t>(4, outputs - o);
    const int8_t* w[4];
    // Past the last output, the last again, its sums left unused.
    for (size_t j = 0; j < 4; ++j) w[j] = weights + (o + lesser(j, count - 1)) * inputs;
    // The weights two blocks of outputs on, which the processor would
    // otherwise wait for, a cache line once: fetched in the kernels' loop,
    // each line was asked for once a vector and a block of rows, and the
    // requests took the loads' place (a step's products a tenth slower).
    if (o + 8 < outputs) {
      const int8_t* ahead = weights + (o + 8) * inputs;
      const size_t bytes = lesser<size_t>(4, outputs - o - 8) * inputs;
      for (size_t line = 0; line < bytes; line += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + line), _MM_HINT_T0);
      }
    }
    for (size_t r0 = 0; r0 < rows; r0 += Ops::kRowsAtOnce) {
      const size_t n = lesser(Ops::kRowsAtOnce, rows - r0);
      int32_t sums[Ops::kRowsAtOnce][4];
      blocks.of[n - 1](x + r0 * inputs, inputs, w, sums);
      for (size_t r = 0; r < n; ++r) {
        for (size_t j = 0; j < count; ++j) products[(r0 + r) * outputs + o + j] = sums[r][j];
      }
    }
  }
}

// multiplyWith over the set's bytes or words, as `Input` is, where it has kernels.
template <typename Ops, typename Input>
void multiplyWhereKernels(size_t rows, size_t outputs, size_t inputs, const Input* x,
                          const int8_t* weights, int32_t* products) {
  if constexpr (Ops::kKernels) {
    using Values = std::conditional_t<sizeof(Input) == 1, typename Ops::Bytes, typename Ops::Words>;
    multiplyWith<Values>(rows, outputs, inputs, x, weights, products);
  } else {
    __builtin_trap();
  }
}

}  // namespace

template <platform::InstructionSet Set>
bool FewRowProducts<Set>::available() {
  return platform::VectorOps<Set>::kKernels;
}

template <platform::InstructionSet Set>
void FewRowProducts<Set>::multiply(size_t rows, size_t outputs, size_t inputs, const uint8_t* x,
                                   const int8_t* weights, int32_t* products) {
  multiplyWhereKernels<platform::VectorOps<Set>>(rows, outputs, inputs, x, weights, products);
}

template <platform::InstructionSet Set>
void FewRowProducts<Set>::multiplyWords(size_t rows, size_t outputs, size_t inputs,
                                        const int16_t* x, const int8_t* weights,
                                        int32_t* products) {
  multiplyWhereKernels<platform::VectorOps<Set>>(rows, outputs, inputs, x, weights, products);
}

template struct FewRowProducts<platform::InstructionSet::BREVANE_SET>;

}  // namespace brevane::engine::compute
