#include "engine/compute/linear.hpp"

#include <immintrin.h>
#include <oneapi/dnnl/dnnl.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>

#include "engine/compute/vector_code.hpp"

// oneDNN parallelizes with OpenMP (GNU libgomp here). Declared here rather
// than by <omp.h>, which only GCC's own headers carry.
extern "C" void omp_set_num_threads(int count);

namespace brevane::engine::compute {

namespace {

// Below this many rows a product is split by its outputs instead: each
// thread reads half the weights, which is what such a product waits on.
constexpr size_t kRowsToSplit = 32;
constexpr size_t kOutputGrain = 16;
// Up to this many rows (a decoding step's hypotheses) int8 products run on
// a kernel of our own where the processor has AVX2 or AVX-512.
constexpr size_t kFewRows = 8;
constexpr float kLargestInt8 = 127.0f;
// Activations past this many times their row's root mean square are
// multiplied in floats (see int8Part).
constexpr float kOutlier = 3.0f;
constexpr size_t kInt8RowBlock = 256;
constexpr size_t kRoomForKernels = size_t{64} << 20;

// The threads of ComputeThreads are the only ones: every oneDNN call runs
// on the thread that makes it, no OpenMP team beside them.
void keepToThisThread() {
  thread_local const bool alone = [] {
    omp_set_num_threads(1);
    return true;
  }();
  (void)alone;
}

void check(dnnl_status_t status) {
  // Only a failed allocation can fail a product whose shapes are checked.
  if (status != dnnl_success) throw std::bad_alloc();
}

// Eight lanes: GCC makes scalar code of selects wider than the build's
// vectors, and AVX2's hold eight floats.
BREVANE_INLINE float squaresLoop(const float* x, size_t count) {
  constexpr size_t kLanes = 8;
  using Lanes = FloatVector<kLanes>;
  Lanes sums = Lanes{};
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Lanes next;
    load(next, x + i);
    sums += next * next;
  }
  float sum = 0;
  for (size_t k = 0; k < kLanes; ++k) sum += sums[k];
  for (; i < count; ++i) sum += x[i] * x[i];
  return sum;
}

BREVANE_INLINE void rangeLoop(const float* x, size_t count, float& low, float& high) {
  constexpr size_t kLanes = 8;
  using Lanes = FloatVector<kLanes>;
  Lanes lows = Lanes{} + x[0], highs = lows;
  size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Lanes next;
    load(next, x + i);
    lows = next < lows ? next : lows;  // std::min and std::max, lane by lane
    highs = highs < next ? next : highs;
  }
  low = lows[0], high = highs[0];
  for (size_t k = 1; k < kLanes; ++k) low = std::min(low, lows[k]), high = std::max(high, highs[k]);
  for (; i < count; ++i) low = std::min(low, x[i]), high = std::max(high, x[i]);
}

// Both round to the nearest integer, ties to even, values being well
// inside 2^22 here. The bound comes first in std::max, so that NaN, from a
// damaged model, becomes the bound.

BREVANE_INLINE void quantizeLoop(const float* x, size_t count, float scale, int8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const float v = std::min(kLargestInt8, std::max(-kLargestInt8, x[i] * scale));
    out[i] = static_cast<int8_t>(static_cast<int32_t>(roundToInteger(v)));
  }
}

BREVANE_INLINE void quantizeUnsignedLoop(const float* x, size_t count, float low, float scale,
                                         uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const float v = std::min(kLargestInt8, std::max(0.0f, (x[i] - low) * scale));
    out[i] = static_cast<uint8_t>(static_cast<int32_t>(roundToInteger(v)));
  }
}

// x w = sum of (low + step q)(scale p) = scale (step sum(q p) + low sum(p)).
BREVANE_INLINE void dequantizeLoop(const int32_t* products, size_t count, float step, float low,
                                   const float* scales, const int32_t* weightSums, float* out,
                                   bool accumulate) {
  for (size_t i = 0; i < count; ++i) {
    const float value =
        scales[i] * (step * static_cast<float>(products[i]) + low * static_cast<float>(weightSums[i]));
    out[i] = accumulate ? out[i] + value : value;
  }
}

