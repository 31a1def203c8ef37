#pragma once

// Numbers for tests of the compute kernels: random values, and closeness to
// values computed in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace brevane::testing {

inline std::vector<float> randomValues(size_t count, unsigned seed, float spread = 1.0f) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-spread, spread);
  std::vector<float> out(count);
  for (float& v : out) v = value(generator);
  return out;
}

// Each value within `tolerance` of the wanted one, relative above 1.
inline void expectClose(const std::vector<float>& got, const std::vector<double>& want,
                        double tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], tolerance * (1 + std::fabs(want[i]))) << "at " << i;
  }
}

}  // namespace brevane::testing
