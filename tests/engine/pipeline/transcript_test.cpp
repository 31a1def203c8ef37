#include "engine/pipeline/transcript.hpp"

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
    appendWords(transcript, c.words);
    EXPECT_EQ(transcript, c.after);
  }
}

TEST(TranscriptTest, TextAfterAPauseFollowsTheLanguagesMark) {
  const struct {
    std::string before;
    std::string words;
    double pause;
    std::string after;
  } cases[] = {
      {"今天天气很好", "我们去公园", 0.1, "今天天气很好我们去公园"},
      {"今天天气很好", "我们去公园", kPause, "今天天气很好，我们去公园"},
      {"今天天气很好", "我们去公园", kLongPause, "今天天气很好。我们去公园"},
      // The model's own mark stands.
      {"天气好吗？", "我们去公园", kLongPause, "天气好吗？我们去公园"},
      {"天气好吗?", "我们去公园", kPause, "天气好吗? 我们去公园"},
      // So does a mark closed by a quote or bracket, and one the words
      // after the pause begin with; a quote or bracket alone is no mark.
      {"他说：“走吧。”", "我们去公园", kPause, "他说：“走吧。”我们去公园"},
      {"「走吧。」", "我们去公园", kLongPause, "「走吧。」我们去公园"},
      {"他说(笑。)", "我们去公园", kPause, "他说(笑。) 我们去公园"},
      {"我喜欢《红楼梦》", "我们去公园", kPause, "我喜欢《红楼梦》，我们去公园"},
      {"（笑）", "我们去公园", kLongPause, "（笑）。我们去公园"},
      {"今天天气很好", "，我们去公园", kPause, "今天天气很好，我们去公园"},
      {"今天天气很好", "。我们去公园", kLongPause, "今天天气很好。我们去公园"},
      // No blank after a full-width mark, whatever follows it.
      {"我们去公园", "10 点 见", kPause, "我们去公园，10 点见"},
      {"我们去公园", "OK", kLongPause, "我们去公园。OK"},
      // Nothing before the first words, nor without words to mark off.
      {"", "我们去公园", kLongPause, "我们去公园"},
      {"我们去公园", " ", kLongPause, "我们去公园"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + " | " + c.words);
    std::string transcript = c.before;
    appendWords(transcript, c.words, chineseMarks(), c.pause);
    EXPECT_EQ(transcript, c.after);
    // Languages without marks keep a blank.
    std::string plain = c.before;
    appendWords(plain, c.words, {}, c.pause);
    std::string unmarked = c.before;
    appendWords(unmarked, c.words);
    EXPECT_EQ(plain, unmarked);
  }
}

}  // namespace
}  // namespace brevane::engine
