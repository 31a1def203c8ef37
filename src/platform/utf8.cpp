/*
 * Decodes and checks UTF-8 by one rule: nextCodePoint reads one code point, or steps over a single
 * byte where the sequence is ill-formed. Callers that walk a whole text tell a failure from a
 * genuine U+FFFD by how far the index moved, since the returned value is the same. The functions
 * that look at a text's end step back over continuation bytes first.
 */
#include "platform/utf8.hpp"

namespace brevane::platform {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

// `i` must be below text.size(), as the lead byte is read unchecked.
char32_t nextCodePoint(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  char32_t cp;
  char32_t minimum;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // `minimum` is the smallest value that needs this length. For C3 A9, cp starts as 3 and
    // becomes (3 << 6) | 0x29 = 0xE9.
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    // A stray continuation byte, or a lead of 0xF8 and above.
    ++i;
    return kReplacement;
  }
  if (i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms, such as C0 80, which decodes to 0 where two bytes need at least 0x80,
  // as well as surrogates and values past Unicode's end.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

char32_t lastCodePoint(std::string_view text) {
  if (text.empty()) return kReplacement;
  size_t start = text.size() - 1;  // back over up to three continuation bytes
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const char32_t c = nextCodePoint(text, start);
  // Stopping short of the end means the last bytes belong to no character: for 61 80 the decoder
  // reads "a" and halts at 1 of 2.
  return start == text.size() ? c : kReplacement;
}

std::string wellFormedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    if (nextCodePoint(text, i) == kReplacement && i - start == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

std::string_view withoutCutCharacter(std::string_view text) {
  size_t start = text.size();  // back over up to three continuation bytes
  while (start > 0 && text.size() - start < 3 &&
         (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return text;
  const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  const size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // For E4 B8 the lead asks for 3 bytes and 2 are there, so both go. A length of 0, for ASCII or a
  // byte that is no lead, leaves the text whole.
  return length > text.size() - (start - 1) ? text.substr(0, start - 1) : text;
}

bool isCjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) ||    // CJK punctuation, kana
         (c >= 0x3400 && c <= 0x4DBF) ||    // ideographs, extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||    // unified ideographs
         (c >= 0xF900 && c <= 0xFAFF) ||    // compatibility ideographs
         (c >= 0xFF00 && c <= 0xFFEF) ||    // full-width forms
         (c >= 0x20000 && c <= 0x3FFFF);    // supplementary ideographs
}

std::optional<std::string> utf8TextFromBytes(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t start = i;
    // An ill-formed sequence yields U+FFFD after one byte; U+FFFD spelled out takes three.
    if (nextCodePoint(bytes, i) == kReplacement && i - start == 1) return std::nullopt;
  }
  return std::string(bytes);
}

}  // namespace brevane::platform
