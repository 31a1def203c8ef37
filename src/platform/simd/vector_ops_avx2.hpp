/*
 * Holds the kernels' integer and half-precision operations on 256-bit vectors. A caller loads
 * activations and weights, padded with zeros where a row ends early, gathers their products in
 * 32-bit lanes with addProducts, and folds four such accumulators into four sums with laneSums.
 * Words borrows the byte load and the lane sums, since both forms end in the same eight 32-bit
 * lanes. Nothing here keeps state.
 */
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/simd/vector_ops.hpp"

namespace brevane::platform {

// AVX2 with FMA and F16C: 16 registers of 256 bits.
template <>
struct VectorOps<InstructionSet::kAvx2> {
  static constexpr bool kKernels = true;

  struct Bytes {
    using Vector = __m256i;
    // Two rows take 2 * 4 sums, 4 weights and 1 row vector, 13 of the 16 registers; a third row
    // would need 17.
    static constexpr size_t kSize = 32, kRowsAtOnce = 2;
    [[gnu::always_inline]] static Vector load(const void* p, size_t count) {
      if (count >= kSize) return _mm256_loadu_si256(static_cast<const __m256i*>(p));
      // A short tail goes through a zeroed buffer, so nothing past p + count is read and the
      // padding adds nothing to the products.
      uint8_t part[kSize] = {};
      __builtin_memcpy(part, p, count);
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(part));
    }
    [[gnu::always_inline]] static Vector loadWeights(const int8_t* p, size_t count) {
      return load(p, count);
    }
    // x is read as unsigned bytes and w as signed, and each pair's sum saturates at 16 bits. With
    // x up to 127 the extreme is 2 * 127 * -128 = -32512, which fits. Multiplying by ones then
    // widens the pairs, so each 32-bit lane gains four byte products.
    [[gnu::always_inline]] static Vector addProducts(Vector sums, Vector x, Vector w) {
      return _mm256_add_epi32(sums,
                              _mm256_madd_epi16(_mm256_maddubs_epi16(x, w), _mm256_set1_epi16(1)));
    }
    [[gnu::always_inline]] static __m128i laneSums(Vector a, Vector b, Vector c, Vector d) {
      // Adjacent lanes added twice leave each 128-bit half holding a part of
      // the sums of a, b, c and d in turn.
      const __m256i abcd = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
      // The low half starts with a0+a1+a2+a3 and the high half with a4+a5+a6+a7, so adding the
      // halves completes the sums in the order a, b, c, d.
      return _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
    }
  };

  struct Words {
    using Vector = __m256i;
    static constexpr size_t kSize = 16, kRowsAtOnce = 2;
    [[gnu::always_inline]] static Vector load(const int16_t* p, size_t count) {
      return Bytes::load(p, count * sizeof(int16_t));
    }
    [[gnu::always_inline]] static Vector loadWeights(const int8_t* p, size_t count) {
      if (count >= kSize) {
        return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      }
      int8_t part[kSize] = {};
      __builtin_memcpy(part, p, count);
      return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(part)));
    }
    [[gnu::always_inline]] static Vector addProducts(Vector sums, Vector x, Vector w) {
      return _mm256_add_epi32(sums, _mm256_madd_epi16(x, w));
    }
    [[gnu::always_inline]] static __m128i laneSums(Vector a, Vector b, Vector c, Vector d) {
      return Bytes::laneSums(a, b, c, d);
    }
  };

  struct Halves {
    using Floats = __m256;
    static constexpr size_t kLanes = 8, kValueVectors = 2;
    [[gnu::always_inline]] static Floats load(const uint16_t* half) {
      return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(half)));
    }
    [[gnu::always_inline]] static void toHalves(const float* x, uint16_t* half) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(half),
                       _mm256_cvtps_ph(_mm256_loadu_ps(x), _MM_FROUND_TO_NEAREST_INT));
    }
    [[gnu::always_inline]] static Floats broadcast(float x) { return _mm256_set1_ps(x); }
    [[gnu::always_inline]] static Floats multiplyAdd(Floats a, Floats b, Floats c) {
      return _mm256_fmadd_ps(a, b, c);
    }
    [[gnu::always_inline]] static Floats multiply(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    [[gnu::always_inline]] static void store(float* out, Floats v) { _mm256_storeu_ps(out, v); }
    [[gnu::always_inline]] static void storeFirst(float* out, Floats v, size_t count) {
      const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
      // Lane k is written where first > k: a count of 3 stores lanes 0 to 2 and leaves the rest of
      // `out` untouched. Clamping comes before the cast, so a huge count cannot turn negative.
      const int first = static_cast<int>(count < kLanes ? count : kLanes);
      _mm256_maskstore_ps(out, _mm256_cmpgt_epi32(_mm256_set1_epi32(first), lanes), v);
    }
  };
};

}  // namespace brevane::platform
