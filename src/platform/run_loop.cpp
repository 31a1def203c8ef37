/*
 * Serves posted closures in order on the thread inside run(), with one mutex guarding the queue
 * and both flags.
 */
#include "platform/run_loop.hpp"

#include <utility>

namespace brevane::platform {

void RunLoop::post(std::function<void()> closure) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(closure));
  wake_.notify_one();
}

void RunLoop::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  running_ = true;
  stopRequested_ = false;
  for (;;) {
    wake_.wait(lock, [this] { return stopRequested_ || !queue_.empty(); });
    // Stopping wins over waiting closures, which stay queued for the next run().
    if (stopRequested_) break;
    std::function<void()> closure = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked while the closure runs, so it can itself call post() or stop() without deadlock.
    lock.unlock();
    closure();
    closure = nullptr;  // release what it holds before taking the lock again
    lock.lock();
  }
  running_ = false;
  stopRequested_ = false;
}

void RunLoop::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) return;
  stopRequested_ = true;
  wake_.notify_one();
}

RunLoop& mainRunLoop() {
  static RunLoop* loop = new RunLoop;
  return *loop;
}

}  // namespace brevane::platform
