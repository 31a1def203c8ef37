#pragma once

// Numbers for tests of the compute kernels: random values, closeness to
// values computed in double precision, and attention computed so.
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

// Scaled dot-product attention in double precision: each of `queries` rows
// against `keys` key and value rows, all rows heads x headWidth wide.
inline std::vector<double> plainAttention(const std::vector<float>& query,
                                          const std::vector<float>& key,
                                          const std::vector<float>& value, size_t queries,
                                          size_t keys, size_t heads, size_t headWidth) {
  const size_t width = heads * headWidth;
  std::vector<double> want(queries * width);
  for (size_t h = 0; h < heads; ++h) {
    for (size_t q = 0; q < queries; ++q) {
      std::vector<double> weights(keys);
      double total = 0;
      for (size_t k = 0; k < keys; ++k) {
        double dot = 0;
        for (size_t i = 0; i < headWidth; ++i) {
          dot += double(query[q * width + h * headWidth + i]) * key[k * width + h * headWidth + i];
        }
        total += weights[k] = std::exp(dot / std::sqrt(double(headWidth)));
      }
      for (size_t i = 0; i < headWidth; ++i) {
        double sum = 0;
        for (size_t k = 0; k < keys; ++k) sum += weights[k] / total * value[k * width + h * headWidth + i];
        want[q * width + h * headWidth + i] = sum;
      }
    }
  }
  return want;
}

}  // namespace brevane::testing
