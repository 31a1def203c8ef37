#pragma once

#include <cstddef>
#include <cstdint>

#include <functional>
#include <vector>

#include "engine/compute/compute_threads.hpp"

namespace brevane::engine::compute {

// y = x W^T + b, W stored a row per output, either as floats or as int8
// values with a scale a row (W = quantized * scale). A product with int8
// weights quantizes each row of x to bytes over its range and multiplies in
// integers: a quarter of the memory to read, and several times the products
// a cycle.
struct Linear {
  size_t inputs = 0, outputs = 0;
  std::vector<float> weight;       // outputs x inputs, when held as floats
  std::vector<int8_t> quantized;   // outputs x inputs, when held as int8
  std::vector<float> scales;       // outputs, with `quantized`
  std::vector<int32_t> sums;       // outputs: the sum of each row of `quantized`
  std::vector<float> bias;         // outputs, or empty
  // Whether inputs far larger than the rest of their row are multiplied in
  // floats, not rounded with it (see product()): for the layers whose
  // inputs have a few channels far larger than the rest.
  bool outliersApart = false;

  bool isQuantized() const { return !quantized.empty(); }
  // A layer of int8 weights, each row scaled to its largest magnitude, made
  // a row at a time: readRow(output, values) writes row `output` as floats.
  static Linear quantizedFrom(size_t outputs, size_t inputs,
                              const std::function<void(size_t output, float* values)>& readRow);
  // A layer of the int8 weights given, W = quantized * scale of the row;
  // -128 is taken for -127.
  static Linear fromInt8(size_t outputs, size_t inputs, std::vector<int8_t> quantized,
                         std::vector<float> scales);
  // Row `output` of W as floats.
  void row(size_t output, float* out) const;
};

// y = x W^T for `rows` rows of x; with `accumulate`, y += x W^T. y has
// layer.outputs values a row. The bias is not added. With int8 weights,
// each row of x is rounded to 128 values evenly spaced over its range (with
// outliersApart, over the range of its values of magnitude up to 3 times
// the row's root mean square, the rest multiplied as floats).
void product(const Linear& layer, const float* x, size_t rows, float* y, bool accumulate,
             ComputeThreads& threads);

// y = x W^T + b for `rows` rows of x.
void linear(const Linear& layer, const float* x, size_t rows, float* y, ComputeThreads& threads);

}  // namespace brevane::engine::compute
