#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace brevane::platform {

// One line on standard error telling a person at a terminal how far a long
// job has got, redrawn in place and erased when the job is done. Nothing is
// ever written when standard error is not a terminal.
class ProgressLine {
 public:
  // Null when standard error is not a terminal.
  static std::unique_ptr<ProgressLine> onTerminal();
  ~ProgressLine();  // erases the line

  // Replaces the line with `text`; from any thread.
  void show(const std::string& text);

 private:
  ProgressLine() = default;
  void write(const std::string& bytes);

  std::mutex mutex_;
  bool shown_ = false;
};

}  // namespace brevane::platform
