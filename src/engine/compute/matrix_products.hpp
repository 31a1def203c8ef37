#pragma once

#include <cstddef>
#include <cstdint>

namespace brevane::engine::compute {

// Products of matrices through oneDNN, on the calling thread, with a kernel
// of our own for int8 products of a few rows.

// Readies oneDNN, once a process: to be called before a model is loaded.
// Products call it too.
void prepareProducts();

// C = alpha A op(B) + beta C over row-major float matrices, op(B) being B
// or its transpose.
void floatProduct(bool transposeB, size_t m, size_t n, size_t k, float alpha, const float* a,
                  size_t lda, const float* b, size_t ldb, float beta, float* c, size_t ldc);

// Up to this many rows, byte products run on a kernel of our own where the
// instruction set has one.
inline constexpr size_t kFewByteRows = 16;

// products = x weights^T: `rows` rows of `inputs` bytes, each up to 127,
// against `outputs` rows of int8 weights. Exact: oneDNN's kernels for
// processors without VNNI add pairs of byte products in 16 bits, which
// 2 * 127 * 127 fits.
void byteProduct(size_t rows, size_t outputs, size_t inputs, const uint8_t* x,
                 const int8_t* weights, int32_t* products);

// The same of a few rows (a decoding step's hypotheses, read finely) of
// 16-bit values, from -middle to `levels` - middle (fineLevels), whose sums
// of products fit 32 bits; `weightSums`: each weight row's sum. On a kernel
// of our own where the instruction set has one, else as two rows of bytes
// each, its high and low 7 bits.
void wordProduct(size_t rows, size_t outputs, size_t inputs, const int16_t* x, int32_t middle,
                 const int8_t* weights, const int32_t* weightSums, int32_t* products);

}  // namespace brevane::engine::compute
