#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace brevane::engine::compute {

// Quantizes a row of `count` weights with the scale that maps its largest
// magnitude to 127; returns the scale back: weight = quantized * it.
float quantizeWeights(const float* x, size_t count, int8_t* out);

// Rows of activations as bytes, or read finely as 16-bit words: row r is
// lows[r] + steps[r] * its levels, but for the outliers, left out (level 0
// there) to be multiplied in floats. A word is its level less `middle`, so
// that no sum of its products with int8 weights over a row passes 32 bits.
struct QuantizedRows {
  std::vector<uint8_t> bytes;
  std::vector<int16_t> words;
  int32_t middle = 0;
  std::vector<float> steps, lows;
  std::vector<std::pair<size_t, size_t>> outliers;  // (row, column), in order
};

// How finely rows of `inputs` values are read: 16383 levels (14 bits)
// where no sum of products can pass 32 bits, fewer in longer rows.
int32_t fineLevels(size_t inputs);

// Quantizes `rows` rows of `inputs` activations, each to 7 bits over its own
// range (fineLevels `finely`), so that a row's products never depend on the rows
// beside it. A few
// channels of some layers' inputs (GELU's in the Whisper encoder's later
// layers) run to 100 and more where the rest stay under 1: over such a
// range 7 bits round the rest to nothing, so with `outliersApart` values
// past 3 times the row's root mean square are kept apart (about one value
// in a hundred in the encoder's rows).
void quantizeActivations(const float* x, size_t rows, size_t inputs, bool outliersApart,
                         bool finely, QuantizedRows& out);

}  // namespace brevane::engine::compute
