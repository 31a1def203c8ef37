#pragma once

#include <string>
#include <utility>

namespace brevane {

// The outcome of one run: a transcript, or the reason there is none.
class RecognitionResult {
 public:
  RecognitionResult(bool success, std::string text, std::string message)
      : success_(success), text_(std::move(text)), message_(std::move(message)) {}

  bool success() const { return success_; }
  const std::string& text() const { return text_; }
  const std::string& message() const { return message_; }

 private:
  bool success_;
  std::string text_;
  std::string message_;
};

}  // namespace brevane
