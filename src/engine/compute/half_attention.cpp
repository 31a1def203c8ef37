// Built once for each instruction set (see per_set_code.hpp).
#include "engine/compute/half_attention.hpp"

#include BREVANE_VECTOR_OPS
#include "engine/compute/per_set_code.hpp"
#include "engine/compute/vector_loops.hpp"

namespace brevane::engine::compute {

namespace {

// Over `Halves`, the set's operations on floats held in half precision
// (platform::VectorOps).
template <typename Halves>
struct Kernels {
  using Floats = typename Halves::Floats;
  static constexpr size_t kLanes = Halves::kLanes;
  static constexpr size_t kHeadWidth = HalfLayout::kHeadWidth, kBlock = HalfLayout::kBlock;
  // kBlock has to be a multiple of kLanes: scoreKeys splits a block into whole vectors, two of 8
  // lanes or one of 16.
  static constexpr size_t kQueriesAtOnce = HalfLayout::kQueriesAtOnce;

  // scores[q][t] = scale * query q . key t, for a head's keys laid out in
  // blocks of kBlock rows: [block][column][row in block].
  template <size_t Queries>
  static void scoreKeys(const uint16_t* keys, size_t rows, const float* query, size_t queryStride,
                        float scale, float* scores) {
    constexpr size_t kVectors = kBlock / kLanes;
    for (size_t t = 0; t < rows; t += kBlock) {
      // t steps by whole blocks, so block t / kBlock starts at t * kHeadWidth: the one holding row
      // 16 starts at 16 * 64 = 1024.
      const uint16_t* block = keys + t * kHeadWidth;
      Floats sums[Queries][kVectors] = {};
      // One column of all the block's keys is multiplied by one broadcast query value, so the dot
      // products of 16 keys grow side by side, one a lane, and no vector has to be summed across.
      // Each key column is converted once for all the queries.
      for (size_t d = 0; d < kHeadWidth; ++d) {
        Floats key[kVectors];
        for (size_t j = 0; j < kVectors; ++j) key[j] = Halves::load(block + d * kBlock + j * kLanes);
        for (size_t q = 0; q < Queries; ++q) {
          const Floats x = Halves::broadcast(query[q * queryStride + d]);
          for (size_t j = 0; j < kVectors; ++j) sums[q][j] = Halves::multiplyAdd(x, key[j], sums[q][j]);
        }
      }
      for (size_t q = 0; q < Queries; ++q) {
        // The last block may be padded. With 20 rows and 8 lanes, the block at 16 stores its first
        // vector with 4 rows left and skips the second, which would start at 24. The queries'
        // scores are packed `rows` apart, so padding written here would land in the next query's.
        for (size_t j = 0; j < kVectors && t + j * kLanes < rows; ++j) {
          const size_t first = t + j * kLanes;
          Halves::storeFirst(scores + q * rows + first,
                             Halves::multiply(sums[q][j], Halves::broadcast(scale)), rows - first);
        }
      }
    }
  }

  // out[q] = the sum over rows of weights[q][t] * value t; values are rows
  // of kHeadWidth, summed kValueVectors vectors of columns at a time.
  template <size_t Queries>
  static void weighValues(const uint16_t* values, size_t rows, const float* weights, float* out,
                          size_t outStride) {
    constexpr size_t kVectors = Halves::kValueVectors;
    // There is no tail: kVectors * kLanes has to divide kHeadWidth, or the last pass would read
    // into the next row and write past the head's columns.
    for (size_t c = 0; c < kHeadWidth; c += kVectors * kLanes) {
      Floats sums[Queries][kVectors] = {};
      // The sums stay in vectors over all the rows and are stored once at the end, overwriting
      // `out`; with no rows they are zero.
      for (size_t t = 0; t < rows; ++t) {
        Floats value[kVectors];
        for (size_t j = 0; j < kVectors; ++j) {
          value[j] = Halves::load(values + t * kHeadWidth + c + j * kLanes);
        }
        for (size_t q = 0; q < Queries; ++q) {
          const Floats weight = Halves::broadcast(weights[q * rows + t]);
          for (size_t j = 0; j < kVectors; ++j) {
            sums[q][j] = Halves::multiplyAdd(weight, value[j], sums[q][j]);
          }
        }
      }
      for (size_t q = 0; q < Queries; ++q) {
        for (size_t j = 0; j < kVectors; ++j) {
          Halves::store(out + q * outStride + c + j * kLanes, sums[q][j]);
        }
      }
    }
  }

