/*
 * Gathers members in an ordered object and serializes it on request. Encoding a key again replaces
 * its value in its first place; bytes() leaves the object unchanged.
 */
#include "platform/json_encoder.hpp"

#include <exception>

namespace brevane::platform {

void JsonEncoder::encode(std::string_view key, bool value) {
  object_[std::string(key)] = value;
}

void JsonEncoder::encode(std::string_view key, std::string_view value) {
  object_[std::string(key)] = std::string(value);
}

std::optional<std::string> JsonEncoder::bytes() const {
  try {
    return object_.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace brevane::platform
