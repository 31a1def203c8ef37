#pragma once

#include <string>

#include "platform/json_encoder.hpp"

namespace brevane {

// The outcome of one run: a transcript, or the reason there is none.
class RecognitionResult {
 public:
  RecognitionResult(bool success, std::string text, std::string message)
      : success_(success), text_(std::move(text)), message_(std::move(message)) {}

  bool success() const { return success_; }
  const std::string& text() const { return text_; }
  const std::string& message() const { return message_; }

  // Hands the record to `encoder` as one object: success, text, message.
  void encode(platform::JsonEncoder& encoder) const;

 private:
  bool success_;
  std::string text_;
  std::string message_;
};

// Writes `result` as one line of JSON on standard output. Reports nothing:
// a record that cannot be written leaves no line.
void printResult(const RecognitionResult& result);

}  // namespace brevane
