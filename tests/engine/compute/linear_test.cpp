// Products with float and with int8 weights against plain loops in double
// precision, on shapes that take each path (few rows split by outputs, many
// split by rows), on one thread and two.
#include "engine/compute/linear.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/numbers.hpp"

namespace brevane::engine::compute {
namespace {

using testing::expectClose;
using testing::randomValues;

constexpr size_t kRowCounts[] = {1, 5, 31, 40};
constexpr std::pair<size_t, size_t> kShapes[] = {{1, 3}, {37, 19}, {100, 64}, {9, 130}};  // outputs, inputs

Linear floatLayer(size_t outputs, size_t inputs, std::vector<float> weight) {
  Linear layer;
  layer.inputs = inputs, layer.outputs = outputs;
  layer.weight = std::move(weight);
  return layer;
}

Linear int8Layer(size_t outputs, size_t inputs, const std::vector<float>& weight) {
  return Linear::quantizedFrom(outputs, inputs, [&](size_t o, float* row) {
    std::copy_n(&weight[o * inputs], inputs, row);
  });
}

// The weights a layer multiplies by, as floats.
std::vector<float> weightsOf(const Linear& layer) {
  std::vector<float> out(layer.outputs * layer.inputs);
  for (size_t o = 0; o < layer.outputs; ++o) layer.row(o, &out[o * layer.inputs]);
  return out;
}

std::vector<double> plainProduct(const std::vector<float>& weight, const std::vector<float>& x,
                                 const std::vector<float>& start, size_t rows, size_t outputs,
                                 size_t inputs, bool accumulate) {
  std::vector<double> want(rows * outputs);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t o = 0; o < outputs; ++o) {
      double sum = accumulate ? start[r * outputs + o] : 0;
      for (size_t i = 0; i < inputs; ++i) sum += double(weight[o * inputs + i]) * x[r * inputs + i];
      want[r * outputs + o] = sum;
    }
  }
  return want;
}

// `check(layer, x, start, rows, accumulate)` for every shape, row count and
// accumulation, with the product on one thread equal to that on two.
template <typename Check>
void forEveryShape(bool quantized, const Check& check) {
  ComputeThreads one(1), two(2);
  for (size_t rows : kRowCounts) {
    for (auto [outputs, inputs] : kShapes) {
      SCOPED_TRACE(::testing::Message() << rows << " rows, " << outputs << "x" << inputs);
      const auto weight = randomValues(outputs * inputs, 1);
      const Linear layer =
          quantized ? int8Layer(outputs, inputs, weight) : floatLayer(outputs, inputs, weight);
      const auto x = randomValues(rows * inputs, 2);
      const auto start = randomValues(rows * outputs, 3);
      for (bool accumulate : {false, true}) {
        std::vector<float> alone = start, shared = start;
        product(layer, x.data(), rows, alone.data(), accumulate, one);
        product(layer, x.data(), rows, shared.data(), accumulate, two);
        EXPECT_EQ(alone, shared);
        check(layer, x, start, rows, accumulate, alone);
      }
    }
  }
}

TEST(LinearTest, FloatProductsMatchPlainLoops) {
  forEveryShape(false, [](const Linear& layer, const std::vector<float>& x,
                          const std::vector<float>& start, size_t rows, bool accumulate,
                          const std::vector<float>& got) {
    expectClose(got, plainProduct(layer.weight, x, start, rows, layer.outputs, layer.inputs,
                                  accumulate), 1e-5);
  });
}

TEST(LinearTest, Int8ProductsMatchPlainLoopsWithinTheirStep) {
  forEveryShape(true, [](const Linear& layer, const std::vector<float>& x,
                         const std::vector<float>& start, size_t rows, bool accumulate,
                         const std::vector<float>& got) {
    // Against the int8 weights themselves: what is left is x's rounding to
    // 1/127 of its range (here 2), half a step a value at most.
    const auto weight = weightsOf(layer);
    const auto want = plainProduct(weight, x, start, rows, layer.outputs, layer.inputs, accumulate);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t o = 0; o < layer.outputs; ++o) {
        double bound = 1e-5;
        for (size_t i = 0; i < layer.inputs; ++i) bound += std::fabs(weight[o * layer.inputs + i]) / 127;
        ASSERT_NEAR(got[r * layer.outputs + o], want[r * layer.outputs + o], bound) << r << ", " << o;
      }
    }
  });
}

