#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace brevane::engine::whisper {

// Writes Chinese text as a Chinese reader expects it: in one script,
// simplified or traditional, with OpenCC's phrase and character tables (the
// model writes either), and with full-width punctuation.
class ChineseScript {
 public:
  // `conversion` names an OpenCC configuration, such as "t2s.json"
  // (to simplified) or "s2tw.json" (to traditional as written in Taiwan).
  // Null if it cannot be loaded.
  static std::unique_ptr<ChineseScript> open(const std::string& conversion);
  ~ChineseScript();

  std::string convert(const std::string& text) const;

 private:
  explicit ChineseScript(void* converter) : converter_(converter) {}
  void* converter_;
};

// `text` with the ASCII marks , . ? ! : ; and "..." written full-width
// (，。？！：；……) and without blanks around them, where the text holds
// Chinese characters. A mark between Latin letters or digits stays as it is
// ("3.5", "1,000", "12:30", "Hello, world"); so does text without Chinese.
std::string withChinesePunctuation(std::string_view text);

}  // namespace brevane::engine::whisper
