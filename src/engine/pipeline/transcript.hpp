#pragma once

#include <string>
#include <string_view>

namespace brevane::engine {

// Seconds without speech between two stretches of text: a pause from
// kPause on, a long one from kLongPause on.
constexpr double kPause = 0.3;
constexpr double kLongPause = 1.5;

// What a transcript writes where text that does not end in a mark of its
// own meets the text after a pause: Chinese, a comma after a pause and a
// full stop after a long one; other languages, nothing but the blank
// between any words.
struct SentenceMarks {
  std::string afterPause, afterLongPause;
};
const SentenceMarks& chineseMarks();

// Appends `words` (blank-separated, as a recognizer gives them) to `transcript`,
// one blank between words, except between two Chinese or Japanese words,
// which are written together as those languages are, and after a
// full-width mark; after the mark `marks` has for a pause of `pause`
// seconds before them.
void appendWords(std::string& transcript, std::string_view words, const SentenceMarks& marks = {},
                 double pause = 0);

}  // namespace brevane::engine
