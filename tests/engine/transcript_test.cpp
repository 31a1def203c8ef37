/*
 * Checks that appendWords joins words to a transcript with single blanks around Latin words and
 * none between Chinese ones.
 */
#include "engine/transcript.hpp"

#include <gtest/gtest.h>

namespace brevane::engine {
namespace {

TEST(TranscriptTest, BlanksOnlyWhereTheLanguageUsesThem) {
  const struct {
    std::string before;
    std::string words;
    std::string after;
  } cases[] = {
      {"", "he might  even", "he might even"},
      {"", "  ", ""},
      {"", "今天 天气 很 好", "今天天气很好"},
      {"", "我 用 iphone 听 音乐", "我用 iphone 听音乐"},
      {"hello", "world", "hello world"},
      {"今天", "天气", "今天天气"},
      {"今天", "ok", "今天 ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    std::string transcript = c.before;
    // The text already there counts too: 今天 followed by ok gains a blank, followed by 天气 it does
    // not.
    appendWords(transcript, c.words);
    EXPECT_EQ(transcript, c.after);
  }
}

}  // namespace
}  // namespace brevane::engine
