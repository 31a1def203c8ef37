/*
 * Encodes a result under fixed key names and prints it as a line. printResult goes from encoder to
 * bytes to UTF-8 text to standard output, and gives up silently at the first step that yields
 * nothing.
 */
#include "cli/recognition_result.hpp"

#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace brevane {

namespace {
enum class Key { success, text, message };

constexpr const char* name(Key key) {
  switch (key) {
    case Key::success: return "success";
    case Key::text: return "text";
    case Key::message: return "message";
  }
  // The switch covers each Key, so only a value outside the enumeration gets here.
  return "";
}
}  // namespace

void RecognitionResult::encode(platform::JsonEncoder& encoder) const {
  encoder.encode(name(Key::success), success_);
  encoder.encode(name(Key::text), text_);
  encoder.encode(name(Key::message), message_);
}

void printResult(const RecognitionResult& result) {
  platform::JsonEncoder encoder;
  result.encode(encoder);
  const std::optional<std::string> bytes = encoder.bytes();
  if (!bytes) return;
  const std::optional<std::string> text = platform::utf8TextFromBytes(*bytes);
  // Output starts only after both conversions succeed, so a failure leaves no partial line.
  if (!text) return;
  platform::writeStandardOutput(*text, "\n");
}

}  // namespace brevane
