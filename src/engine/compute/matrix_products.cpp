#include "engine/compute/matrix_products.hpp"

#include <oneapi/dnnl/dnnl.h>
#include <sys/mman.h>

#include <iterator>
#include <new>
#include <vector>

#include "engine/compute/few_row_products.hpp"
#include "platform/instruction_set.hpp"

// oneDNN parallelizes with OpenMP (GNU libgomp here). Declared here rather
// than by <omp.h>, which only GCC's own headers carry.
extern "C" void omp_set_num_threads(int count);

namespace brevane::engine::compute {

namespace {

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

void floatGemm(bool transposeB, size_t m, size_t n, size_t k, float alpha, const float* a,
               size_t lda, const float* b, size_t ldb, float beta, float* c, size_t ldc) {
  keepToThisThread();
  check(dnnl_sgemm('N', transposeB ? 'T' : 'N', static_cast<dnnl_dim_t>(m),
                   static_cast<dnnl_dim_t>(n), static_cast<dnnl_dim_t>(k), alpha, a,
                   static_cast<dnnl_dim_t>(lda), b, static_cast<dnnl_dim_t>(ldb), beta, c,
                   static_cast<dnnl_dim_t>(ldc)));
}

// oneDNN packs the weights anew on every call, which for a few rows costs
// more than the products.
void byteGemm(size_t rows, size_t outputs, size_t inputs, const uint8_t* x, const int8_t* weights,
              int32_t* products) {
  static const bool fewRows = BREVANE_DISPATCH(FewRowProducts, available)();
  if (rows <= kFewByteRows && fewRows) {
    BREVANE_DISPATCH(FewRowProducts, multiply)(rows, outputs, inputs, x, weights, products);
    return;
  }
  keepToThisThread();
  const int32_t noOffset = 0;
  check(dnnl_gemm_u8s8s32('N', 'T', 'F', static_cast<dnnl_dim_t>(rows),
                          static_cast<dnnl_dim_t>(outputs), static_cast<dnnl_dim_t>(inputs), 1.0f, x,
                          static_cast<dnnl_dim_t>(inputs), 0, weights,
                          static_cast<dnnl_dim_t>(inputs), 0, 0.0f, products,
                          static_cast<dnnl_dim_t>(outputs), &noOffset));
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
    byteGemm(rows, kSide, kSide, bytes.data(), weights.data(), products.data());
  }
}

}  // namespace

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
      static_assert(std::size(kLimits) == platform::kInstructionSets);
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

void floatProduct(bool transposeB, size_t m, size_t n, size_t k, float alpha, const float* a,
                  size_t lda, const float* b, size_t ldb, float beta, float* c, size_t ldc) {
  prepareProducts();
  floatGemm(transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void byteProduct(size_t rows, size_t outputs, size_t inputs, const uint8_t* x,
                 const int8_t* weights, int32_t* products) {
  prepareProducts();
  byteGemm(rows, outputs, inputs, x, weights, products);
}

void wordProduct(size_t rows, size_t outputs, size_t inputs, const int16_t* x, int32_t middle,
                 const int8_t* weights, const int32_t* weightSums, int32_t* products) {
  static const bool fewRows = BREVANE_DISPATCH(FewRowProducts, available)();
  if (fewRows) {
    BREVANE_DISPATCH(FewRowProducts, multiplyWords)(rows, outputs, inputs, x, weights, products);
    return;
  }
  prepareProducts();
  // value + middle = 128 high + low, each 7 bits.
  thread_local std::vector<uint8_t> bytes;
  thread_local std::vector<int32_t> parts;
  bytes.resize(2 * rows * inputs);
  parts.resize(2 * rows * outputs);
  for (size_t i = 0; i < rows * inputs; ++i) {
    const int32_t level = x[i] + middle;
    bytes[i] = static_cast<uint8_t>(level >> 7);
    bytes[rows * inputs + i] = static_cast<uint8_t>(level & 127);
  }
  byteGemm(2 * rows, outputs, inputs, bytes.data(), weights, parts.data());
  for (size_t r = 0; r < rows; ++r) {
    for (size_t o = 0; o < outputs; ++o) {
      const int64_t sum = 128 * int64_t{parts[r * outputs + o]} + parts[(rows + r) * outputs + o] -
                          int64_t{middle} * weightSums[o];
      products[r * outputs + o] = static_cast<int32_t>(sum);
    }
  }
}

}  // namespace brevane::engine::compute
