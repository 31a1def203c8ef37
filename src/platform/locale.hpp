#pragma once

#include <string>

namespace brevane::platform {

// A language identifier such as "zh-CN" or "en_us". Any text makes a locale;
// whether a recognizer exists for it is the speech service's question.
struct Locale {
  std::string identifier;

  // The identifier folded so that letter case and '-' versus '_' do not
  // matter: "en_US", "EN-us" and "en-us" share the key "en-us".
  std::string key() const;
};

Locale localeFromIdentifier(std::string identifier);

}  // namespace brevane::platform
