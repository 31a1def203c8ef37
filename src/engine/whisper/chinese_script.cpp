#include "engine/whisper/chinese_script.hpp"

#include <opencc/opencc.h>

namespace brevane::engine::whisper {

std::unique_ptr<ChineseScript> ChineseScript::open(const std::string& conversion) {
  opencc_t converter = opencc_open(conversion.c_str());
  if (converter == reinterpret_cast<opencc_t>(-1)) return nullptr;
  return std::unique_ptr<ChineseScript>(new ChineseScript(converter));
}

ChineseScript::~ChineseScript() { opencc_close(converter_); }

std::string ChineseScript::convert(const std::string& text) const {
  char* converted = opencc_convert_utf8(converter_, text.data(), text.size());
  if (!converted) return text;
  std::string result(converted);
  opencc_convert_utf8_free(converted);
  return result;
}

}  // namespace brevane::engine::whisper
