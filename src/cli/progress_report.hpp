#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/progress_line.hpp"

namespace brevane {

// Tells a person at a terminal how far the recognition of a long recording
// has got: the share done and the time taken, on standard error's progress
// line. Nothing is shown when standard error is not a terminal, nor for a
// recording under 30 s.
class ProgressReport {
 public:
  ProgressReport();

  // `done` of `total` seconds of audio recognized (`total` 0 when unknown);
  // from any thread, until end().
  void update(double done, double total);
  // Erases the line; later updates show nothing.
  void end();

 private:
  std::mutex mutex_;
  std::unique_ptr<platform::ProgressLine> line_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace brevane
