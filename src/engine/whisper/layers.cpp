/*
 * Does the arithmetic of the model's layers on matrices stored row by row, with BLAS for the
 * matrix products. linear() rests on product(), which chooses by the number of rows how to share
 * the work among threads. attend() takes a range of heads instead, so that its caller can split
 * them. Output buffers belong to the caller and must already have their full size.
 */
#include "engine/whisper/layers.hpp"

#include <algorithm>
#include <cmath>

#include <cblas.h>

namespace brevane::engine::whisper {

namespace {

constexpr float kNormEpsilon = 1e-5f;
// Below this many rows a product is split by its outputs instead: each
// thread reads half the weights, which is what such a product waits on.
constexpr size_t kRowsToSplit = 32;
constexpr size_t kOutputGrain = 16;
constexpr size_t kRowsOneByOne = 3;

// Subtracting the largest score leaves the shares unchanged and keeps exp() from overflowing:
// scores of 1000 and 1000 become 1 and 1, then 0.5 each. The row must not be empty.
void softmax(float* row, size_t count) {
  const float top = *std::max_element(row, row + count);
  float sum = 0;
  for (size_t i = 0; i < count; ++i) sum += row[i] = std::exp(row[i] - top);
  const float scale = 1.0f / sum;
  for (size_t i = 0; i < count; ++i) row[i] *= scale;
}

}  // namespace

// Each row of `weight` holds the weights of one output, so y[r][o] is the dot product of row r of
// `x` and row o of `weight`, added to what `y` holds if `accumulate` is set. Threads write
// separate rows or separate columns of `y`, so they need no locking.
void product(const float* weight, size_t outputs, size_t inputs, const float* x, size_t rows,
             float* y, bool accumulate, ComputeThreads& threads) {
  const auto part = [&](size_t r0, size_t r1, size_t o0, size_t o1) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(r1 - r0),
                static_cast<int>(o1 - o0), static_cast<int>(inputs), 1.0f, x + r0 * inputs,
                static_cast<int>(inputs), weight + o0 * inputs, static_cast<int>(inputs),
                accumulate ? 1.0f : 0.0f, y + r0 * outputs + o0, static_cast<int>(outputs));
  };
  // A product of a few rows is a pass over the weights per row: for so few,
  // BLAS copies the weights into its own layout for a product and back, which
  // costs more than the passes.
  const auto rowByRow = [&](size_t o0, size_t o1) {
    for (size_t r = 0; r < rows; ++r) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(o1 - o0), static_cast<int>(inputs),
                  1.0f, weight + o0 * inputs, static_cast<int>(inputs), x + r * inputs, 1,
                  accumulate ? 1.0f : 0.0f, y + r * outputs + o0, 1);
    }
  };
  // From 32 rows on the rows are shared out; 4 to 31 rows are split by outputs, and 1 to 3 go row
  // by row.
  if (rows >= kRowsToSplit) {
    threads.run(rows, [&](size_t r0, size_t r1) { part(r0, r1, 0, outputs); });
  } else if (rows <= kRowsOneByOne) {
    threads.run(outputs, rowByRow, kOutputGrain);
  } else {
    threads.run(outputs, [&](size_t o0, size_t o1) { part(0, rows, o0, o1); }, kOutputGrain);
  }
}

// The bias goes into `y` first and the product is added onto it, so `x` and `y` must not overlap.
void linear(const Linear& layer, const float* x, size_t rows, float* y, ComputeThreads& threads) {
  for (size_t r = 0; r < rows; ++r) {
    std::copy(layer.bias.begin(), layer.bias.end(), y + r * layer.outputs);
  }
  product(layer.weight.data(), layer.outputs, layer.inputs, x, rows, y, true, threads);
}

void layerNorm(const LayerNorm& norm, const float* x, size_t rows, size_t width, float* y) {
  for (size_t r = 0; r < rows; ++r) {
    const float* in = x + r * width;
    float* out = y + r * width;
    float mean = 0;
    for (size_t i = 0; i < width; ++i) mean += in[i];
    mean /= static_cast<float>(width);
    float variance = 0;
    for (size_t i = 0; i < width; ++i) variance += (in[i] - mean) * (in[i] - mean);
    // The epsilon keeps a row of equal values from dividing by zero.
    const float scale = 1.0f / std::sqrt(variance / static_cast<float>(width) + kNormEpsilon);
    for (size_t i = 0; i < width; ++i) {
      out[i] = (in[i] - mean) * scale * norm.gamma[i] + norm.beta[i];
    }
  }
}

void gelu(float* x, size_t count) {
  constexpr float kRootHalf = 0.70710678118654752f;
  for (size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * kRootHalf));
}

void add(float* x, const float* y, size_t count) {
  for (size_t i = 0; i < count; ++i) x[i] += y[i];
}

// Each head owns `headWidth` columns, so with a width of 64 head 2 works on columns 128 to 191.
// Calls for different heads can therefore share `out`, but `scores` holds queries * keys floats
// that each head overwrites, so calls running at once need one each.
void attend(const AttentionInput& input, size_t firstHead, size_t endHead, float* out,
            size_t outStride, float* scores) {
  const auto queries = static_cast<int>(input.queries), keys = static_cast<int>(input.keys);
  const auto headWidth = static_cast<int>(input.headWidth);
  const float scale = 1.0f / std::sqrt(static_cast<float>(input.headWidth));
  for (size_t head = firstHead; head < endHead; ++head) {
    const size_t offset = head * input.headWidth;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, queries, keys, headWidth, scale,
                input.query + offset, static_cast<int>(input.queryStride), input.key + offset,
                static_cast<int>(input.keyValueStride), 0.0f, scores, keys);
    for (size_t q = 0; q < input.queries; ++q) softmax(scores + q * input.keys, input.keys);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, queries, headWidth, keys, 1.0f, scores,
                keys, input.value + offset, static_cast<int>(input.keyValueStride), 0.0f,
                out + offset, static_cast<int>(outStride));
  }
}

}  // namespace brevane::engine::whisper