// Quantizes a row of `count` weights with the scale that maps its largest
// magnitude to 127; returns the scale back: weight = quantized * it.
float quantizeRow(const float* x, size_t count, int8_t* out) {
  float low, high;
  bestBuild<rangeLoop>()(x, count, low, high);
  const float largest = std::max(-low, high);
  const float scale = largest > 0 ? kLargestInt8 / largest : 1.0f;
  bestBuild<quantizeLoop>()(x, count, scale, out);
  return largest > 0 ? largest / kLargestInt8 : 1.0f;
}

// oneDNN packs the weights anew on every call, which for a few rows costs
// more than the products: few_row_products.inc's kernel reads each weight
// once, four outputs at a time against a few rows, written once and built
// here for each vector width with its operations on bytes (`Bytes`):
// kSize bytes a vector; kRowsAtOnce rows whose sums of four outputs, with
// the four outputs' weights and a row, fit the registers; load(p, count),
// `count` bytes and zeros past them; addByteProducts(sums, x, w), byte
// products added in pairs in 16 bits (vpmaddubsw), exact for 7-bit
// activations as oneDNN's are; laneSums(a, b, c, d), the sums of each one's
// lanes.

BREVANE_BEGIN_AVX2
namespace avx2 {
struct Bytes {
  using Vector = __m256i;
  static constexpr size_t kSize = 32, kRowsAtOnce = 2;  // 16 registers
  BREVANE_INLINE static Vector load(const void* p, size_t count) {
    if (count >= kSize) return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    uint8_t part[kSize] = {};
    std::memcpy(part, p, count);
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(part));
  }
  BREVANE_INLINE static Vector addByteProducts(Vector sums, Vector x, Vector w) {
    return _mm256_add_epi32(sums,
                            _mm256_madd_epi16(_mm256_maddubs_epi16(x, w), _mm256_set1_epi16(1)));
  }
  BREVANE_INLINE static __m128i laneSums(Vector a, Vector b, Vector c, Vector d) {
    // Adjacent lanes added twice leave each 128-bit half holding a part of
    // the sums of a, b, c and d in turn.
    const __m256i abcd = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
    return _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
  }
};
#include "engine/compute/few_row_products.inc"
}  // namespace avx2
BREVANE_END_TARGET

BREVANE_BEGIN_AVX512
namespace avx512 {
struct Bytes {
  using Vector = __m512i;
  static constexpr size_t kSize = 64, kRowsAtOnce = 5;  // 32 registers
  BREVANE_INLINE static Vector load(const void* p, size_t count) {
    const __mmask64 mask = count >= kSize ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
    return _mm512_maskz_loadu_epi8(mask, p);
  }
  BREVANE_INLINE static Vector addByteProducts(Vector sums, Vector x, Vector w) {
    return _mm512_add_epi32(sums,
                            _mm512_madd_epi16(_mm512_maddubs_epi16(x, w), _mm512_set1_epi16(1)));
  }
  // (The masked forms: GCC 12's plain ones start from undefined vectors and
  // warn of them.)
  BREVANE_INLINE static __m128i laneSums(Vector a, Vector b, Vector c, Vector d) {
    constexpr __mmask16 k16 = 0xFFFF;
    constexpr __mmask8 k8 = 0xFF;
    const __m512i ab = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(k16, a, b),
                                        _mm512_maskz_unpackhi_epi32(k16, a, b));
    const __m512i cd = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(k16, c, d),
                                        _mm512_maskz_unpackhi_epi32(k16, c, d));
    const __m512i abcd = _mm512_add_epi32(_mm512_maskz_unpacklo_epi64(k8, ab, cd),
                                          _mm512_maskz_unpackhi_epi64(k8, ab, cd));
    const __m256i half = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xF, abcd, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xF, abcd, 1));
    return _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
  }
};
#include "engine/compute/few_row_products.inc"
}  // namespace avx512
BREVANE_END_TARGET

using FewRowKernel = void (*)(size_t rows, size_t outputs, size_t inputs, const uint8_t* x,
                              const int8_t* weights, int32_t* products);

dnnl_status_t productOfBytes(size_t rows, size_t outputs, size_t inputs, const uint8_t* x,
                             const int8_t* weights, int32_t* products) {
  static const FewRowKernel fewRows =
      bestOf<FewRowKernel>(nullptr, avx2::fewRowProducts, avx512::fewRowProducts);
  if (rows <= kFewRows && fewRows != nullptr) {
    fewRows(rows, outputs, inputs, x, weights, products);
    return dnnl_success;
  }
  const int32_t noOffset = 0;
  return dnnl_gemm_u8s8s32('N', 'T', 'F', static_cast<dnnl_dim_t>(rows),
                           static_cast<dnnl_dim_t>(outputs), static_cast<dnnl_dim_t>(inputs), 1.0f,
                           x, static_cast<dnnl_dim_t>(inputs), 0, weights,
                           static_cast<dnnl_dim_t>(inputs), 0, 0.0f, products,
                           static_cast<dnnl_dim_t>(outputs), &noOffset);
}

