#include "engine/compute/key_value_store.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "engine/compute/layers.hpp"
#include "engine/compute/vector_code.hpp"

namespace brevane::engine::compute {

namespace {

// The kernels' heads are this wide; they read keys in blocks of this many
// rows and take up to this many queries at once.
constexpr size_t kHeadWidth = 64;
constexpr size_t kBlock = 16;
constexpr size_t kQueriesAtOnce = 5;

// half_attention.inc's kernels, written once and built here for each vector
// width with its operations on floats held in half precision (`Halves`):
// Floats, kLanes floats a vector; kValueVectors vectors of a row of values
// summed for five queries at once, as many as fit the registers beside
// their operands; load(half), kLanes halves widened; toHalves(x, half),
// kLanes floats narrowed, to nearest; broadcast, multiplyAdd (fused),
// multiply; store(out, v) and storeFirst(out, v, count), the first `count`
// lanes of v, all from kLanes on.

BREVANE_BEGIN_AVX2
namespace avx2 {
struct Halves {
  using Floats = __m256;
  static constexpr size_t kLanes = 8, kValueVectors = 2;  // 16 registers
  BREVANE_INLINE static Floats load(const uint16_t* half) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(half)));
  }
  BREVANE_INLINE static void toHalves(const float* x, uint16_t* half) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(half),
                     _mm256_cvtps_ph(_mm256_loadu_ps(x), _MM_FROUND_TO_NEAREST_INT));
  }
  BREVANE_INLINE static Floats broadcast(float x) { return _mm256_set1_ps(x); }
  BREVANE_INLINE static Floats multiplyAdd(Floats a, Floats b, Floats c) {
    return _mm256_fmadd_ps(a, b, c);
  }
  BREVANE_INLINE static Floats multiply(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
  BREVANE_INLINE static void store(float* out, Floats v) { _mm256_storeu_ps(out, v); }
  BREVANE_INLINE static void storeFirst(float* out, Floats v, size_t count) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int first = static_cast<int>(std::min(count, kLanes));
    _mm256_maskstore_ps(out, _mm256_cmpgt_epi32(_mm256_set1_epi32(first), lanes), v);
  }
};
#include "engine/compute/half_attention.inc"
}  // namespace avx2
BREVANE_END_TARGET

BREVANE_BEGIN_AVX512
namespace avx512 {
// (The masked forms of the conversions, all lanes on: GCC 12 warns of the
// unmasked ones' undefined start.)
struct Halves {
  using Floats = __m512;
  static constexpr size_t kLanes = 16, kValueVectors = 4;  // 32 registers
  BREVANE_INLINE static Floats load(const uint16_t* half) {
    return _mm512_maskz_cvtph_ps(0xFFFF,
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(half)));
  }
  BREVANE_INLINE static void toHalves(const float* x, uint16_t* half) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(half),
                        _mm512_maskz_cvtps_ph(0xFFFF, _mm512_loadu_ps(x), _MM_FROUND_TO_NEAREST_INT));
  }
  BREVANE_INLINE static Floats broadcast(float x) { return _mm512_set1_ps(x); }
  BREVANE_INLINE static Floats multiplyAdd(Floats a, Floats b, Floats c) {
    return _mm512_fmadd_ps(a, b, c);
  }
  BREVANE_INLINE static Floats multiply(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
  BREVANE_INLINE static void store(float* out, Floats v) { _mm512_storeu_ps(out, v); }
  BREVANE_INLINE static void storeFirst(float* out, Floats v, size_t count) {
    _mm512_mask_storeu_ps(out, count >= kLanes ? 0xFFFF : static_cast<__mmask16>((1u << count) - 1), v);
  }
};
#include "engine/compute/half_attention.inc"
}  // namespace avx512
BREVANE_END_TARGET

}  // namespace

void KeyValueStore::hold(std::vector<float>&& keyValue, size_t rows, size_t width, size_t heads,
                         bool half) {
  rows_ = rows, width_ = width, headWidth_ = width / heads;
  half_ = half && headWidth_ == kHeadWidth && hasAvx2();
  if (!half_) {
    keyValue_ = std::move(keyValue);
    return;
  }
  keyValue_ = {};
  const size_t blocks = (rows + kBlock - 1) / kBlock;
  keys_.assign(heads * blocks * kBlock * kHeadWidth, 0);
  values_.resize(heads * rows * kHeadWidth);
  static const auto toHalf = bestOf<decltype(&avx2::toHalf)>(nullptr, avx2::toHalf, avx512::toHalf);
  std::vector<uint16_t> row(2 * width);
  for (size_t t = 0; t < rows; ++t) {
    toHalf(&keyValue[t * 2 * width], 2 * width, row.data());
    for (size_t h = 0; h < heads; ++h) {
      uint16_t* headKeys = &keys_[(h * blocks + t / kBlock) * kBlock * kHeadWidth + t % kBlock];
      for (size_t d = 0; d < kHeadWidth; ++d) headKeys[d * kBlock] = row[h * kHeadWidth + d];
      std::copy_n(&row[width + h * kHeadWidth], kHeadWidth, &values_[(h * rows + t) * kHeadWidth]);
    }
  }
}

void KeyValueStore::attend(const float* query, size_t queryStride, size_t queries,
                           size_t firstHead, size_t endHead, float* out, size_t outStride,
                           float* scores) const {
  if (!half_) {
    const AttentionInput input{query, queryStride, keyValue_.data(), keyValue_.data() + width_,
                               2 * width_, queries, rows_, headWidth_};
    compute::attend(input, firstHead, endHead, out, outStride, scores);
    return;
  }
  static const auto attendHeads =
      bestOf<decltype(&avx2::attendHeads)>(nullptr, avx2::attendHeads, avx512::attendHeads);
  attendHeads(keys_.data(), values_.data(), rows_, query, queryStride, queries, firstHead, endHead,
              out, outStride, scores);
}

}  // namespace brevane::engine::compute
