/*
 * Joins decoded words onto a growing transcript, deciding at each seam from the characters on
 * either side whether a blank goes in.
 */
#include "engine/transcript.hpp"

#include "platform/utf8.hpp"

namespace brevane::engine {

namespace {

char32_t firstCodePoint(std::string_view word) {
  size_t i = 0;
  return platform::nextCodePoint(word, i);
}

}  // namespace

void appendWords(std::string& transcript, std::string_view words) {
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && words[i] == ' ') ++i;
    const size_t end = words.find(' ', i);
    const std::string_view word = words.substr(i, end == std::string_view::npos ? end : end - i);
    i = end == std::string_view::npos ? words.size() : end;
    if (word.empty()) continue;
    // Looks at the transcript itself, so the rule also holds between the last word of one call and
    // the first of the next.
    if (!transcript.empty() &&
        !(platform::isCjk(platform::lastCodePoint(transcript)) && platform::isCjk(firstCodePoint(word)))) {
      transcript += ' ';
    }
    transcript += word;
  }
}

}  // namespace brevane::engine