// floatProduct(), once the products are ready.
void floatGemm(bool transposeB, size_t m, size_t n, size_t k, float alpha, const float* a,
               size_t lda, const float* b, size_t ldb, float beta, float* c, size_t ldc) {
  keepToThisThread();
  check(dnnl_sgemm('N', transposeB ? 'T' : 'N', static_cast<dnnl_dim_t>(m),
                   static_cast<dnnl_dim_t>(n), static_cast<dnnl_dim_t>(k), alpha, a,
                   static_cast<dnnl_dim_t>(lda), b, static_cast<dnnl_dim_t>(ldb), beta, c,
                   static_cast<dnnl_dim_t>(ldc)));
}

// The products of every kind the networks use, on small matrices of zeros.
void makeKernels() {
  constexpr size_t kSide = 64;
  const std::vector<float> a(kSide * kSide);
  std::vector<float> c(kSide * kSide);
  const std::vector<uint8_t> bytes(kSide * kSide);
  const std::vector<int8_t> weights(kSide * kSide);
  std::vector<int32_t> products(kSide * kSide);
  for (size_t rows : {size_t{1}, kSide}) {
    for (bool transposed : {false, true}) {
      floatGemm(transposed, rows, kSide, kSide, 1.0f, a.data(), kSide, a.data(), kSide, 0.0f,
                c.data(), kSide);
    }
    check(productOfBytes(rows, kSide, kSide, bytes.data(), weights.data(), products.data()));
  }
}

// Adds to rows [r0, r1) of y, outputs [o0, o1), the products of the
// activations int8Part left out: (row, column) pairs in order, against the
// weights' columns, each widened once.
void addOutliers(const Linear& layer, const float* x, size_t r0, size_t o0, size_t o1, float* y,
                 const std::vector<std::pair<size_t, size_t>>& outliers) {
  const size_t inputs = layer.inputs, outputs = o1 - o0;
  thread_local std::vector<float> columns;
  thread_local std::vector<size_t> slots;  // of each column in `columns`, or none
  constexpr size_t kNone = SIZE_MAX;
  columns.clear();
  slots.assign(inputs, kNone);
  for (auto [r, c] : outliers) {
    if (slots[c] == kNone) {
      slots[c] = columns.size();
      for (size_t o = o0; o < o1; ++o) {
        columns.push_back(static_cast<float>(layer.quantized[o * inputs + c]) * layer.scales[o]);
      }
    }
    const float value = x[(r0 + r) * inputs + c];
    const float* weights = &columns[slots[c]];
    float* out = y + (r0 + r) * layer.outputs + o0;
    for (size_t o = 0; o < outputs; ++o) out[o] += value * weights[o];
  }
}

