// The element-wise kernels and attention against plain loops in double
// precision, on small shapes.
#include "engine/compute/layers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/numbers.hpp"

namespace brevane::engine::compute {
namespace {

using testing::expectClose;
using testing::plainAttention;
using testing::randomValues;

TEST(LayersTest, LayerNormMatchesAPlainLoop) {
  const size_t rows = 3, width = 50;
  const auto x = randomValues(rows * width, 4, 5);
  LayerNorm norm{randomValues(width, 5), randomValues(width, 6)};
  std::vector<float> y(rows * width);
  layerNorm(norm, x.data(), rows, width, y.data());
  std::vector<double> want(rows * width);
  for (size_t r = 0; r < rows; ++r) {
    // The variance divides by the full width, not width - 1, and 1e-5 is added to it before the
    // square root; another divisor or epsilon in the kernel would shift the results away from
    // these.
    double mean = 0, variance = 0;
    for (size_t i = 0; i < width; ++i) mean += x[r * width + i] / double(width);
    for (size_t i = 0; i < width; ++i) variance += std::pow(x[r * width + i] - mean, 2) / width;
    for (size_t i = 0; i < width; ++i) {
      want[r * width + i] = (x[r * width + i] - mean) / std::sqrt(variance + 1e-5) * norm.gamma[i] + norm.beta[i];
    }
  }
  expectClose(y, want, 1e-5);
}

TEST(LayersTest, GeluMatchesTheNormalDistribution) {
  ComputeThreads threads(2);
  std::vector<float> x;
  for (float v = -9; v <= 9; v += 0.01f) x.push_back(v);
  std::vector<double> want;
  // Worked out before the call below, since gelu overwrites x with its results and the inputs are
  // gone afterwards.
  for (float v : x) want.push_back(0.5 * v * (1 + std::erf(v / std::sqrt(2.0))));
  gelu(x.data(), x.size(), threads);
  expectClose(x, want, 1e-6);
}

TEST(LayersTest, LogSumExpMatchesAPlainSum) {
  for (size_t count : {1, 7, 8, 9, 1000}) {
    const auto x = randomValues(count, 7, 30);
    double sum = 0;
    for (float v : x) sum += std::exp(double(v));
    // The tolerance is absolute near a log of 0 and relative for large ones: a log of 30 may be
    // off by 3.1e-4.
    EXPECT_NEAR(logSumExp(x.data(), count), std::log(sum), 1e-5 * (1 + std::fabs(std::log(sum)))) << count;
  }
  // With every value at minus infinity the sum is 0 and its log minus infinity. Subtracting the
  // largest value first, unguarded, would give NaN, which equals nothing and so fails here.
  const std::vector<float> ruledOut(5, -INFINITY);
  EXPECT_EQ(logSumExp(ruledOut.data(), ruledOut.size()), -INFINITY);
}

TEST(LayersTest, TapsHoldNeighbouringFramesWithZerosBeyondTheEnds) {
  // Four frames of two values; stride 1 gives four rows, stride 2 two.
  const std::vector<float> frames = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<float> taps(4 * kTaps * 2);
  // Each row holds the frame before, the frame itself and the one after, so row 0 starts with two
  // zeros and row 3 ends with two.
  gatherTaps(frames.data(), 4, 2, 1, taps.data());
  EXPECT_EQ(taps, (std::vector<float>{0, 0, 1, 2, 3, 4,  1, 2, 3, 4, 5, 6,
                                      3, 4, 5, 6, 7, 8,  5, 6, 7, 8, 0, 0}));
  std::vector<float> strided(2 * kTaps * 2);
  // Rows centre on frames 0 and 2. The second takes frames 1 to 3, all present, so only the first
  // needs zeros.
  gatherTaps(frames.data(), 4, 2, 2, strided.data());
  EXPECT_EQ(strided, (std::vector<float>{0, 0, 1, 2, 3, 4,  3, 4, 5, 6, 7, 8}));
}

TEST(LayersTest, AttentionMatchesAPlainSoftmaxOfScaledDotProducts) {
  const size_t heads = 2, headWidth = 4, keys = 11, width = heads * headWidth;
  for (size_t queries : {1, 3, 12}) {
    SCOPED_TRACE(::testing::Message() << queries << " queries");
    const auto query = randomValues(queries * width, 8, 2);
    const auto key = randomValues(keys * width, 9, 2);
    const auto value = randomValues(keys * width, 10);
    // The values as given, and transposed: a row of keys for each column.
    std::vector<float> transposed(keys * width);
    // Column c starts at c * keys: key 2's column 3 moves from value[2 * 8 + 3] = value[19] to
    // transposed[3 * 11 + 2] = transposed[35].
    for (size_t k = 0; k < keys; ++k) {
      for (size_t c = 0; c < width; ++c) transposed[c * keys + k] = value[k * width + c];
    }
    std::vector<float> out(queries * width), outOfTransposed(queries * width),
        scores(queries * keys);
    attend({query.data(), width, key.data(), value.data(), width, queries, keys, headWidth}, 0, heads,
           out.data(), width, scores.data());
    attend({query.data(), width, key.data(), transposed.data(), width, queries, keys, headWidth,
            true},
           0, heads, outOfTransposed.data(), width, scores.data());
    // The first 4 keys and values held apart, the rest after them.
    constexpr size_t kFirst = 4;
    std::vector<float> outOfTwo(queries * width), twoScores(queries * keys);
    // The main pointers skip the first 4 * 8 = 32 floats and count the 7 keys left; with firstKeys
    // these make 11 again, so the scores need as much room as before.
    AttentionInput two{query.data(), width, key.data() + kFirst * width,
                       value.data() + kFirst * width, width, queries, keys - kFirst, headWidth};
    two.firstKey = key.data(), two.firstValue = value.data(), two.firstKeys = kFirst;
    attend(two, 0, heads, outOfTwo.data(), width, twoScores.data());
    // One expected result serves all three calls: neither the layout of the values nor the split
    // of the keys may change what a query gets, and the softmax must run over both pieces
    // together.
    const auto want = plainAttention(query, key, value, queries, keys, heads, headWidth);
    expectClose(out, want, 1e-5);
    expectClose(outOfTransposed, want, 1e-5);
    expectClose(outOfTwo, want, 1e-5);
  }
}

}  // namespace
}  // namespace brevane::engine::compute
