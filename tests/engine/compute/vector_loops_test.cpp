// The element-wise loops, on the instruction set in use.
#include "engine/compute/vector_loops.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/instruction_set.hpp"

namespace brevane::engine::compute {
namespace {

TEST(VectorLoopsTest, AddMultipleRoundsEachProductBeforeItIsAdded) {
  // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24, a float's half step past 1 + 2^-11:
  // the product rounds to 1 + 2^-11 (ties to even), and the sum with its
  // negative is 0. A fused multiply-add keeps the 2^-24. Counts from one
  // value to past two vectors, so that the vector part and the rest are
  // both seen.
  const float a = 1.0f + 0x1p-12f;
  for (size_t count : {1, 7, 8, 9, 17, 33}) {
    std::vector<float> x(count, a), out(count, -(1.0f + 0x1p-11f));
    BREVANE_DISPATCH(VectorLoops, addMultiple)(out.data(), x.data(), a, count);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], 0.0f) << count << " values, at " << i;
  }
}

}  // namespace
}  // namespace brevane::engine::compute
