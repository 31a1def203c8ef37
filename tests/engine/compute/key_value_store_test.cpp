// The store's attention against plain attention in double precision, on
// either way of holding keys and values.
#include "engine/compute/key_value_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/compute/half_attention.hpp"
#include "support/numbers.hpp"

namespace brevane::engine::compute {
namespace {

using testing::expectClose;
using testing::plainAttention;
using testing::randomValues;

// x to half precision's 11 significant bits, to nearest or even (for
// values of half's normal range, as these are).
float toHalfPrecision(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  bits += 0xFFF + ((bits >> 13) & 1);
  return std::bit_cast<float>(bits & ~0x1FFFu);
}

// Heads as narrow as the tiny test models' and as wide as Whisper's (held
// in half precision where the processor has AVX2, the rows given a few at
// a time); row counts more than are given at once, that fill the kernels'
// blocks of 16 keys and that leave part of one, more or less than an AVX2
// vector's 8 or exactly 8, or fill none, the longer held first so that the
// shorter must not read what it left; query counts that take
// every path (one, a few, as many as are taken at once, more). The heads are
// attended to in two calls, as two threads do.
TEST(KeyValueStoreTest, AttentionMatchesAPlainSoftmaxOfScaledDotProducts) {
  const size_t heads = 2;
  for (size_t headWidth : {4, 64}) {
    const size_t width = heads * headWidth;
    const bool half = headWidth == 64 && BREVANE_DISPATCH(HalfAttention, available)();
    KeyValueStore store;
    const size_t rowCounts[] = {KeyValueStore::kRowsAtOnce + 44, 48, 45, 40, 37, 5};
    for (size_t rows : rowCounts) {
      std::vector<float> keyValue = randomValues(rows * 2 * width, 9, 2);
      std::vector<float> key(rows * width), value(rows * width);
      for (size_t t = 0; t < rows; ++t) {
        for (size_t c = 0; c < width; ++c) {
          key[t * width + c] = keyValue[t * 2 * width + c];
          value[t * width + c] = keyValue[t * 2 * width + width + c];
          if (half) key[t * width + c] = toHalfPrecision(key[t * width + c]);
          if (half) value[t * width + c] = toHalfPrecision(value[t * width + c]);
        }
      }
      size_t given = 0;
      store.hold(rows, width, heads, [&](size_t first, size_t count, float* out) {
        EXPECT_EQ(first, given);
        if (half) {
          EXPECT_LE(count, KeyValueStore::kRowsAtOnce);
        }
        std::copy_n(&keyValue[first * 2 * width], count * 2 * width, out);
        given += count;
      });
      EXPECT_EQ(given, rows);
      for (size_t queries : {1, 3, 5, 7}) {
        SCOPED_TRACE(::testing::Message() << "heads of " << headWidth << ", " << rows << " rows, "
                                          << queries << " queries");
        const auto query = randomValues(queries * width, 8, 2);
        std::vector<float> out(queries * width), scores(queries * rows);
        store.attend(query.data(), width, queries, 0, 1, out.data(), width, scores.data());
        store.attend(query.data(), width, queries, 1, heads, out.data(), width, scores.data());
        expectClose(out, plainAttention(query, key, value, queries, rows, heads, headWidth), 1e-5);
      }
    }
  }
}

}  // namespace
}  // namespace brevane::engine::compute
