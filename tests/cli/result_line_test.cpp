#include "cli/result_line.hpp"

#include <gtest/gtest.h>

#include "support/json_line.hpp"
#include "support/process.hpp"

namespace brevane {
namespace {

// What printResult writes to standard output for `result`.
std::string printed(const RecognitionResult& result) {
  return testing::captureStandardOutput([&] { printResult(result); });
}

TEST(ResultLineTest, EveryRecordIsOneLineThatReadsBackExactly) {
  const RecognitionResult cases[] = {
      {false, "", "音频文件不存在: /tmp/a b/\"q\"\\x.wav"},
      {false, "", ""},
      {true, "", "识别成功"},
      {true, "识别成功 中文转写", "识别成功"},
      {true, "line one\nline two\r\n\ttabbed \x01\x1f end", "识别成功"},
      {true, "slash / and \u2028 separator", "ok"},
  };
  for (const RecognitionResult& record : cases) {
    SCOPED_TRACE(record.text() + " | " + record.message());
    const std::string out = printed(record);
    const auto line = testing::parseOneLine(out);
    EXPECT_EQ(line["success"], record.success());
    EXPECT_EQ(line["text"], record.text());
    EXPECT_EQ(line["message"], record.message());
  }
}

TEST(ResultLineTest, ChineseIsWrittenAsUtf8) {
  EXPECT_EQ(printed({false, "", "未知错误"}),
            "{\"success\":false,\"text\":\"\",\"message\":\"未知错误\"}\n");
}

TEST(ResultLineTest, InvalidUtf8BecomesReplacementCharacters) {
  // The first literal is split after \xff because b is a hex digit and would be read as part of
  // the escape.
  const std::string out = printed({false, "a\xff" "b\xc3", "音频文件不存在: \xed\xa0\x80.wav"});
  const auto line = testing::parseOneLine(out);
  EXPECT_EQ(line["text"], "a\uFFFDb\uFFFD");
  // \xed\xa0\x80 encodes a surrogate, which UTF-8 forbids. Only the first replacement character is
  // required, not how many the three bytes become.
  EXPECT_EQ(line["message"].get<std::string>().rfind("音频文件不存在: \uFFFD", 0), 0u);
}

}  // namespace
}  // namespace brevane
