/*
 * Turns reports of seconds done into a throttled terminal line. One mutex covers the line and the
 * time it was last shown, so update and end may come from different threads; once end has dropped
 * the line, update returns early.
 */
#include "cli/progress_report.hpp"

#include <algorithm>
#include <cstdio>

namespace brevane {

namespace {

constexpr double kLongRecording = 30;  // seconds
constexpr auto kInterval = std::chrono::milliseconds(250);

std::string clock(double seconds) {
  // Fractions are cut off and minutes are not folded into hours: 125.9 gives 2:05 and 3725 gives
  // 62:05.
  const int whole = static_cast<int>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

}  // namespace

ProgressReport::ProgressReport() : line_(platform::ProgressLine::onTerminal()) {}

void ProgressReport::update(double done, double total) {
  using namespace std::chrono;
  std::lock_guard<std::mutex> lock(mutex_);
  // Taking the larger of the two lets a recording of unknown length (total 0) appear once 30 s of
  // it are done.
  if (!line_ || std::max(done, total) < kLongRecording) return;
  const auto now = steady_clock::now();
  if (shown_ && now - lastShown_ < kInterval && done < total) return;
  shown_ = true, lastShown_ = now;
  const std::string elapsed = clock(duration<double>(now - start_).count());
  char percent[16];
  std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(std::min(done / total, 1.0) * 100));
  line_->show(total > 0 ? "正在识别 " + std::string(percent) + "，已用 " + elapsed
                        : "正在识别，已识别 " + clock(done) + "，已用 " + elapsed);
}

void ProgressReport::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  line_.reset();
}

}  // namespace brevane
