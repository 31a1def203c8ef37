#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/locale.hpp"

namespace brevane::engine::whisper {

// Vocabularies this large are multilingual: a language token follows the
// start token. Smaller ones are English only and go straight to the text.
constexpr size_t kMultilingualVocabulary = 51865;

// What a Whisper model is asked for a locale.
struct LanguageChoice {
  std::string code;        // the model's name for the language: "zh", "en", ...
  std::string conversion;  // the OpenCC conversion its Chinese text needs, or ""
};

// The language of `locale` ("zh-TW" is Chinese, "en-GB" English) among the
// first `languageCount` languages a multilingual model knows, in the order
// of its language tokens; nothing when the model does not know it or the
// identifier is not a locale. Chinese is written in simplified characters,
// in traditional ones for Taiwan, Hong Kong, Macao and the Hant script.
std::optional<LanguageChoice> languageOf(const platform::Locale& locale, size_t languageCount);

}  // namespace brevane::engine::whisper
