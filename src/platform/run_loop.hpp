#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace brevane::platform {

// A queue of closures served by one thread while it runs the loop.
// post() and stop() may be called from any thread.
class RunLoop {
 public:
  // Queues `closure` to run once, later, on the thread that runs the loop;
  // a closure posted before run() waits for it.
  void post(std::function<void()> closure);

  // Runs queued closures until stop() is called, with no time limit.
  void run();

  // Ends the run in progress once the closure being run returns. With no run
  // in progress it does nothing: a later run() is not cut short.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stopRequested_ = false;
};

// The main thread's loop, which is also the main queue. It lives for the whole
// process, so a thread that posts to it late never meets a destroyed loop.
RunLoop& mainRunLoop();

}  // namespace brevane::platform
