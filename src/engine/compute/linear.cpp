#include "engine/compute/linear.hpp"

#include <algorithm>
#include <utility>

#include "engine/compute/matrix_products.hpp"
#include "engine/compute/quantization.hpp"
#include "engine/compute/vector_loops.hpp"

namespace brevane::engine::compute {

namespace {

// Below this many rows a product is split by its outputs instead: each
// thread reads half the weights, which is what such a product waits on.
constexpr size_t kRowsToSplit = 32;
constexpr size_t kOutputGrain = 16;
constexpr size_t kInt8RowBlock = 256;
// Up to this many rows (a decoding step's hypotheses, five beams) are read
// finely, to 14 bits (fineLevels), at 16 bits a value: such a product waits
// on reading its weights more than on multiplying, and 7 bits over a row's
// range cost words (on English prompts and talk, 120 word errors against
// 103; on Mandarin the two are level).
constexpr size_t kFineRows = 8;

// Adds to rows [r0, r1) of y, outputs [o0, o1), the products of the
// activations int8Part left out: (row, column) pairs in order, against the
// weights' columns, widened a block of outputs at a time. The encoder's rows
// hold about one such value in a hundred, over a few hundred columns a block
// of rows: widened for every output at once, those columns took megabytes a
// thread, and the adds read them from beyond the core's own cache.
void addOutliers(const Linear& layer, const float* x, size_t r0, size_t o0, size_t o1, float* y,
                 const std::vector<std::pair<size_t, size_t>>& outliers) {
  const size_t inputs = layer.inputs;
  constexpr size_t kOutputsAtOnce = 128;
  thread_local std::vector<size_t> slots;    // of each column among `columns`, or none
  thread_local std::vector<size_t> columns;  // in the order met
  thread_local std::vector<float> widened;   // a block of outputs a column
  // Each outlier's value and its column's widened weights, in the
  // outliers' order, and where each row's outliers start among them.
  thread_local std::vector<float> values;
  thread_local std::vector<const float*> weights;
  thread_local std::vector<size_t> rowStarts;
  constexpr size_t kNone = SIZE_MAX;
  slots.assign(inputs, kNone);
  columns.clear(), values.clear(), weights.clear(), rowStarts.clear();
  for (size_t i = 0; i < outliers.size(); ++i) {
    const auto [r, c] = outliers[i];
    if (slots[c] == kNone) slots[c] = columns.size(), columns.push_back(c);
    if (i == 0 || r != outliers[i - 1].first) rowStarts.push_back(i);
    values.push_back(x[(r0 + r) * inputs + c]);
  }
  rowStarts.push_back(outliers.size());
  widened.resize(columns.size() * kOutputsAtOnce);
  for (auto [r, c] : outliers) weights.push_back(&widened[slots[c] * kOutputsAtOnce]);
  for (size_t b0 = o0; b0 < o1; b0 += kOutputsAtOnce) {
    const size_t outputs = std::min(kOutputsAtOnce, o1 - b0);
    // A few rows of weights at a time, read for every column while they
    // are in the cache: a column alone touches a cache line an output.
    constexpr size_t kWeightRowsAtOnce = 8;
    for (size_t b = 0; b < outputs; b += kWeightRowsAtOnce) {
      const size_t e = std::min(outputs, b + kWeightRowsAtOnce);
      for (size_t j = 0; j < columns.size(); ++j) {
        const int8_t* column = layer.quantized.data() + b0 * inputs + columns[j];
        float* out = &widened[j * kOutputsAtOnce];
        for (size_t o = b; o < e; ++o) {
          out[o] = static_cast<float>(column[o * inputs]) * layer.scales[b0 + o];
        }
      }
    }
    // A row's outliers at once, in their order. Unfused: fused
    // multiply-adds round these sums otherwise, which moved 12 of 95 word
    // errors on the English sets.
    for (size_t k = 0; k + 1 < rowStarts.size(); ++k) {
      const size_t first = rowStarts[k];
      float* out = y + (r0 + outliers[first].first) * layer.outputs + b0;
      BREVANE_DISPATCH(VectorLoops, addProducts)(out, outputs, &values[first], &weights[first],
                                                 rowStarts[k + 1] - first);
    }
  }
}

// Rows [r0, r1) of y against outputs [o0, o1) of the layer's int8 weights,
// each row of x quantized on its own (quantizeActivations), `finely` or not.
void int8Part(const Linear& layer, const float* x, size_t r0, size_t r1, size_t o0, size_t o1,
              float* y, bool accumulate, bool finely) {
  const size_t rows = r1 - r0, outputs = o1 - o0, inputs = layer.inputs;
  thread_local QuantizedRows quantized;
  thread_local std::vector<int32_t> products;
  products.resize(rows * outputs);
  quantizeActivations(x + r0 * inputs, rows, inputs, layer.outliersApart, finely, quantized);
  const int8_t* weights = layer.quantized.data() + o0 * inputs;
  const int32_t* sums = layer.sums.data() + o0;
  if (finely) {
    wordProduct(rows, outputs, inputs, quantized.words.data(), quantized.middle, weights, sums,
                products.data());
  } else {
    byteProduct(rows, outputs, inputs, quantized.bytes.data(), weights, products.data());
  }
  const float* scales = layer.scales.data() + o0;
  for (size_t r = 0; r < rows; ++r) {
    float* out = y + (r0 + r) * layer.outputs + o0;
    const int32_t* rowProducts = &products[r * outputs];
    if (finely) {
      BREVANE_DISPATCH(VectorLoops, dequantizeWords)(rowProducts, outputs, quantized.steps[r],
                                                     quantized.lows[r], quantized.middle, scales,
                                                     sums, out, accumulate);
    } else {
      BREVANE_DISPATCH(VectorLoops, dequantize)(rowProducts, outputs, quantized.steps[r],
                                                quantized.lows[r], scales, sums, out, accumulate);
    }
  }
  if (!quantized.outliers.empty()) addOutliers(layer, x, r0, o0, o1, y, quantized.outliers);
}

void floatPart(const Linear& layer, const float* x, size_t r0, size_t r1, size_t o0, size_t o1,
               float* y, bool accumulate) {
  floatProduct(true, r1 - r0, o1 - o0, layer.inputs, 1.0f, x + r0 * layer.inputs, layer.inputs,
            layer.weight.data() + o0 * layer.inputs, layer.inputs, accumulate ? 1.0f : 0.0f,
            y + r0 * layer.outputs + o0, layer.outputs);
}

}  // namespace

Linear Linear::quantizedFrom(size_t outputs, size_t inputs,
                             const std::function<void(size_t, float*)>& readRow) {
  std::vector<int8_t> quantized(outputs * inputs);
  std::vector<float> scales(outputs);
  std::vector<float> values(inputs);
  for (size_t o = 0; o < outputs; ++o) {
    readRow(o, values.data());
    scales[o] = quantizeWeights(values.data(), inputs, &quantized[o * inputs]);
  }
  return fromInt8(outputs, inputs, std::move(quantized), std::move(scales));
}

Linear Linear::fromInt8(size_t outputs, size_t inputs, std::vector<int8_t> quantized,
                        std::vector<float> scales) {
  Linear layer;
  layer.inputs = inputs, layer.outputs = outputs;
  layer.quantized = std::move(quantized);
  layer.scales = std::move(scales);
  layer.sums.resize(outputs);
  for (size_t o = 0; o < outputs; ++o) {
    int8_t* row = &layer.quantized[o * inputs];
    // Within +-127, as CTranslate2 writes weights and as the products of
    // words are sized for: a -128 (a damaged or hand-made file) is read as
    // -127, or a row's sums could pass 32 bits. One pass with the sum.
    int32_t sum = 0;
    for (size_t i = 0; i < inputs; ++i) {
      row[i] = std::max<int8_t>(row[i], -127);
      sum += row[i];
    }
    layer.sums[o] = sum;
  }
  return layer;
}

void Linear::row(size_t output, float* out) const {
  if (!isQuantized()) {
    std::copy_n(&weight[output * inputs], inputs, out);
    return;
  }
  for (size_t i = 0; i < inputs; ++i) {
    out[i] = static_cast<float>(quantized[output * inputs + i]) * scales[output];
  }
}

void product(const Linear& layer, const float* x, size_t rows, float* y, bool accumulate,
             ComputeThreads& threads) {
  prepareProducts();
  const bool finely = rows <= kFineRows;  // of all the rows, whatever the threads
  const auto part = [&](size_t r0, size_t r1, size_t o0, size_t o1) {
    if (layer.isQuantized()) {
      // A block of rows at a time, so that the bytes and integer sums held
      // on the side stay a few megabytes, whatever the rows.
      for (size_t b0 = r0; b0 < r1; b0 += kInt8RowBlock) {
        int8Part(layer, x, b0, std::min(r1, b0 + kInt8RowBlock), o0, o1, y, accumulate, finely);
      }
    } else {
      floatPart(layer, x, r0, r1, o0, o1, y, accumulate);
    }
  };
  if (rows >= kRowsToSplit) {
    threads.run(rows, [&](size_t r0, size_t r1) { part(r0, r1, 0, layer.outputs); });
  } else {
    threads.run(layer.outputs, [&](size_t o0, size_t o1) { part(0, rows, o0, o1); }, kOutputGrain);
  }
}

void linear(const Linear& layer, const float* x, size_t rows, float* y, ComputeThreads& threads) {
  if (layer.bias.empty()) return product(layer, x, rows, y, false, threads);
  for (size_t r = 0; r < rows; ++r) {
    std::copy(layer.bias.begin(), layer.bias.end(), y + r * layer.outputs);
  }
  product(layer, x, rows, y, true, threads);
}

}  // namespace brevane::engine::compute
