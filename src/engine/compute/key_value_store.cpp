#include "engine/compute/key_value_store.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "engine/compute/layers.hpp"
#include "engine/compute/vector_code.hpp"

namespace brevane::engine::compute {

namespace {

// The kernels' heads are this wide; they read keys this many at a time and
// take up to this many queries at once.
constexpr size_t kHeadWidth = 64;
constexpr size_t kBlock = 16;
constexpr size_t kQueriesAtOnce = 5;

// The first `count` of 16 lanes, all 16 from 16 on.
BREVANE_INLINE __mmask16 firstLanes(size_t count) {
  return count >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << count) - 1);
}

// Floats to half precision and back. (The masked forms of the conversions,
// all lanes on: GCC 12 warns of the unmasked ones' undefined start.)
BREVANE_AVX512 void toHalf(const float* x, size_t count, uint16_t* half) {
  for (size_t i = 0; i < count; i += 16) {
    const __mmask16 mask = firstLanes(count - i);
    const __m256i h = _mm512_maskz_cvtps_ph(0xFFFF, _mm512_maskz_loadu_ps(mask, x + i), _MM_FROUND_TO_NEAREST_INT);
    _mm256_mask_storeu_epi16(half + i, mask, h);
  }
}

BREVANE_AVX512 __m512 load16(const uint16_t* half) {
  return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(half)));
}

// scores[q][t] = scale * query q . key t, for a head's keys laid out in
// blocks of kBlock rows: [block][column][row in block].
template <size_t Queries>
BREVANE_AVX512 void scoreKeys(const uint16_t* keys, size_t rows, const float* query,
                              size_t queryStride, float scale, float* scores) {
  for (size_t t = 0; t < rows; t += kBlock) {
    const uint16_t* block = keys + t * kHeadWidth;
    __m512 sums[Queries];
    for (size_t q = 0; q < Queries; ++q) sums[q] = _mm512_setzero_ps();
    for (size_t d = 0; d < kHeadWidth; ++d) {
      const __m512 key = load16(block + d * kBlock);
      for (size_t q = 0; q < Queries; ++q) {
        sums[q] = _mm512_fmadd_ps(_mm512_set1_ps(query[q * queryStride + d]), key, sums[q]);
      }
    }
    for (size_t q = 0; q < Queries; ++q) {
      _mm512_mask_storeu_ps(scores + q * rows + t, firstLanes(rows - t),
                            _mm512_mul_ps(sums[q], _mm512_set1_ps(scale)));
    }
  }
}

// out[q] = the sum over rows of weights[q][t] * value t; values are rows of
// kHeadWidth.
template <size_t Queries>
BREVANE_AVX512 void weighValues(const uint16_t* values, size_t rows, const float* weights,
                                float* out, size_t outStride) {
  constexpr size_t kVectors = kHeadWidth / 16;
  __m512 sums[Queries][kVectors];
  for (size_t q = 0; q < Queries; ++q) {
    for (size_t j = 0; j < kVectors; ++j) sums[q][j] = _mm512_setzero_ps();
  }
  for (size_t t = 0; t < rows; ++t) {
    __m512 value[kVectors];
    for (size_t j = 0; j < kVectors; ++j) value[j] = load16(values + t * kHeadWidth + 16 * j);
    for (size_t q = 0; q < Queries; ++q) {
      const __m512 weight = _mm512_set1_ps(weights[q * rows + t]);
      for (size_t j = 0; j < kVectors; ++j) sums[q][j] = _mm512_fmadd_ps(weight, value[j], sums[q][j]);
    }
  }
  for (size_t q = 0; q < Queries; ++q) {
    for (size_t j = 0; j < kVectors; ++j) _mm512_storeu_ps(out + q * outStride + 16 * j, sums[q][j]);
  }
}

template <size_t Queries>
void attendHalf(const uint16_t* keys, const uint16_t* values, size_t rows, const float* query,
                size_t queryStride, float* out, size_t outStride, float* scores) {
  const float scale = 1.0f / std::sqrt(static_cast<float>(kHeadWidth));
  scoreKeys<Queries>(keys, rows, query, queryStride, scale, scores);
  for (size_t q = 0; q < Queries; ++q) softmax(scores + q * rows, rows);
  weighValues<Queries>(values, rows, scores, out, outStride);
}

}  // namespace

void KeyValueStore::hold(std::vector<float>&& keyValue, size_t rows, size_t width, size_t heads) {
  rows_ = rows, width_ = width, headWidth_ = width / heads;
  half_ = headWidth_ == kHeadWidth && hasAvx512();
  if (!half_) {
    keyValue_ = std::move(keyValue);
    return;
  }
  keyValue_ = {};
  const size_t blocks = (rows + kBlock - 1) / kBlock;
  keys_.assign(heads * blocks * kBlock * kHeadWidth, 0);
  values_.resize(heads * rows * kHeadWidth);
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
  using Kernel = void (*)(const uint16_t*, const uint16_t*, size_t, const float*, size_t, float*,
                          size_t, float*);
  static constexpr Kernel kernels[kQueriesAtOnce] = {attendHalf<1>, attendHalf<2>, attendHalf<3>,
                                                     attendHalf<4>, attendHalf<5>};
  const size_t blocks = (rows_ + kBlock - 1) / kBlock;
  for (size_t h = firstHead; h < endHead; ++h) {
    const uint16_t* keys = &keys_[h * blocks * kBlock * kHeadWidth];
    const uint16_t* values = &values_[h * rows_ * kHeadWidth];
    for (size_t q = 0; q < queries; q += kQueriesAtOnce) {
      const size_t n = std::min(kQueriesAtOnce, queries - q);
      kernels[n - 1](keys, values, rows_, query + q * queryStride + h * kHeadWidth, queryStride,
                     out + q * outStride + h * kHeadWidth, outStride, scores);
    }
  }
}

}  // namespace brevane::engine::compute
