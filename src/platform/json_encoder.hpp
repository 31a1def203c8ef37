#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevane::platform {

// Encodes one JSON object, members in the order they are handed over, as
// compact UTF-8 text without line breaks. Bytes of a string that are not
// valid UTF-8 are written as U+FFFD, so every object can be encoded.
class JsonEncoder {
 public:
  void encode(std::string_view key, bool value);
  void encode(std::string_view key, std::string_view value);

  // The encoded object, or nothing when the encoder failed.
  std::optional<std::string> bytes() const;

 private:
  nlohmann::ordered_json object_ = nlohmann::ordered_json::object();
};

}  // namespace brevane::platform
