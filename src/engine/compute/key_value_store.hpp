#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace brevane::engine::compute {

// The keys and values of many rows that a few queries at a time attend to
// again and again: a decoding step's hypotheses against the encoded audio.
// Each step reads all of them from memory, so where the processor has AVX2
// or AVX-512 and heads are 64 wide they are held in half precision, each
// head's keys transposed (in blocks of 16 keys) and its values side by side,
// and read by kernels of our own once for up to five queries. Elsewhere they
// are held as given and attended to by `attend`.
class KeyValueStore {
 public:
  // Writes `count` rows from row `first` on, each `width` keys then `width`
  // values, to `keyValue`.
  using RowWriter = std::function<void(size_t first, size_t count, float* keyValue)>;
  // Holds `rows` rows as `write` gives them; `half`: in half precision where
  // the kernels allow, else as given. Rows in half precision are asked for
  // in blocks of up to kRowsAtOnce, all about one size, so that only that
  // many are ever held in floats.
  void hold(size_t rows, size_t width, size_t heads, const RowWriter& write, bool half = true);
  static constexpr size_t kRowsAtOnce = 256;

  // Scaled dot-product attention of `queries` rows (a head's part at
  // head * headWidth) for heads [firstHead, endHead); `scores` holds
  // queries x rows floats.
  void attend(const float* query, size_t queryStride, size_t queries, size_t firstHead,
              size_t endHead, float* out, size_t outStride, float* scores) const;

 private:
  size_t rows_ = 0, width_ = 0, headWidth_ = 0;
  bool half_ = false;
  // In half precision: keys [head][block of 16 rows][column][row in block],
  // values [head][row][column].
  std::vector<uint16_t> keys_, values_;
  std::vector<float> keyValue_;  // as given
};

}  // namespace brevane::engine::compute
