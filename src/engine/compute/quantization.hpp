#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace brevane::engine::compute {

// Quantizes a row of `count` weights with the scale that maps its largest
// magnitude to 127; returns the scale back: weight = quantized * it.
float quantizeWeights(const float* x, size_t count, int8_t* out);

// Rows of activations as bytes: row r is low[r] + step[r] * its bytes, but
// for the outliers, left out of the bytes (zero there) to be multiplied in
// floats. Rows read finely have twice the bytes: row r's high 7 bits are
// bytes row r and its low 7 bits bytes row `rows` + r, and it is low[r] +
// step[r] * (128 high + low).
struct QuantizedRows {
  std::vector<uint8_t> bytes;
  std::vector<float> steps, lows;
  std::vector<std::pair<size_t, size_t>> outliers;  // (row, column), in order
};

// Quantizes `rows` rows of `inputs` activations, each to 7 bits over its own
// range (14 `finely`), so that a row's products never depend on the rows
// beside it. A few
// channels of some layers' inputs (GELU's in the Whisper encoder's later
// layers) run to 100 and more where the rest stay under 1: over such a
// range 7 bits round the rest to nothing, so with `outliersApart` values
// past 3 times the row's root mean square are kept apart (about one value
// in a hundred in the encoder's rows).
void quantizeActivations(const float* x, size_t rows, size_t inputs, bool outliersApart,
                         bool finely, QuantizedRows& out);

}  // namespace brevane::engine::compute
