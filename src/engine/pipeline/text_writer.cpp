#include "engine/pipeline/text_writer.hpp"

#include <string_view>

#include "platform/utf8.hpp"

namespace brevane::engine {

namespace {

char32_t firstCodePoint(std::string_view word) {
  size_t i = 0;
  return platform::nextCodePoint(word, i);
}

// Bytes of `c` in UTF-8.
size_t lengthOf(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

bool isOneOf(char32_t c, std::u32string_view marks) {
  return marks.find(c) != std::u32string_view::npos;
}

// Stops and commas, and the quotes and brackets that may close text after them.
constexpr std::u32string_view kMarks = U".,?!;:\u2026\u3001\u3002\uFF0C\uFF1F\uFF01\uFF1B\uFF1A";
constexpr std::u32string_view kClosers = U")]\"'\u2019\u201D\u300B\u300D\u300F\u3011\uFF09";

// Whether `text` ends in a mark of its own, maybe inside closing quotes or
// brackets ("。”").
bool endsInMark(std::string_view text) {
  while (!text.empty()) {
    const char32_t last = platform::lastCodePoint(text);
    if (isOneOf(last, kMarks)) return true;
    if (!isOneOf(last, kClosers)) return false;
    text.remove_suffix(lengthOf(last));
  }
  return false;
}

// The mark `marks` has for a pause of `pause` seconds between `transcript`
// and `word`: none where either side has one of its own.
const std::string& markAfter(const std::string& transcript, std::string_view word,
                             const SentenceMarks& marks, double pause) {
  static const std::string none;
  if (transcript.empty() || pause < kPause || endsInMark(transcript) ||
      isOneOf(firstCodePoint(word), kMarks)) {
    return none;
  }
  return pause >= kLongPause ? marks.afterLongPause : marks.afterPause;
}

}  // namespace

std::string TextWriter::write(const std::vector<std::vector<TextPiece>>& utterances) const {
  std::string transcript;
  for (const std::vector<TextPiece>& pieces : utterances) {
    if (pieces.empty()) continue;
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
      append(text, pieces[i].words, i == 0 ? 0 : pieces[i].pauseBefore);
    }
    append(transcript, finished(std::move(text)), pieces[0].pauseBefore);
  }
  return transcript;
}

void TextWriter::append(std::string& transcript, const std::string& text, double pause) const {
  const std::string_view words = text;
  bool first = true;
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && words[i] == ' ') ++i;
    const size_t end = words.find(' ', i);
    const std::string_view word = words.substr(i, end == std::string_view::npos ? end : end - i);
    i = end == std::string_view::npos ? words.size() : end;
    if (word.empty()) continue;
    if (first) transcript += markAfter(transcript, word, marks_, pause), first = false;
    // Full-width marks carry their own room, and Chinese text after a
    // closing quote wants none.
    const char32_t last = transcript.empty() ? 0 : platform::lastCodePoint(transcript);
    const bool wide = last > 0x7F, cjkAfter = platform::isCjk(firstCodePoint(word));
    if (!transcript.empty() && !(platform::isCjk(last) && cjkAfter) &&
        !(wide && isOneOf(last, kMarks)) && !(wide && isOneOf(last, kClosers) && cjkAfter)) {
      transcript += ' ';
    }
    transcript += word;
  }
}

}  // namespace brevane::engine
