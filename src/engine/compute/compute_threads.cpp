#include "engine/compute/compute_threads.hpp"

#include <immintrin.h>

#include <chrono>
#include <exception>
#include <utility>

#include "engine/compute/spare_core.hpp"

namespace brevane::engine::compute {

namespace {

// How long a thread waits awake before it sleeps: a sleeping thread takes
// tens of microseconds to wake (more in a virtual machine), as long as a
// decoding step's smaller products take, and a step's products come closer
// together than this.
constexpr std::chrono::microseconds kAwake{200};

// Waits awake, for kAwake at most, until `done` holds.
template <typename Done>
void waitAwake(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + kAwake;
  while (!done() && std::chrono::steady_clock::now() < until) _mm_pause();
}

}  // namespace

ComputeThreads::ComputeThreads(int count) {
  if (count > 1) helper_ = std::thread([this] { serve(); });
}

ComputeThreads::ComputeThreads(std::shared_ptr<SpareCore> spare) : spare_(std::move(spare)) {}

ComputeThreads::~ComputeThreads() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

void ComputeThreads::run(size_t total, const std::function<void(size_t, size_t)>& part,
                         size_t grain) {
  if (total <= grain) {
    if (total > 0) part(0, total);
    return;
  }
  const size_t half = (total / grain + 1) / 2 * grain;
  if (!helper_.joinable()) {
    if (spare_ && spare_->run(total, part, grain)) return;
    // The same parts as two threads compute, so the numbers are the same.
    part(0, half);
    part(half, total);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &part;
    jobBegin_ = half, jobEnd_ = total;
    busy_ = true;
  }
  changed_.notify_all();
  // The helper reads `part` until it is done: whatever the caller's half
  // throws waits for that, and the caller's failure is told before the
  // helper's.
  std::exception_ptr failure;
  try {
    part(0, half);
  } catch (...) {
    failure = std::current_exception();
  }
  waitAwake([this] { return !busy_; });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
  const std::exception_ptr helperFailure = std::exchange(helperFailure_, nullptr);
  if (failure) std::rethrow_exception(failure);
  if (helperFailure) std::rethrow_exception(helperFailure);
}

void ComputeThreads::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lock.unlock();
    waitAwake([this] { return busy_.load(); });
    lock.lock();
    changed_.wait(lock, [this] { return busy_ || quit_; });
    if (quit_) return;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*job_)(jobBegin_, jobEnd_);
    } catch (...) {
      failure = std::current_exception();  // the caller of run() rethrows it
    }
    lock.lock();
    helperFailure_ = failure;
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace brevane::engine::compute
