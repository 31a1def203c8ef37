#include "engine/pipeline/text_writer.hpp"

#include <gtest/gtest.h>

namespace brevane::engine {
namespace {

TEST(TextWriterTest, BlanksOnlyWhereTheLanguageUsesThem) {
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
    EXPECT_EQ(TextWriter().write({{{c.before}}, {{c.words}}}), c.after);
  }
}

TEST(TextWriterTest, TextAfterAPauseFollowsTheLanguagesMark) {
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
  const TextWriter chinese({"，", "。"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + " | " + c.words);
    // The pause before an utterance, or between two pieces of one.
    EXPECT_EQ(chinese.write({{{c.before}}, {{c.words, c.pause}}}), c.after);
    EXPECT_EQ(chinese.write({{{c.before}, {c.words, c.pause}}}), c.after);
    // Languages without marks keep a blank.
    EXPECT_EQ(TextWriter().write({{{c.before}}, {{c.words, c.pause}}}),
              TextWriter().write({{{c.before}}, {{c.words}}}));
  }
}

// A script's writer finishes each utterance's text as a whole, before the
// next is joined on after its pause.
TEST(TextWriterTest, AScriptFinishesEachUtterancesText) {
  class Bracketing : public TextWriter {
   public:
    Bracketing() : TextWriter({"，", "。"}) {}

   protected:
    std::string finished(std::string text) const override { return "[" + text + "]"; }
  };
  EXPECT_EQ(Bracketing().write({{{"今天"}, {"天气", 0.5}}, {}, {{"很好", 2.0}}}),
            "[今天，天气]。[很好]");
}

}  // namespace
}  // namespace brevane::engine
