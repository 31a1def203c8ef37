#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevane::platform {

// The bytes as text when they are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF); nothing otherwise.
std::optional<std::string> utf8TextFromBytes(std::string_view bytes);

// The code point that starts at `text[i]`, advancing `i` past it; an
// ill-formed sequence yields U+FFFD and advances one byte.
char32_t nextCodePoint(std::string_view text, size_t& i);

// The code point `text` ends with; U+FFFD when that is ill-formed or
// `text` is empty.
char32_t lastCodePoint(std::string_view text);

// `text` with U+FFFD in place of each ill-formed sequence, byte by byte as
// nextCodePoint reads them.
std::string wellFormedText(std::string_view text);

// `text` less the first bytes of a character it ends with, cut short.
std::string_view withoutCutCharacter(std::string_view text);

// Whether `c` is written as Chinese and Japanese are: ideographs, kana, and
// CJK and full-width punctuation.
bool isCjk(char32_t c);

}  // namespace brevane::platform
