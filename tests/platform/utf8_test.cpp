/*
 * Runs four UTF-8 helpers over tables of byte strings and compares each answer with the expected
 * one. Together the tables separate two kinds of broken text: bytes that can never be valid, and a
 * character whose last bytes are missing. The helpers differ in what they do with these: one
 * rejects the text, one reports U+FFFD, one substitutes it, and one drops only the unfinished end.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace brevane::platform {
namespace {

TEST(Utf8Test, AcceptsWellFormedAndRejectsIllFormedText) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"识别成功 \U0001F600", true},
      {"\xEF\xBF\xBD", true},  // U+FFFD itself
      {"\xff", false},
      {"\xc3", false},           // truncated
      {"\xc0\xaf", false},       // overlong
      {"\xed\xa0\x80", false},   // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"ok\x80", false},         // lone continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8TextFromBytes(c.bytes).has_value(), c.valid);
  }
}

// Text without a complete character at its end, empty text included, gives U+FFFD, so callers get
// a code point in every case.
TEST(Utf8Test, FindsTheCodePointTextEndsWith) {
  const struct {
    std::string text;
    char32_t last;
  } cases[] = {
      {"abc", U'c'},
      {"你好", U'好'},
      {"好 \U0001F600", U'\U0001F600'},
      {"a\xc3\xa9", U'\u00e9'},
      {"", 0xFFFD},
      {"\xe5\xa5", 0xFFFD},          // cut short
      {"\x80\x80\x80\x80", 0xFFFD},  // continuation bytes alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastCodePoint(c.text), c.last) << c.text;
  }
}

// Each bad byte gets a replacement of its own: E5 98 before 字 lacks its third byte and becomes two
// U+FFFD, not one, and the 字 after it survives.
TEST(Utf8Test, IllFormedSequencesBecomeReplacementCharacters) {
  const struct {
    std::string text, wellFormed;
  } cases[] = {
      {"", ""},
      {"漢字 ok \U0001F600", "漢字 ok \U0001F600"},
      {"漢字\x98", "漢字\uFFFD"},           // a stray continuation byte
      {"\xbb漢字", "\uFFFD漢字"},
      {"漢\xe5\x98字", "漢\uFFFD\uFFFD字"},  // a character cut short, within
      {"\xc0\xaf", "\uFFFD\uFFFD"},         // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wellFormedText(c.text), c.wellFormed) << c.text;
  }
}

// Only a begun character is dropped: F0 announces four bytes, so F0 9F 98 goes, while with 80
// added it stays.
TEST(Utf8Test, ACharacterCutShortAtTheEndIsLeftOut) {
  const struct {
    std::string text, kept;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"傻\xe5\x98", "傻"},                        // two bytes of three
      {"傻\xe5", "傻"},
      {"a\xf0\x9f\x98", "a"},                      // three of four
      {"a\xf0\x9f\x98\x80", "a\U0001F600"},        // whole
      {"傻嘻", "傻嘻"},
      {"\x98", "\x98"},                             // no character begun: left to wellFormedText
      {"ok\x80\x80\x80\x80", "ok\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withoutCutCharacter(c.text), c.kept) << c.text;
  }
}

}  // namespace
}  // namespace brevane::platform
