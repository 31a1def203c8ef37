/*
 * Compares whole output strings for two steps: widening punctuation by itself with
 * withChinesePunctuation, and converting between scripts with ChineseScript, whose convert widens
 * the marks too. Because the comparison is exact, it also covers spacing: the space after a
 * widened mark goes, as in "你好. 今天" to "你好。今天".
 */
#include "engine/whisper/chinese_script.hpp"

#include <gtest/gtest.h>

namespace brevane::engine::whisper {
namespace {

TEST(ChinesePunctuationTest, MarksInChineseTextAreWrittenFullWidth) {
  const struct {
    const char* written;
    const char* expected;
  } cases[] = {
      {"希望你以后能够做的,比我还好用!", "希望你以后能够做的，比我还好用！"},
      {"你好. 今天去哪里? 去公园: 散步; 好吗", "你好。今天去哪里？去公园：散步；好吗"},
      {"他说... 算了", "他说……算了"},
      {"我用iPhone, 很好.", "我用iPhone，很好。"},
      {"下午3点, 我们开会", "下午3点，我们开会"},
      // Between Latin letters or digits a mark belongs to them.
      {"价格是3.5元, 一共1,000个, 12:30开始", "价格是3.5元，一共1,000个，12:30开始"},
      {"他说Hello, world之后就走了", "他说Hello, world之后就走了"},
      {"访问www.example.com吧", "访问www.example.com吧"},
      {"等等...ok", "等等……ok"},
      {"wait...ok 好", "wait...ok 好"},
      // Text without Chinese stays as the model wrote it.
      {"Hello, world. How are you?", "Hello, world. How are you?"},
      {"1,2,3", "1,2,3"},
      {"", ""},
      // Marks already full-width, and others, are left alone.
      {"你好，世界！", "你好，世界！"},
      {"他说\"好\"(对)", "他说\"好\"(对)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withChinesePunctuation(c.written), c.expected) << c.written;
  }
}

TEST(ChineseScriptTest, BothScriptsGetFullWidthPunctuation) {
  const std::string written = "希望你以後能夠做的,比我還好用!";
  auto simplified = ChineseScript::open("t2s.json");
  auto traditional = ChineseScript::open("s2tw.json");
  // Both are dereferenced below, so a converter that did not open has to end the test here.
  ASSERT_TRUE(simplified && traditional);
  EXPECT_EQ(simplified->convert(written), "希望你以后能够做的，比我还好用！");
  EXPECT_EQ(traditional->convert("希望你以后能够做的,比我还好用!"),
            "希望你以後能夠做的，比我還好用！");
}

TEST(ChineseScriptTest, BytesThatSpellNoCharacterLeaveTheRestConverted) {
  auto simplified = ChineseScript::open("t2s.json");
  ASSERT_TRUE(simplified);
  // A continuation byte with no lead byte before it becomes one U+FFFD.
  EXPECT_EQ(simplified->convert("漢字\x98"), "汉字\uFFFD");
  EXPECT_EQ(simplified->convert("\xbb漢字"), "\uFFFD汉字");
  // The first two bytes of a three-byte character, with the third cut off, give a U+FFFD for each
  // byte, not one for the pair.
  EXPECT_EQ(simplified->convert("漢字\xe5\x98"), "汉字\uFFFD\uFFFD");
}

}  // namespace
}  // namespace brevane::engine::whisper
