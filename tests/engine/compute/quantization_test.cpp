// Rows of activations to bytes, each over its own range, values far past
// the rest of their row kept apart.
#include "engine/compute/quantization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace brevane::engine::compute {
namespace {

// The value byte `i` of row `r` stands for.
float valueOf(const QuantizedRows& q, size_t inputs, size_t r, size_t i) {
  return q.lows[r] + q.steps[r] * static_cast<float>(q.bytes[r * inputs + i]);
}

TEST(QuantizationTest, EachRowTakesItsOwnRangeEndsIncluded) {
  constexpr size_t kInputs = 4;
  const std::vector<float> x = {-1, 0, 0.5f, 1,  10, 20, 30, 137};
  QuantizedRows q;
  quantizeActivations(x.data(), 2, kInputs, false, false, q);
  ASSERT_EQ(q.bytes.size(), 8u);
  EXPECT_TRUE(q.outliers.empty());
  EXPECT_EQ(q.bytes[0], 0);
  EXPECT_EQ(q.bytes[3], 127);
  EXPECT_EQ(q.bytes[4], 0);
  EXPECT_EQ(q.bytes[7], 127);
  for (size_t r = 0; r < 2; ++r) {
    for (size_t i = 0; i < kInputs; ++i) {
      EXPECT_NEAR(valueOf(q, kInputs, r, i), x[r * kInputs + i], q.steps[r] / 2) << r << ", " << i;
    }
  }
  EXPECT_FLOAT_EQ(q.steps[1], 1.0f);  // 127 steps from 10 to 137
}

TEST(QuantizationTest, RowsReadFinelyAreWordsAboutTheMiddleOfTheirLevels) {
  // Two rows of 14-bit levels, 0 to 16383, held as words 8192 less.
  constexpr size_t kInputs = 4, kRows = 2;
  const std::vector<float> x = {-1, 0, 0.5f, 1,  10, 20, 30, 16393};
  QuantizedRows q;
  quantizeActivations(x.data(), kRows, kInputs, false, true, q);
  ASSERT_EQ(q.words.size(), kRows * kInputs);
  EXPECT_EQ(q.middle, 8192);
  for (size_t r = 0; r < kRows; ++r) {
    for (size_t i = 0; i < kInputs; ++i) {
      const float value = q.lows[r] + q.steps[r] * static_cast<float>(q.words[r * kInputs + i] + q.middle);
      EXPECT_NEAR(value, x[r * kInputs + i], q.steps[r] / 2) << r << ", " << i;
    }
  }
  EXPECT_EQ(q.words[0], -8192);  // the low end
  EXPECT_EQ(q.words[kInputs + 3], 8191);  // the high end
  EXPECT_FLOAT_EQ(q.steps[1], 1.0f);  // 16383 steps from 10 to 16393
  EXPECT_EQ(q.words[kInputs + 1], 10 - 8192);  // row 1's 20 is level 10
}

TEST(QuantizationTest, LongerRowsAreReadLessFinelySoThatTheirSumsFit32Bits) {
  // Words of up to `middle` either way times weights of up to 127, over
  // the row, never past 2^31 - 1.
  for (size_t inputs : {1, 512, 2048, 2064, 2065, 3072, 5120, 100000}) {
    const int32_t levels = fineLevels(inputs), middle = (levels + 1) / 2;
    EXPECT_LE(levels, 16383) << inputs;
    EXPECT_LE(int64_t{middle} * 127 * static_cast<int64_t>(inputs), int64_t{INT32_MAX}) << inputs;
    // As fine as that allows.
    EXPECT_TRUE(levels == 16383 || int64_t{middle + 1} * 127 * static_cast<int64_t>(inputs) > INT32_MAX)
        << inputs;
  }
  EXPECT_EQ(fineLevels(2048), 16383);  // every row of Whisper base and tiny
  EXPECT_LT(fineLevels(3072), 16383);
}

TEST(QuantizationTest, ValuesFarPastTheirRowAreKeptApartWhereAsked) {
  // One value of 40 among small ones: past 3 times the row's root mean
  // square, so left out of the bytes (as 0) and listed, the rest rounded
  // over their own range; without, the row's range takes it in and rounds
  // the rest to nearly nothing.
  constexpr size_t kInputs = 16;
  std::vector<float> x(kInputs);
  for (size_t i = 0; i < kInputs; ++i) x[i] = 0.1f * static_cast<float>(i % 5) - 0.2f;
  x[6] = 40;
  QuantizedRows apart, together;
  quantizeActivations(x.data(), 1, kInputs, true, false, apart);
  quantizeActivations(x.data(), 1, kInputs, false, false, together);
  ASSERT_EQ(apart.outliers.size(), 1u);
  EXPECT_EQ(apart.outliers[0], (std::pair<size_t, size_t>{0, 6}));
  EXPECT_NEAR(valueOf(apart, kInputs, 0, 6), 0.0f, apart.steps[0] / 2);
  EXPECT_LT(apart.steps[0], 0.01f);
  EXPECT_TRUE(together.outliers.empty());
  EXPECT_GT(together.steps[0], 0.3f);
  for (size_t i = 0; i < kInputs; ++i) {
    if (i != 6) {
      EXPECT_NEAR(valueOf(apart, kInputs, 0, i), x[i], apart.steps[0] / 2) << i;
    }
  }
}

}  // namespace
}  // namespace brevane::engine::compute
