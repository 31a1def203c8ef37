#pragma once

#include <memory>
#include <string>

namespace brevane::engine::whisper {

// Writes Chinese text in one script, simplified or traditional, with
// OpenCC's phrase and character tables: the model writes either.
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

}  // namespace brevane::engine::whisper
