#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace brevane::testing {

// Checks that `out` is exactly one line holding an object with the members
// success, text and message, in that order, and returns it.
inline nlohmann::ordered_json parseOneLine(const std::string& out) {
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "not exactly one line: " << out;
  nlohmann::ordered_json line = nlohmann::ordered_json::parse(out, nullptr, false);
  EXPECT_TRUE(line.is_object()) << out;
  if (!line.is_object()) return line;
  std::vector<std::string> keys;
  for (const auto& item : line.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "text", "message"}));
  EXPECT_TRUE(line["success"].is_boolean());
  EXPECT_TRUE(line["text"].is_string());
  EXPECT_TRUE(line["message"].is_string());
  return line;
}

}  // namespace brevane::testing
