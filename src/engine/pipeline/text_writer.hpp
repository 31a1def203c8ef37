#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brevane::engine {

// Words a recognizer hands back, blank-separated, with the seconds without
// speech before them where they were measured (between two stretches of
// text in an utterance; before its first, the segmenter's pause before the
// utterance).
struct TextPiece {
  std::string words;
  double pauseBefore = 0;
};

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

// Writes a transcript from the pieces of text of its utterances, in order:
// one blank between words, except between two Chinese or Japanese words,
// which are written together as those languages are, and after a
// full-width mark; a piece after a pause follows the mark `marks` has for
// it, unless either side has one of its own. A script's writer (Chinese)
// finishes each utterance's text its own way too.
class TextWriter {
 public:
  explicit TextWriter(SentenceMarks marks = {}) : marks_(std::move(marks)) {}
  virtual ~TextWriter() = default;

  std::string write(const std::vector<std::vector<TextPiece>>& utterances) const;

 protected:
  // An utterance's text, its pieces joined, as the transcript writes it.
  virtual std::string finished(std::string text) const { return text; }

 private:
  // Appends `words` after a pause of `pause` seconds.
  void append(std::string& transcript, const std::string& words, double pause) const;

  SentenceMarks marks_;
};

}  // namespace brevane::engine