TEST(LinearTest, Int8ProductsAreExactOnValuesTheBytesHold) {
  // Rows of x on the grid of their own range, some with values far past
  // it, and weights at the ends of the int8 range: nothing rounds but the
  // integer sums of 14-bit levels, past a float's 24 bits, once (within a
  // millionth), and the largest sums of byte products must not saturate.
  // A wrong offset, scale or output range shows here, for every count of
  // rows a decoding step has (read to 14 bits, on our own kernel where
  // there is one) and more (7 bits, oneDNN's), with inputs that end within
  // a vector and outputs within a block of four.
  constexpr std::pair<size_t, size_t> kExactShapes[] = {{48, 256}, {45, 75}, {7, 20}};  // outputs, inputs
  constexpr float kLows[] = {0, -2, -1.5f};
  ComputeThreads threads(2);
  for (auto [outputs, inputs] : kExactShapes) {
    std::vector<float> weight(outputs * inputs);
    for (size_t o = 0; o < outputs; ++o) {
      for (size_t i = 0; i < inputs; ++i) {
        weight[o * inputs + i] = (o % 3 == 0 || (i + o) % 2 == 0) ? 0.5f : -0.5f;
      }
    }
    Linear layer = int8Layer(outputs, inputs, weight);
    layer.outliersApart = true;
    EXPECT_EQ(weightsOf(layer), weight);
    for (size_t rows = 1; rows <= 12; ++rows) {
      SCOPED_TRACE(::testing::Message() << rows << " rows, " << outputs << "x" << inputs);
      // Every row spans exactly all the steps of its grid, its ends
      // included: 127 of 1/64, or read finely (16-bit words), 16383 of 1/8192.
      const bool finely = rows <= 8;
      const size_t levels = finely ? 16383 : 127;
      const float step = finely ? 1.0f / 8192 : 1.0f / 64;
      std::vector<float> x(rows * inputs);
      for (size_t r = 0; r < rows; ++r) {
        for (size_t i = 0; i < inputs; ++i) {
          // Spread as in the 7 bits, the 14's low bits too.
          const size_t spread = (i * 37 + r) % (finely ? 127 : 128);
          const size_t level = i == 0 ? 0 : i == 1 ? levels : finely ? spread * 129 + i * 13 % 129 : spread;
          x[r * inputs + i] = kLows[r % 3] + static_cast<float>(level) * step;
        }
        // Values far past the rest (past 3 times the row's root mean
        // square) go into the sums in floats, exact here, and leave the
        // rest of their row on its grid: 0, which they are left out as, is
        // a value of the grid for these lows.
        if (r % 3 != 1) {
          x[r * inputs + 2] = 150;
          x[r * inputs + inputs - 1] = r % 2 == 0 ? -150.5f : 149.5f;
        }
      }
      std::vector<float> got(rows * outputs);
      product(layer, x.data(), rows, got.data(), false, threads);
      const auto want = plainProduct(weight, x, {}, rows, outputs, inputs, false);
      for (size_t i = 0; i < got.size(); ++i) {
        if (finely) {
          ASSERT_NEAR(got[i], want[i], 1e-6 * std::fabs(want[i])) << i;
        } else {
          ASSERT_EQ(got[i], want[i]) << i;
        }
      }
    }
  }
}

TEST(LinearTest, RowsReadFinelyDoNotOverflowAtTheEndsOfTheirRange) {
  // Weights all at +127 or all at -127, and rows all at one end of their
  // range but for one value at the other: the largest sums a row of these
  // lengths can make (2048 inputs: 14 bits, the most that fit 32 bits;
  // 3000: fewer), which must come out whole, not wrapped around.
  ComputeThreads threads(2);
  for (size_t inputs : {2048, 3000}) {
    constexpr size_t kOutputs = 6, kRows = 4;
    std::vector<float> weight(kOutputs * inputs);
    for (size_t o = 0; o < kOutputs; ++o) {
      std::fill_n(&weight[o * inputs], inputs, o % 2 == 0 ? 0.5f : -0.5f);
    }
    const Linear layer = int8Layer(kOutputs, inputs, weight);
    std::vector<float> x(kRows * inputs);
    for (size_t r = 0; r < kRows; ++r) {
      const float low = r < 2 ? 0.0f : -3.0f, high = low + 8.0f;
      std::fill_n(&x[r * inputs], inputs, r % 2 == 0 ? high : low);
      x[r * inputs] = r % 2 == 0 ? low : high;
    }
    std::vector<float> got(kRows * kOutputs);
    product(layer, x.data(), kRows, got.data(), false, threads);
    const auto want = plainProduct(weight, x, {}, kRows, kOutputs, inputs, false);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], want[i], 1e-5 * std::fabs(want[i]) + 1e-3) << inputs << " inputs, " << i;
    }
  }
  // A stored -128, which CTranslate2 never writes, would pass those bounds:
  // it is read as -127. A constant row's words all sit at one end.
  constexpr size_t kInputs = 2048, kOutputs = 4;
  const Linear stored = Linear::fromInt8(kOutputs, kInputs, std::vector<int8_t>(kOutputs * kInputs, -128),
                                         std::vector<float>(kOutputs, 1.0f / 128));
  const std::vector<float> half(kInputs, 0.5f);
  std::vector<float> got(kOutputs);
  product(stored, half.data(), 1, got.data(), false, threads);
  for (float value : got) EXPECT_NEAR(value, -127.0 / 128 * 0.5 * kInputs, 1e-3);
}

