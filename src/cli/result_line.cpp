/*
 * Builds the JSON record from a result's accessors, checks that it is UTF-8 text and only then
 * writes it, so a failed conversion prints nothing.
 */
#include "cli/result_line.hpp"

#include <optional>
#include <string>

#include "platform/json_encoder.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace brevane {

void printResult(const RecognitionResult& result) {
  platform::JsonEncoder encoder;
  encoder.encode("success", result.success());
  encoder.encode("text", result.text());
  encoder.encode("message", result.message());
  // The fields must be encoded before the bytes are taken.
  const std::optional<std::string> bytes = encoder.bytes();
  if (!bytes) return;
  const std::optional<std::string> text = platform::utf8TextFromBytes(*bytes);
  if (!text) return;
  platform::writeStandardOutput(*text, "\n");
}

}  // namespace brevane
