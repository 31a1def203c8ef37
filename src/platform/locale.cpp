/*
 * Folds identifiers byte by byte; only A-Z and '_' change, so the process's C locale has no
 * influence on keys.
 */
#include "platform/locale.hpp"

#include <utility>

namespace brevane::platform {

std::string Locale::key() const {
  std::string folded = identifier;
  for (char& c : folded) {
    if (c == '_') c = '-';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

Locale localeFromIdentifier(std::string identifier) {
  return Locale{std::move(identifier)};
}

}  // namespace brevane::platform
