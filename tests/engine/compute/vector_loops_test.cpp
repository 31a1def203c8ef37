// The element-wise loops, on the instruction set in use.
#include "engine/compute/vector_loops.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/instruction_set.hpp"

namespace brevane::engine::compute {
namespace {

TEST(VectorLoopsTest, AddProductsRoundsEachProductAndAddsInTurn) {
  // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24, a float's half step past 1 + 2^-11:
  // rounded (ties to even), the product less 1 + 2^-11 is 0, where a fused
  // multiply-add keeps the 2^-24. Then 2^24 and -2^24: added in turn to
  // 1 they give 0 (1 + 2^24 rounds to 2^24); added together first, 1.
  // Counts from one value to past two chunks of vectors, so that every
  // part of the loop is seen.
  const float a = 1.0f + 0x1p-12f;
  for (size_t count : {1, 7, 8, 9, 31, 32, 33, 70}) {
    SCOPED_TRACE(::testing::Message() << count << " values");
    std::vector<float> square(count, a), large(count, 0x1p24f), out(count, -(1.0f + 0x1p-11f));
    const float* once[] = {square.data()};
    const float squareValues[] = {a};
    BREVANE_DISPATCH(VectorLoops, addProducts)(out.data(), count, squareValues, once, 1);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], 0.0f) << i;

    std::fill(out.begin(), out.end(), 1.0f);
    const float* twice[] = {large.data(), large.data()};
    const float largeValues[] = {1.0f, -1.0f};
    BREVANE_DISPATCH(VectorLoops, addProducts)(out.data(), count, largeValues, twice, 2);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  }
}

}  // namespace
}  // namespace brevane::engine::compute
