/*
 * Joins recognized words onto a running transcript, deciding at each seam what goes between.
 * appendWords first settles the mark from how the transcript ends and how long the pause was, then
 * takes the words one by one, choosing each blank by the characters on both sides. With
 * chineseMarks and a pause of 0.5, 你好 followed by 世界 ok becomes 你好，世界 ok.
 */
#include "engine/pipeline/transcript.hpp"

#include "platform/utf8.hpp"

namespace brevane::engine {

namespace {

char32_t firstCodePoint(std::string_view word) {
  size_t i = 0;
  return platform::nextCodePoint(word, i);
}

// Whether text ending in `c` ends in a mark of its own.
bool isMark(char32_t c) {
  for (char32_t mark : U".,?!;:\u2026\u3001\u3002\uFF0C\uFF1F\uFF01\uFF1B\uFF1A") {
    if (c == mark) return true;
  }
  return false;
}

// The mark `marks` has for a pause of `pause` seconds after `transcript`.
const std::string& markAfter(const std::string& transcript, const SentenceMarks& marks,
                             double pause) {
  static const std::string none;
  if (transcript.empty() || pause < kPause || isMark(platform::lastCodePoint(transcript))) {
    return none;
  }
  return pause >= kLongPause ? marks.afterLongPause : marks.afterPause;
}

}  // namespace

const SentenceMarks& chineseMarks() {
  static const SentenceMarks marks{"，", "。"};
  return marks;
}

void appendWords(std::string& transcript, std::string_view words, const SentenceMarks& marks,
                 double pause) {
  // Refers into marks or to a static empty string, not into the transcript, so it stays valid
  // while the transcript grows.
  const std::string& mark = markAfter(transcript, marks, pause);
  bool first = true;
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && words[i] == ' ') ++i;
    const size_t end = words.find(' ', i);
    const std::string_view word = words.substr(i, end == std::string_view::npos ? end : end - i);
    i = end == std::string_view::npos ? words.size() : end;
    if (word.empty()) continue;
    // Waits for a real word, so input of nothing but blanks leaves the transcript unchanged,
    // without a stray mark.
    if (first) transcript += mark, first = false;
    // Full-width marks carry their own room.
    const char32_t last = transcript.empty() ? 0 : platform::lastCodePoint(transcript);
    // An ASCII mark still gets its blank: "Hi," and "there" give "Hi, there".
    if (!transcript.empty() && !(platform::isCjk(last) && platform::isCjk(firstCodePoint(word))) &&
        !(isMark(last) && last > 0x7F)) {
      transcript += ' ';
    }
    transcript += word;
  }
}

}  // namespace brevane::engine
