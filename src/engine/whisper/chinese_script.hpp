#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/pipeline/text_writer.hpp"

namespace brevane::engine::whisper {

// What Chinese writes where text runs on after a pause: a comma, and a full
// stop after a long one.
const SentenceMarks& chineseMarks();

// Writes Chinese text as a Chinese reader expects it: in one script,
// simplified or traditional, with OpenCC's phrase and character tables (the
// model writes either), with full-width punctuation, and with
// chineseMarks() after pauses.
class ChineseScript : public TextWriter {
 public:
  // `conversion` names an OpenCC configuration, such as "t2s.json"
  // (to simplified) or "s2tw.json" (to traditional as written in Taiwan).
  // Null if it cannot be loaded.
  static std::unique_ptr<ChineseScript> open(const std::string& conversion);
  ~ChineseScript() override;

  // `written` in the script, with full-width punctuation.
  std::string convert(const std::string& written) const;

 protected:
  std::string finished(std::string text) const override { return convert(text); }

 private:
  explicit ChineseScript(void* converter) : TextWriter(chineseMarks()), converter_(converter) {}
  void* converter_;
};

// `text` with the ASCII marks , . ? ! : ; and "..." written full-width
// (，。？！：；……) and without blanks around them, where the text holds
// Chinese characters. A mark between Latin letters or digits stays as it is
// ("3.5", "1,000", "12:30", "Hello, world"); so does text without Chinese.
std::string withChinesePunctuation(std::string_view text);

}  // namespace brevane::engine::whisper
