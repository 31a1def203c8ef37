/*
 * Holds the same operations as the AVX2 form on vectors twice as wide, following the same path
 * from loads through addProducts to laneSums. Partial loads and stores use a bit mask, one bit a
 * lane, where AVX2 needs a padded buffer. Words again relies on Bytes for loading and for summing
 * lanes, and nothing keeps state.
 */
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "platform/simd/vector_ops.hpp"

namespace brevane::platform {

// AVX-512 (foundation, byte-word and vector-length), with AVX2, FMA and
// F16C: 32 registers of 512 bits. (The masked forms, all lanes on, where
// GCC 12's plain ones start from undefined vectors and warn of them.)
template <>
struct VectorOps<InstructionSet::kAvx512> {
  static constexpr bool kKernels = true;

  struct Bytes {
    using Vector = __m512i;
    // Five rows take 5 * 4 sums, 4 weights and 1 row vector, 25 of the 32 registers, which leaves
    // room for the products being formed.
    static constexpr size_t kSize = 64, kRowsAtOnce = 5;
    [[gnu::always_inline]] static Vector load(const void* p, size_t count) {
      // A count of 3 gives the mask 0b111. Full vectors are handled apart because shifting a
      // 64-bit one by 64 is undefined. Bytes masked off become zero and are not accessed, so a row
      // may end right at the edge of readable memory.
      const __mmask64 mask = count >= kSize ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
      return _mm512_maskz_loadu_epi8(mask, p);
    }
    [[gnu::always_inline]] static Vector loadWeights(const int8_t* p, size_t count) {
      return load(p, count);
    }
    [[gnu::always_inline]] static Vector addProducts(Vector sums, Vector x, Vector w) {
      return _mm512_add_epi32(sums,
                              _mm512_madd_epi16(_mm512_maddubs_epi16(x, w), _mm512_set1_epi16(1)));
    }
    [[gnu::always_inline]] static __m128i laneSums(Vector a, Vector b, Vector c, Vector d) {
      constexpr __mmask16 k16 = 0xFFFF;
      constexpr __mmask8 k8 = 0xFF;
      // In each 128-bit part the unpacks give a0 b0 a1 b1 and a2 b2 a3 b3, which add up to a0+a2,
      // b0+b2, a1+a3, b1+b3.
      const __m512i ab = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(k16, a, b),
                                          _mm512_maskz_unpackhi_epi32(k16, a, b));
      const __m512i cd = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(k16, c, d),
                                          _mm512_maskz_unpackhi_epi32(k16, c, d));
      // Pairing 64-bit halves of ab and cd finishes the step: each 128-bit part now holds its own
      // share of the sums of a, b, c and d, in that order.
      const __m512i abcd = _mm512_add_epi32(_mm512_maskz_unpacklo_epi64(k8, ab, cd),
                                            _mm512_maskz_unpackhi_epi64(k8, ab, cd));
      // Four parts fold into two and then into one, so each result covers all sixteen lanes of its
      // input.
      const __m256i half = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, abcd, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xF, abcd, 1));
      return _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    }
  };

  struct Words {
    using Vector = __m512i;
    static constexpr size_t kSize = 32, kRowsAtOnce = 5;
    [[gnu::always_inline]] static Vector load(const int16_t* p, size_t count) {
      return Bytes::load(p, count * sizeof(int16_t));
    }
    [[gnu::always_inline]] static Vector loadWeights(const int8_t* p, size_t count) {
      // The mask counts int8 weights, before they are widened, and a full load is again kept away
      // from an undefined shift, here by 32.
      const __mmask32 mask = count >= kSize ? ~__mmask32{0} : (__mmask32{1} << count) - 1;
      return _mm512_cvtepi8_epi16(_mm256_maskz_loadu_epi8(mask, p));
    }
    // The 32-bit sums wrap on overflow. One pair of products is at most 2 * 32768 * 128 = 8388608
    // in size, so a lane holds 255 additions whatever the values.
    [[gnu::always_inline]] static Vector addProducts(Vector sums, Vector x, Vector w) {
      return _mm512_add_epi32(sums, _mm512_madd_epi16(x, w));
    }
    [[gnu::always_inline]] static __m128i laneSums(Vector a, Vector b, Vector c, Vector d) {
      return Bytes::laneSums(a, b, c, d);
    }
  };

  struct Halves {
    using Floats = __m512;
    static constexpr size_t kLanes = 16, kValueVectors = 4;
    [[gnu::always_inline]] static Floats load(const uint16_t* half) {
      return _mm512_maskz_cvtph_ps(0xFFFF,
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(half)));
    }
    [[gnu::always_inline]] static void toHalves(const float* x, uint16_t* half) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(half),
                          _mm512_maskz_cvtps_ph(0xFFFF, _mm512_loadu_ps(x), _MM_FROUND_TO_NEAREST_INT));
    }
    [[gnu::always_inline]] static Floats broadcast(float x) { return _mm512_set1_ps(x); }
    [[gnu::always_inline]] static Floats multiplyAdd(Floats a, Floats b, Floats c) {
      return _mm512_fmadd_ps(a, b, c);
    }
    [[gnu::always_inline]] static Floats multiply(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    [[gnu::always_inline]] static void store(float* out, Floats v) { _mm512_storeu_ps(out, v); }
    [[gnu::always_inline]] static void storeFirst(float* out, Floats v, size_t count) {
      // A count of 5 gives the mask 0x1F, which writes out[0] to out[4] and nothing beyond.
      _mm512_mask_storeu_ps(out, count >= kLanes ? 0xFFFF : static_cast<__mmask16>((1u << count) - 1), v);
    }
  };
};

}  // namespace brevane::platform
