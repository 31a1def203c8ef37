#include "engine/compute/spare_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brevane::engine::compute {
namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

// The ranges `threads` runs a job of 100 in, sorted, and on how many threads.
std::pair<Ranges, size_t> rangesOf(ComputeThreads& threads) {
  std::mutex mutex;
  Ranges ranges;
  std::vector<std::thread::id> callers;
  threads.run(100, [&](size_t begin, size_t end) {
    std::lock_guard<std::mutex> lock(mutex);
    ranges.emplace_back(begin, end);
    if (std::find(callers.begin(), callers.end(), std::this_thread::get_id()) == callers.end()) {
      callers.push_back(std::this_thread::get_id());
    }
  }, 4);
  std::sort(ranges.begin(), ranges.end());
  return {ranges, callers.size()};
}

// A worker's products go on two threads only while the other lends its
// core, in the ranges they take on two threads of their own, so the
// numbers are the same either way; and on one once the core is taken back.
TEST(SpareCoreTest, ProductsTakeALentCoreInTheSameRanges) {
  auto spare = std::make_shared<SpareCore>();
  ComputeThreads borrower(spare), two(2);
  const Ranges own = rangesOf(two).first;

  const auto [alone, aloneThreads] = rangesOf(borrower);
  EXPECT_EQ(alone, own);
  EXPECT_EQ(aloneThreads, 1u);
  {
    const SpareCore::Lending lending(spare.get());
    const auto [lent, lentThreads] = rangesOf(borrower);
    EXPECT_EQ(lent, own);
    EXPECT_EQ(lentThreads, 2u);
  }
  EXPECT_EQ(rangesOf(borrower).second, 1u);
  const SpareCore::Lending none(nullptr);  // nothing to lend to: nothing happens
}

// Both workers of a pair may compute while the core is lent (the lender
// finishing its wait): one takes the helper, the other computes alone,
// and both get all of their work done.
TEST(SpareCoreTest, TwoBorrowersAtOnceEachGetTheirWorkDone) {
  auto spare = std::make_shared<SpareCore>();
  const SpareCore::Lending lending(spare.get());
  std::vector<int> first(1000), second(1000);
  const auto fill = [&spare](std::vector<int>& out) {
    ComputeThreads threads(spare);
    for (int round = 0; round < 200; ++round) {
      threads.run(out.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) ++out[i];
      });
    }
  };
  std::thread other(fill, std::ref(second));
  fill(first);
  other.join();
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](int n) { return n == 200; }));
  EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](int n) { return n == 200; }));
}

}  // namespace
}  // namespace brevane::engine::compute
