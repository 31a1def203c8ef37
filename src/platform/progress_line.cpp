#include "platform/progress_line.hpp"

#include <unistd.h>

#include <cerrno>

namespace brevane::platform {

namespace {
// Back to the start of the line, and clear it to its end.
constexpr const char* kClearLine = "\r\033[K";
}  // namespace

std::unique_ptr<ProgressLine> ProgressLine::onTerminal() {
  if (!::isatty(STDERR_FILENO)) return nullptr;
  return std::unique_ptr<ProgressLine>(new ProgressLine);
}

ProgressLine::~ProgressLine() {
  if (shown_) write(kClearLine);
}

void ProgressLine::show(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  write(kClearLine + text);
  shown_ = true;
}

void ProgressLine::write(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace brevane::platform
