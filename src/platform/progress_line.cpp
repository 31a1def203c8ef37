#include "platform/progress_line.hpp"

#include <unistd.h>

#include "platform/file_descriptor.hpp"
#include "platform/process.hpp"

namespace brevane::platform {

namespace {
// Back to the start of the line, and clear it to its end.
constexpr const char* kClearLine = "\r\033[K";
}  // namespace

std::unique_ptr<ProgressLine> ProgressLine::onTerminal() {
  if (standardError() < 0 || !::isatty(standardError())) return nullptr;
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
  writeAll(standardError(), bytes.data(), bytes.size());
}

}  // namespace brevane::platform
