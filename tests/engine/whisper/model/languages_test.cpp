/*
 * Checks how languageOf turns a locale string and the number of languages a model has into a
 * language code and the name of a text conversion. One table holds locales that must be
 * recognised, another holds strings that must give nothing, and the last test varies the number of
 * languages.
 */
#include "engine/whisper/model/languages.hpp"

#include <gtest/gtest.h>

namespace brevane::engine::whisper {
namespace {

constexpr size_t kMultilingual = 99;  // the language tokens of Whisper base

TEST(LanguagesTest, ALocaleMapsToItsLanguageAndChineseToItsScript) {
  struct Case {
    const char* locale;
    const char* code;
    const char* conversion;
  };
  // Letter case and the separator do not matter (ZH_tw reads as zh-TW), a script subtag can choose
  // the conversion as a region does (zh-Hant), and cmn, iw and nb come out as zh, he and no.
  for (const Case& c : std::vector<Case>{
           {"zh-CN", "zh", "t2s.json"},
           {"zh_cn", "zh", "t2s.json"},
           {"zh", "zh", "t2s.json"},
           {"zh-SG", "zh", "t2s.json"},
           {"zh-Hans-CN", "zh", "t2s.json"},
           {"zh-TW", "zh", "s2tw.json"},
           {"ZH_tw", "zh", "s2tw.json"},
           {"zh-HK", "zh", "s2hk.json"},
           {"zh-MO", "zh", "s2hk.json"},
           {"zh-Hant", "zh", "s2t.json"},
           {"cmn-CN", "zh", "t2s.json"},
           {"en-US", "en", ""},
           {"en-GB", "en", ""},
           {"en", "en", ""},
           {"ja-JP", "ja", ""},
           {"fr-CA", "fr", ""},
           {"nb-NO", "no", ""},
           {"iw-IL", "he", ""},
           {"haw-US", "haw", ""},
       }) {
    SCOPED_TRACE(c.locale);
    const auto choice = languageOf(platform::Locale{c.locale}, kMultilingual);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->code, c.code);
    EXPECT_EQ(choice->conversion, c.conversion);
  }
}

TEST(LanguagesTest, WhatIsNotALocaleOrNotKnownIsNothing) {
  // yue-HK is well formed, yet 99 languages do not reach it; the last test finds it with 100.
  for (const char* locale : {"", "xx-YY", "english", "e", "en-", "-US", "en--US", "en US",
                             "../en", "en-US/..", "zh-CN-averyverylongsubtag", "a1", "yue-HK"}) {
    SCOPED_TRACE(locale);
    EXPECT_FALSE(languageOf(platform::Locale{locale}, kMultilingual));
  }
}

TEST(LanguagesTest, AModelKnowsOnlyItsFirstLanguages) {
  EXPECT_TRUE(languageOf(platform::Locale{"en-US"}, 1));
  EXPECT_FALSE(languageOf(platform::Locale{"zh-CN"}, 1)) << "an English-only model";
  EXPECT_TRUE(languageOf(platform::Locale{"yue-HK"}, 100)) << "the newest models know Cantonese";
}

}  // namespace
}  // namespace brevane::engine::whisper
