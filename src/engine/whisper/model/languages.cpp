/*
 * Maps a locale to the language code a Whisper model uses and, for Chinese, to the OpenCC
 * configuration its text needs. The locale key is split into subtags and checked for form, then
 * its language is put through the aliases and looked up among the languages the model has. A
 * failed check or lookup gives no choice at all.
 */
#include "engine/whisper/model/languages.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace brevane::engine::whisper {

namespace {

// In the order of the language tokens, which follows the start token.
constexpr std::array<std::string_view, 100> kLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar",  "sv",
    "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta",  "no",
    "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn",  "sr",
    "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq",  "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd",  "gu",
    "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo",  "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// Locale language subtags the model knows by another name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAliases = {{
    {"iw", "he"}, {"jv", "jw"}, {"nb", "no"}, {"fil", "tl"}, {"cmn", "zh"}, {"in", "id"}}};

// Gives at least one part, and an empty one for an empty key or a doubled hyphen, which
// wellFormed() then refuses.
std::vector<std::string> subtags(const std::string& key) {
  std::vector<std::string> parts(1);
  for (char c : key) {
    if (c == '-') parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

// Upper-case letters and underscores fail here, so the key must come in lower case with hyphens.
bool wellFormed(const std::vector<std::string>& parts) {
  const auto alphanumeric = [](const std::string& part) {
    return !part.empty() && part.size() <= 8 && std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
  };
  const std::string& language = parts.front();
  return language.size() >= 2 && language.size() <= 3 &&
         std::all_of(language.begin(), language.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         std::all_of(parts.begin() + 1, parts.end(), alphanumeric);
}

std::string chineseConversion(const std::vector<std::string>& parts) {
  const auto has = [&](std::string_view subtag) {
    return std::find(parts.begin() + 1, parts.end(), subtag) != parts.end();
  };
  // The region is tested before the script, so "zh-hant-hk" gets the Hong Kong form rather than
  // the general traditional one.
  if (has("tw")) return "s2tw.json";
  if (has("hk") || has("mo")) return "s2hk.json";
  if (has("hant")) return "s2t.json";
  return "t2s.json";
}

}  // namespace

std::optional<LanguageChoice> languageOf(const platform::Locale& locale, size_t languageCount) {
  const std::vector<std::string> parts = subtags(locale.key());
  if (!wellFormed(parts)) return std::nullopt;
  // Points into `parts` or the alias table, so the result takes a copy.
  std::string_view code = parts.front();
  for (const auto& [alias, name] : kAliases) {
    if (code == alias) code = name;
  }
  // With a `languageCount` of 99 the hundredth entry, "yue", is not found; the table's own size
  // caps a larger count.
  const size_t known = std::min(languageCount, kLanguages.size());
  if (std::find(kLanguages.begin(), kLanguages.begin() + static_cast<long>(known), code) ==
      kLanguages.begin() + static_cast<long>(known)) {
    return std::nullopt;
  }
  return LanguageChoice{std::string(code), code == "zh" ? chineseConversion(parts) : ""};
}

}  // namespace brevane::engine::whisper