// Rows [r0, r1) of y against outputs [o0, o1) of the layer's int8 weights.
// Each row of x is quantized to 7 bits over its own range: oneDNN's kernels
// for processors without VNNI add pairs of byte products in 16 bits, which
// 2 * 127 * 127 fits and 2 * 255 * 127 does not: the integer products are
// exact on every processor. A few channels of some layers' inputs (GELU's
// in the encoder's later layers) run to 100 and more where the rest stay
// under 1: over such a range 7 bits round the rest to nothing, so there
// values past kOutlier times the row's root mean square are left out of the
// row's bytes and multiplied in floats (about one value in a hundred in the
// Whisper encoder's rows). Each row is read on its own, so a row's outputs
// never depend on the rows beside it.
void int8Part(const Linear& layer, const float* x, size_t r0, size_t r1, size_t o0, size_t o1,
              float* y, bool accumulate) {
  const size_t rows = r1 - r0, outputs = o1 - o0, inputs = layer.inputs;
  thread_local std::vector<uint8_t> bytes;
  thread_local std::vector<float> steps, lows, kept;
  thread_local std::vector<int32_t> products;
  thread_local std::vector<std::pair<size_t, size_t>> outliers;
  bytes.resize(rows * inputs);
  steps.resize(rows);
  lows.resize(rows);
  products.resize(rows * outputs);
  outliers.clear();
  for (size_t r = 0; r < rows; ++r) {
    const float* in = x + (r0 + r) * inputs;
    float high;
    bestBuild<rangeLoop>()(in, inputs, lows[r], high);
    float bound = HUGE_VALF;
    if (layer.outliersApart) {
      bound = kOutlier * std::sqrt(bestBuild<squaresLoop>()(in, inputs) / static_cast<float>(inputs));
    }
    if (lows[r] < -bound || high > bound) {
      kept.assign(in, in + inputs);
      for (size_t i = 0; i < inputs; ++i) {
        if (std::fabs(kept[i]) > bound) outliers.emplace_back(r, i), kept[i] = 0;
      }
      in = kept.data();
      bestBuild<rangeLoop>()(in, inputs, lows[r], high);
    }
    steps[r] = high > lows[r] ? (high - lows[r]) / kLargestInt8 : 1.0f;
    bestBuild<quantizeUnsignedLoop>()(in, inputs, lows[r], 1.0f / steps[r], &bytes[r * inputs]);
  }
  check(productOfBytes(rows, outputs, inputs, bytes.data(), layer.quantized.data() + o0 * inputs,
                       products.data()));
  for (size_t r = 0; r < rows; ++r) {
    bestBuild<dequantizeLoop>()(&products[r * outputs], outputs, steps[r], lows[r],
                            layer.scales.data() + o0, layer.sums.data() + o0,
                            y + (r0 + r) * layer.outputs + o0, accumulate);
  }
  if (!outliers.empty()) addOutliers(layer, x, r0, o0, o1, y, outliers);
}

void floatPart(const Linear& layer, const float* x, size_t r0, size_t r1, size_t o0, size_t o1,
               float* y, bool accumulate) {
  floatGemm(true, r1 - r0, o1 - o0, layer.inputs, 1.0f, x + r0 * layer.inputs, layer.inputs,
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
    scales[o] = quantizeRow(values.data(), inputs, &quantized[o * inputs]);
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
    const int8_t* row = &layer.quantized[o * inputs];
    layer.sums[o] = std::accumulate(row, row + inputs, int32_t{0});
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

void prepareProducts() {
  static const bool ready = [] {
    // Nothing printed and no files written, whatever oneDNN's environment
    // variables ask.
    dnnl_set_verbose(0);
    dnnl_set_jit_dump(0);
    dnnl_set_jit_profiling_flags(0);
    // A forced instruction set holds for oneDNN's kernels too; "avx512"
    // there means without VNNI, the other kind of AVX-512 processor.
    if (const auto forced = platform::forcedInstructionSet()) {
      constexpr dnnl_cpu_isa_t kLimits[] = {dnnl_cpu_isa_sse41, dnnl_cpu_isa_avx2,
                                            dnnl_cpu_isa_avx512_core};
      dnnl_set_max_cpu_isa(kLimits[static_cast<int>(*forced)]);
    }
    // oneDNN writes its kernels on first use and does not survive memory
    // running out while it does: they are made here, before a model takes
    // the memory, and only with room to spare (a few megabytes are used).
    void* room = ::mmap(nullptr, kRoomForKernels, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) throw std::bad_alloc();
    ::munmap(room, kRoomForKernels);
    makeKernels();
    return true;
  }();
  (void)ready;
}

void product(const Linear& layer, const float* x, size_t rows, float* y, bool accumulate,
             ComputeThreads& threads) {
  prepareProducts();
  const auto part = [&](size_t r0, size_t r1, size_t o0, size_t o1) {
    keepToThisThread();
    if (layer.isQuantized()) {
      // A block of rows at a time, so that the bytes and integer sums held
      // on the side stay a few megabytes, whatever the rows.
      for (size_t b0 = r0; b0 < r1; b0 += kInt8RowBlock) {
        int8Part(layer, x, b0, std::min(r1, b0 + kInt8RowBlock), o0, o1, y, accumulate);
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

void floatProduct(bool transposeB, size_t m, size_t n, size_t k, float alpha, const float* a,
                  size_t lda, const float* b, size_t ldb, float beta, float* c, size_t ldc) {
  prepareProducts();
  floatGemm(transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

}  // namespace brevane::engine::compute
