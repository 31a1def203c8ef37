/*
 * Keeps rows of keys and values in one of two layouts and computes attention over them. hold()
 * chooses the layout and records it in half_, and attend() follows that flag, so hold() has to
 * come first. In half precision the rows pass through a small float buffer, are converted one at a
 * time and are scattered to their heads; otherwise the writer fills the final array directly.
 */
#include "engine/compute/key_value_store.hpp"

#include <algorithm>

#include "engine/compute/half_attention.hpp"
#include "engine/compute/layers.hpp"

namespace brevane::engine::compute {

namespace {

constexpr size_t kHeadWidth = HalfLayout::kHeadWidth;
constexpr size_t kBlock = HalfLayout::kBlock;

}  // namespace

void KeyValueStore::hold(size_t rows, size_t width, size_t heads, const RowWriter& write,
                         bool half) {
  rows_ = rows, width_ = width, headWidth_ = width / heads;
  // All three must hold: a width of 512 in 8 heads gives 64 and may be halved, in 16 heads it
  // gives 32 and stays in floats.
  half_ = half && headWidth_ == kHeadWidth && BREVANE_DISPATCH(HalfAttention, available)();
  if (!half_) {
    keyValue_.resize(rows * 2 * width);
    write(0, rows, keyValue_.data());
    return;
  }
  keyValue_ = {};
  const size_t blocks = (rows + kBlock - 1) / kBlock;
  // Zeros fill the last block past the final row, as the kernels read whole blocks of keys.
  keys_.assign(heads * blocks * kBlock * kHeadWidth, 0);
  values_.resize(heads * rows * kHeadWidth);
  const auto toHalf = BREVANE_DISPATCH(HalfAttention, toHalf);
  // Blocks of one size, as near as can be: none is only a few rows.
  const size_t givenBlocks = std::max<size_t>(1, (rows + kRowsAtOnce - 1) / kRowsAtOnce);
  // 300 rows make two blocks of 150, not 256 and 44. With no rows, the minimum of one block avoids
  // a division by zero, and the loop below does not run.
  const size_t step = (rows + givenBlocks - 1) / givenBlocks;
  std::vector<float> given(step * 2 * width);
  std::vector<uint16_t> row(2 * width);
  for (size_t first = 0; first < rows; first += step) {
    const size_t count = std::min(step, rows - first);
    write(first, count, given.data());
    for (size_t t = first; t < first + count; ++t) {
      toHalf(&given[(t - first) * 2 * width], 2 * width, row.data());
      for (size_t h = 0; h < heads; ++h) {
        // Row 20 is row 4 of block 1; its successive columns lie kBlock apart.
        uint16_t* headKeys = &keys_[(h * blocks + t / kBlock) * kBlock * kHeadWidth + t % kBlock];
        for (size_t d = 0; d < kHeadWidth; ++d) headKeys[d * kBlock] = row[h * kHeadWidth + d];
        std::copy_n(&row[width + h * kHeadWidth], kHeadWidth, &values_[(h * rows + t) * kHeadWidth]);
      }
    }
  }
}

void KeyValueStore::attend(const float* query, size_t queryStride, size_t queries,
                           size_t firstHead, size_t endHead, float* out, size_t outStride,
                           float* scores) const {
  if (!half_) {
    // Keys and values share each row, so the values start width_ further on and both step by 2 *
    // width_.
    const AttentionInput input{query, queryStride, keyValue_.data(), keyValue_.data() + width_,
                               2 * width_, queries, rows_, headWidth_};
    compute::attend(input, firstHead, endHead, out, outStride, scores);
    return;
  }
  BREVANE_DISPATCH(HalfAttention, attendHeads)(keys_.data(), values_.data(), rows_, query,
                                               queryStride, queries, firstHead, endHead, out,
                                               outStride, scores);
}

}  // namespace brevane::engine::compute
