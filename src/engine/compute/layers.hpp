#pragma once

#include <cstddef>

#include <vector>

#include "engine/compute/compute_threads.hpp"
#include "engine/compute/linear.hpp"

namespace brevane::engine::compute {

// The steps the networks are built of, over row-major matrices of floats,
// beside the products of linear.hpp.

struct LayerNorm {
  std::vector<float> gamma, beta;
};

// Normalizes each of `rows` rows of `width` values to zero mean and unit
// variance, then scales and shifts them.
void layerNorm(const LayerNorm& norm, const float* x, size_t rows, size_t width, float* y);

// x = x * P(X <= x) for a standard normal X.
void gelu(float* x, size_t count, ComputeThreads& threads);

// log(sum of e^x) over `count` values; -infinity when all are.
float logSumExp(const float* x, size_t count);

// Turns `count` scores into probabilities, in place.
void softmax(float* x, size_t count);

// Turns `count` scores into log probabilities, in place.
void logSoftmax(float* x, size_t count);

// Lays out the input of a 3-tap convolution as rows of kTaps consecutive
// frames of `width` values (zero beyond either end), the middle one at
// `stride` * row: frameCount / stride rows, so that the convolution is a
// product of those rows with its weights laid out (output, tap, input).
constexpr size_t kTaps = 3;
void gatherTaps(const float* frames, size_t frameCount, size_t width, size_t stride, float* taps);

// The product a 3-tap convolution becomes: its weights, stored (output,
// input, tap), laid out (output, tap, input) to meet gatherTaps' rows.
Linear convolutionLayer(const std::vector<float>& weight, std::vector<float> bias, size_t outputs,
                        size_t inputs);

// x += y
void add(float* x, const float* y, size_t count);

// Scaled dot-product attention for heads [firstHead, endHead): each of
// `queries` query rows against `keys` key and value rows; the head's part of
// a row is `headWidth` values at head * headWidth. With `valuesTransposed`,
// the values are held transposed instead, a row of `keys` values for each
// of the width's columns. `scores` holds queries x keys floats.
struct AttentionInput {
  const float* query;
  size_t queryStride;
  const float* key;
  const float* value;
  size_t keyValueStride;
  size_t queries, keys, headWidth;
  bool valuesTransposed = false;
  // Keys and values every query attends to before `key` and `value`, with
  // their stride, held apart (the rows a search's hypotheses all begin
  // with); values as given.
  const float* firstKey = nullptr;
  const float* firstValue = nullptr;
  size_t firstKeys = 0;
};
void attend(const AttentionInput& input, size_t firstHead, size_t endHead, float* out,
            size_t outStride, float* scores);

}  // namespace brevane::engine::compute