  // Scores, then softmax in place, then the weighted sum: `scores` carries the weights from one
  // step to the next. The scale is 1 / sqrt(64) = 0.125.
  template <size_t Queries>
  static void attendHalf(const uint16_t* keys, const uint16_t* values, size_t rows,
                         const float* query, size_t queryStride, float* out, size_t outStride,
                         float* scores) {
    const float scale = 1.0f / __builtin_sqrtf(static_cast<float>(kHeadWidth));
    scoreKeys<Queries>(keys, rows, query, queryStride, scale, scores);
    // Each query's softmax covers exactly `rows` scores, so the padding keys of the last block
    // take no share of the weights.
    for (size_t q = 0; q < Queries; ++q) {
      VectorLoops<platform::InstructionSet::BREVANE_SET>::softmax(scores + q * rows, rows);
    }
    weighValues<Queries>(values, rows, scores, out, outStride);
  }

  // Whole vectors only: a count that is not a multiple of kLanes would read and write past both
  // arrays.
  static void toHalf(const float* x, size_t count, uint16_t* half) {
    for (size_t i = 0; i < count; i += kLanes) Halves::toHalves(x + i, half + i);
  }

  // Heads and groups of queries run one after another over the same `scores`, each overwriting the
  // last; threads that split the heads therefore need scores of their own.
  static void attendHeads(const uint16_t* keys, const uint16_t* values, size_t rows,
                          const float* query, size_t queryStride, size_t queries, size_t firstHead,
                          size_t endHead, float* out, size_t outStride, float* scores) {
    // Entry n - 1 serves n queries. The list must grow with kQueriesAtOnce, as entries left out
    // would be null.
    static constexpr decltype(&attendHalf<1>) kernels[kQueriesAtOnce] = {
        attendHalf<1>, attendHalf<2>, attendHalf<3>, attendHalf<4>, attendHalf<5>};
    // Keys are padded to whole blocks but values are not, so their heads lie different distances
    // apart: 20 rows take 2 * 16 * 64 = 2048 key values a head and 20 * 64 = 1280 of the values.
    const size_t blocks = (rows + kBlock - 1) / kBlock;
    for (size_t h = firstHead; h < endHead; ++h) {
      const uint16_t* headKeys = keys + h * blocks * kBlock * kHeadWidth;
      const uint16_t* headValues = values + h * rows * kHeadWidth;
      for (size_t q = 0; q < queries; q += kQueriesAtOnce) {
        // Seven queries go as five and then two.
        const size_t n = lesser(kQueriesAtOnce, queries - q);
        kernels[n - 1](headKeys, headValues, rows, query + q * queryStride + h * kHeadWidth,
                       queryStride, out + q * outStride + h * kHeadWidth, outStride, scores);
      }
    }
  }
};

}  // namespace

template <platform::InstructionSet Set>
bool HalfAttention<Set>::available() {
  return platform::VectorOps<Set>::kKernels;
}

template <platform::InstructionSet Set>
void HalfAttention<Set>::toHalf(const float* x, size_t count, uint16_t* half) {
  using Ops = platform::VectorOps<Set>;
  // The branch not taken is never instantiated, so a set without kernels need not define Halves.
  if constexpr (Ops::kKernels) {
    Kernels<typename Ops::Halves>::toHalf(x, count, half);
  } else {
    __builtin_trap();
  }
}

template <platform::InstructionSet Set>
void HalfAttention<Set>::attendHeads(const uint16_t* keys, const uint16_t* values, size_t rows,
                                     const float* query, size_t queryStride, size_t queries,
                                     size_t firstHead, size_t endHead, float* out,
                                     size_t outStride, float* scores) {
  using Ops = platform::VectorOps<Set>;
  if constexpr (Ops::kKernels) {
    Kernels<typename Ops::Halves>::attendHeads(keys, values, rows, query, queryStride, queries,
                                               firstHead, endHead, out, outStride, scores);
  } else {
    __builtin_trap();
  }
}

// Emits the members for the one set this build of the code is for.
template struct HalfAttention<platform::InstructionSet::BREVANE_SET>;

}  // namespace brevane::engine::compute
