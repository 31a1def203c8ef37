#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace brevane::engine::compute {

class SpareCore;

// The threads one recognition computes on: the caller's, plus a helper when
// it has a core of its own. Splitting a product or a set of attention heads
// between the two halves their time; each part is computed exactly as it
// would be alone, so the numbers do not depend on the number of threads.
// Each thread stays awake a little while it waits for the other (see
// kAwake), as a decoding step's products follow each other closely.
class ComputeThreads {
 public:
  explicit ComputeThreads(int count);  // 1 or 2
  // One thread, and two wherever `spare` has a core lent.
  explicit ComputeThreads(std::shared_ptr<SpareCore> spare);
  ~ComputeThreads();
  ComputeThreads(const ComputeThreads&) = delete;
  ComputeThreads& operator=(const ComputeThreads&) = delete;

  int count() const { return helper_.joinable() ? 2 : 1; }

  // Calls part(begin, end) on two contiguous ranges that cover [0, total),
  // each on a thread of its own when there are two, and returns once both
  // have returned. Ranges start at multiples of `grain`; the ranges are the
  // same whatever the number of threads. What a part throws is thrown
  // here once both have ended (the caller's part's first).
  void run(size_t total, const std::function<void(size_t begin, size_t end)>& part,
           size_t grain = 1);

 private:
  void serve();

  std::shared_ptr<SpareCore> spare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void(size_t, size_t)>* job_ = nullptr;
  size_t jobBegin_ = 0, jobEnd_ = 0;
  std::exception_ptr helperFailure_;  // what the helper's part threw
  // The helper has a job; set and cleared under the mutex, read without it
  // while a thread waits awake.
  std::atomic<bool> busy_{false};
  bool quit_ = false;
  std::thread helper_;  // last: starts once the rest is set up
};

}  // namespace brevane::engine::compute
