#include "engine/compute/compute_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace brevane::engine::compute {
namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

// The ranges run() calls its part with, in order of their start, and how
// many threads they ran on.
std::pair<Ranges, size_t> rangesOf(ComputeThreads& threads, size_t total, size_t grain) {
  std::mutex mutex;
  Ranges ranges;
  std::vector<std::thread::id> callers;
  threads.run(total, [&](size_t begin, size_t end) {
    std::lock_guard<std::mutex> lock(mutex);
    ranges.emplace_back(begin, end);
    if (std::find(callers.begin(), callers.end(), std::this_thread::get_id()) == callers.end()) {
      callers.push_back(std::this_thread::get_id());
    }
  }, grain);
  std::sort(ranges.begin(), ranges.end());
  return {ranges, callers.size()};
}

TEST(ComputeThreadsTest, RangesCoverTheWorkOnGrainsAlikeForOneThreadOrTwo) {
  ComputeThreads one(1), two(2);
  const struct {
    size_t total, grain;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {7, 1}, {100, 16}, {17, 16}, {16, 16}, {1500, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " by " << c.grain);
    const auto [alone, aloneThreads] = rangesOf(one, c.total, c.grain);
    const auto [shared, sharedThreads] = rangesOf(two, c.total, c.grain);
    EXPECT_EQ(alone, shared);
    EXPECT_LE(aloneThreads, 1u);
    size_t next = 0;
    for (const auto& [begin, end] : alone) {
      EXPECT_EQ(begin, next);
      EXPECT_EQ(begin % c.grain, 0u);
      EXPECT_LE(begin, end);
      next = end;
    }
    EXPECT_EQ(next, c.total);
    // Two ranges of work each get a thread of their own.
    const auto nonEmpty = std::count_if(shared.begin(), shared.end(), [](auto r) { return r.first < r.second; });
    if (nonEmpty == 2 && two.count() == 2) {
      EXPECT_EQ(sharedThreads, 2u);
    }
  }
}

// Runs back to back, as a decoding step's products come, and far enough
// apart for the helper to sleep between them: each returns with all of its
// work done and seen by the caller (plain writes, which ThreadSanitizer
// checks are ordered before the caller's reads).
TEST(ComputeThreadsTest, EachRunReturnsWithAllItsWorkDone) {
  ComputeThreads threads(2);
  for (const auto gap : {std::chrono::milliseconds(0), std::chrono::milliseconds(2)}) {
    SCOPED_TRACE(testing::Message() << gap.count() << " ms apart");
    std::vector<int> done(64, -1);
    for (int round = 0; round < 200; ++round) {
      threads.run(done.size(), [&](size_t begin, size_t end) {
        std::fill(done.begin() + begin, done.begin() + end, round);
      });
      ASSERT_EQ(std::count(done.begin(), done.end(), round), 64) << round;
      std::this_thread::sleep_for(gap);
    }
  }
}

// A part that throws, on the caller's thread or the helper's, reaches the
// caller only once the other part has ended (it still reads the caller's
// state), and the threads serve the next run as before.
TEST(ComputeThreadsTest, WhatAPartThrowsReachesTheCallerOnceBothHaveEnded) {
  for (int count : {1, 2}) {
    ComputeThreads threads(count);
    for (size_t throwing : {size_t{0}, size_t{1}}) {
      SCOPED_TRACE(testing::Message() << count << " threads, part " << throwing << " throws");
      std::atomic<bool> otherEnded{false};
      const auto part = [&](size_t begin, size_t) {
        const size_t which = begin == 0 ? 0 : 1;
        if (which == throwing) throw std::runtime_error("part failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        otherEnded = true;
      };
      try {
        threads.run(2, part);
        ADD_FAILURE() << "nothing was thrown";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "part failed");
        // One thread stops at the first part's failure; two end both.
        if (count == 2 || throwing == 1) {
          EXPECT_TRUE(otherEnded.load());
        }
      }
      const auto [ranges, threadCount] = rangesOf(threads, 2, 1);
      EXPECT_EQ(ranges, (Ranges{{0, 1}, {1, 2}}));
    }
  }
}

// Both parts failing tell the caller's part's failure.
TEST(ComputeThreadsTest, OfTwoFailuresTheCallersIsThrown) {
  ComputeThreads threads(2);
  const auto part = [](size_t begin, size_t) {
    throw std::runtime_error(begin == 0 ? "caller" : "helper");
  };
  for (int round = 0; round < 2; ++round) {
    try {
      threads.run(2, part);
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "caller");
    }
  }
}

}  // namespace
}  // namespace brevane::engine::compute
