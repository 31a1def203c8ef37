/*
 * Puts Chinese text into one script and gives it full-width punctuation. convert() makes the bytes
 * well-formed, passes them through OpenCC and then through withChinesePunctuation(), which goes
 * over the text once, copying bytes or swapping marks.
 */
#include "engine/whisper/chinese_script.hpp"

#include <opencc/opencc.h>

#include <algorithm>

#include "platform/utf8.hpp"

namespace brevane::engine::whisper {

namespace {

const char* fullWidth(char mark) {
  switch (mark) {
    case ',': return "，";
    case '.': return "。";
    case '?': return "？";
    case '!': return "！";
    case ':': return "：";
    case ';': return "；";
    default: return nullptr;
  }
}

bool isLatinOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool holdsChinese(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (platform::isCjk(platform::nextCodePoint(text, i))) return true;
  }
  return false;
}

}  // namespace

const SentenceMarks& chineseMarks() {
  static const SentenceMarks marks{"，", "。"};
  return marks;
}

std::unique_ptr<ChineseScript> ChineseScript::open(const std::string& conversion) {
  opencc_t converter = opencc_open(conversion.c_str());
  if (converter == reinterpret_cast<opencc_t>(-1)) return nullptr;
  return std::unique_ptr<ChineseScript>(new ChineseScript(converter));
}

ChineseScript::~ChineseScript() { opencc_close(converter_); }

// OpenCC fails on a stray byte, and reads past a character cut short:
// the model's bytes are made well-formed first.
std::string ChineseScript::convert(const std::string& written) const {
  const std::string text = platform::wellFormedText(written);
  char* converted = opencc_convert_utf8(converter_, text.data(), text.size());
  // Text that OpenCC fails on keeps the script it came in, and still gets its punctuation.
  if (!converted) return withChinesePunctuation(text);
  std::string result(converted);
  opencc_convert_utf8_free(converted);
  return withChinesePunctuation(result);
}

std::string withChinesePunctuation(std::string_view text) {
  if (!holdsChinese(text)) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char* wide = fullWidth(text[i]);
    const bool ellipsis = text.substr(i, 3) == "...";
    // A run of three or more dots is taken whole, so "....." gives one ellipsis; min() turns npos
    // into the end of the text.
    const size_t end = ellipsis ? std::min(text.size(), text.find_first_not_of('.', i)) : i + 1;
    const size_t next = std::min(text.size(), text.find_first_not_of(' ', end));
    const size_t last = out.find_last_not_of(' ');
    // Blanks on either side are looked past: in "Hello, world" the comma has o and w as neighbours
    // and stays.
    const bool betweenLatin = last != std::string::npos && isLatinOrDigit(out[last]) &&
                              next < text.size() && isLatinOrDigit(text[next]);
    // Bytes of a multi-byte character are 0x80 or above and match no mark, so copying byte by byte
    // keeps characters whole.
    if (!wide || betweenLatin) {
      out += text.substr(i, end - i);
      i = end;
      continue;
    }
    // Blanks before the mark are already in `out` and are taken back here; those after it are
    // skipped by going on at `next`.
    out.erase(last == std::string::npos ? 0 : last + 1);
    out += ellipsis ? "……" : wide;
    i = next;
  }
  return out;
}

}  // namespace brevane::engine::whisper