TEST(LinearTest, ARowGivesTheNumbersItGivesAmongOthers) {
  // Up to 8 rows, a decoding step's, are read to 14 bits on a kernel of
  // our own where the processor has AVX2 or AVX-512, more to 7 bits on
  // oneDNN's: each row's integer products, and so its outputs, must not
  // depend on the rows beside it, for every count of rows the kernel takes
  // at once and inputs that end anywhere in a vector (of 32 or 64 bytes),
  // on outputs split between two threads.
  constexpr size_t kFew = 8, kMany = 40;
  constexpr std::pair<size_t, size_t> kFewRowShapes[] = {
      {1, 3}, {5, 33}, {37, 19}, {9, 130}, {6, 255}, {40, 64}};  // outputs, inputs
  ComputeThreads threads(2);
  for (auto [outputs, inputs] : kFewRowShapes) {
    Linear layer = int8Layer(outputs, inputs, randomValues(outputs * inputs, 4));
    layer.outliersApart = true;
    // Some values far past the rest, which each row leaves out of its bytes
    // by itself.
    auto x = randomValues(kMany * inputs, 5);
    for (size_t i = 0; i < x.size(); i += 7) x[i] *= 20;
    std::vector<float> few(kFew * outputs), many(kMany * outputs);
    product(layer, x.data(), kFew, few.data(), false, threads);
    product(layer, x.data(), kMany, many.data(), false, threads);
    for (size_t rows = 1; rows < kMany; ++rows) {
      SCOPED_TRACE(::testing::Message() << rows << " rows, " << outputs << "x" << inputs);
      const std::vector<float>& among = rows <= kFew ? few : many;
      std::vector<float> got(rows * outputs);
      product(layer, x.data(), rows, got.data(), false, threads);
      EXPECT_EQ(got, std::vector<float>(among.begin(), among.begin() + got.size()));
    }
  }
}

TEST(LinearTest, QuantizingScalesEachRowToItsLargestMagnitude) {
  const std::vector<float> weight = {0.5f, -0.25f, 0.125f,  0, 0, 0,  -254, 127, 1};
  const Linear layer = int8Layer(3, 3, weight);
  EXPECT_EQ(layer.quantized, (std::vector<int8_t>{127, -64, 32,  0, 0, 0,  -127, 64, 0}));
  EXPECT_EQ(layer.scales, (std::vector<float>{0.5f / 127, 1, 2}));
  EXPECT_EQ(layer.sums, (std::vector<int32_t>{95, 0, -63}));
}

TEST(LinearTest, LinearAddsTheBiasIfThereIsOne) {
  ComputeThreads threads(1);
  // Rows of whole numbers 127 apart at most and weights of 1 and -1, which
  // int8 products hold exactly.
  const std::vector<float> x = {0, 127, 1, -1, 0, 126};
  for (bool quantized : {false, true}) {
    SCOPED_TRACE(quantized ? "int8" : "float");
    const std::vector<float> weight = {1, 0, 0, 0, 1, -1};
    Linear layer = quantized ? int8Layer(2, 3, weight) : floatLayer(2, 3, weight);
    std::vector<float> y(4, 9);
    linear(layer, x.data(), 2, y.data(), threads);
    EXPECT_EQ(y, (std::vector<float>{0, 126, -1, -126}));
    layer.bias = {0.5f, -1};
    linear(layer, x.data(), 2, y.data(), threads);
    EXPECT_EQ(y, (std::vector<float>{0.5f, 125, -0.5f, -127}));
  }
}

}  // namespace
}  // namespace brevane::engine::compute
