// The command line as a user types it, against the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/json_line.hpp"
#include "support/process.hpp"
#include "support/recordings.hpp"

namespace brevane {
namespace {

using testing::parseOneLine;
using testing::runBrevane;
using testing::runProcess;

const std::string kUsage = "参数不足。用法: brevane recognize -i <audio-file> -l <language>";
const std::string kNoCommand = "命令未找到。使用 'recognize' 命令";
const std::string kNoAudio = "未指定音频文件。使用 -i 参数";
// This prefix and the next end in a colon and a space, and the tests append the path or language
// as it was given. An empty value therefore expects the bare prefix.
const std::string kMissing = "音频文件不存在: ";
const std::string kUnsupported = "不支持的语言: ";

// One command line with the exit status and message it must give. There is no field for success or
// text, because the loop expects false and an empty text of every row, those with exit status 0
// included.
struct Case {
  const char* name;
  std::vector<std::string> arguments;
  int exitStatus;
  std::string message;
};

class DriverTest : public ::testing::Test {
 protected:
  // Runs in an empty folder, so relative paths name nothing unless a case makes them.
  testing::TemporaryFolder folder;
  const std::string sample = testing::samplePath();
};

// A lone "recognize" or "-i" gives kUsage, not the message for the part it lacks. An option takes
// the next word whatever it is: in "recognize -i -l en-US" the path is "-l", and "en-US" is left
// over as a plain word without effect. Exit status 1 stands for a refused command line or a path
// that names nothing; an unsupported language exits 0 although success is false, so the status
// alone does not tell whether there is a transcript.
TEST_F(DriverTest, CommandLineTable) {
  // "xx-XX" has no model, so an accepted command line ends fast with exit 0.
  const std::vector<Case> cases = {
      {"nothing", {}, 1, kUsage},
      {"recognize alone", {"recognize"}, 1, kUsage},
      {"count before command", {"-i"}, 1, kUsage},
      {"path without -i", {"recognize", sample}, 1, kNoAudio},
      {"-i without recognize", {"-i", sample}, 1, kNoCommand},
      {"-i takes recognize as the path", {"-i", "recognize"}, 1, kMissing + "recognize"},
      {"recognize after the options", {"-i", sample, "-l", "xx-XX", "recognize"}, 0,
       kUnsupported + "xx-XX"},
      {"recognize as a value counts", {"-l", "recognize", "-i", sample}, 0,
       kUnsupported + "recognize"},
      {"-i last, alone", {"recognize", "-l", "xx", "-i"}, 1, kNoAudio},
      {"-i last keeps the earlier path", {"recognize", "-i", sample, "-l", "xx", "-i"}, 0,
       kUnsupported + "xx"},
      {"-i swallows -l", {"recognize", "-i", "-l", "en-US"}, 1, kMissing + "-l"},
      {"-l swallows -i", {"recognize", "-l", "-i", sample}, 1, kNoAudio},
      {"last values win", {"recognize", "-i", "nothing.wav", "-i", sample, "-l", "a1", "-l", "a2"},
       0, kUnsupported + "a2"},
      {"-l last keeps the earlier language", {"recognize", "-i", sample, "-l", "a1", "-l"}, 0,
       kUnsupported + "a1"},
      {"words are case-sensitive", {"RECOGNIZE", "-i", sample}, 1, kNoCommand},
      {"option in another case", {"recognize", "-I", sample}, 1, kNoAudio},
      {"option joined to its value", {"recognize", "-i" + sample}, 1, kNoAudio},
      {"double hyphen is a plain word", {"recognize", "--", "-i", sample, "-l", "xx"}, 0,
       kUnsupported + "xx"},
      {"empty path is present", {"recognize", "-i", ""}, 1, kMissing},
      {"relative path stays relative", {"recognize", "-i", "a/../b.wav"}, 1, kMissing + "a/../b.wav"},
      {"empty language", {"recognize", "-i", sample, "-l", ""}, 0, kUnsupported},
      {"language not examined", {"recognize", "-i", sample, "-l", "../en-us"}, 0,
       kUnsupported + "../en-us"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ProcessOutput run = runBrevane(c.arguments, folder.path());
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    // Failures are told on standard output alone, so a caller that parses it misses nothing.
    EXPECT_EQ(run.err, "");
    const auto line = parseOneLine(run.out);
    EXPECT_EQ(line["success"], false);
    EXPECT_EQ(line["text"], "");
    EXPECT_EQ(line["message"], c.message);
  }
}

// The list given to runProcess starts with the program's own name, as "sh" does in a shell call.
// Here that name is "recognize" and no later argument is, so the run gets past kNoCommand only
// because the name counts as a word too.
TEST_F(DriverTest, InvocationNamedRecognizeSatisfiesTheCommandCheck) {
  const auto run = runProcess(BREVANE_BINARY, {"recognize", "-i", sample, "-l", "xx"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(parseOneLine(run.out)["message"], kUnsupported + "xx");
}

TEST_F(DriverTest, PathsReadBackExactlyFromTheLine) {
  // None of these files is made, so each run fails with a message that carries the path. Quotes,
  // backslashes and control characters must be escaped in JSON, and a raw line feed would also
  // break the output into two lines.
  for (const std::string name : {"quote\"back\\slash", "blank name.wav", "line\nfeed.wav",
                                 "语音 录音.wav", "tab\tand\x01control.wav"}) {
    SCOPED_TRACE(name);
    const auto run = runBrevane({"recognize", "-i", folder.file(name)});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(parseOneLine(run.out)["message"], kMissing + folder.file(name));
  }
}

// The bytes \xff and \xfe can begin no UTF-8 character, so each becomes a U+FFFD of its own. \xc3
// begins a two-byte character that the end of the argument cuts short, and becomes one.
TEST_F(DriverTest, InvalidUtf8ArgumentsAreReplacedInTheLineOnly) {
  const auto missing = runBrevane({"recognize", "-i", "bad\xff\xfe.wav"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(parseOneLine(missing.out)["message"], kMissing + "bad\uFFFD\uFFFD.wav");

  const auto language = runBrevane({"recognize", "-i", sample, "-l", "en\xc3"});
  EXPECT_EQ(language.exitStatus, 0);
  EXPECT_EQ(parseOneLine(language.out)["message"], kUnsupported + "en\uFFFD");
}

// The path exists, so the run gets as far as recognition, and its failure is reported with exit
// status 0 like an unsupported language.
TEST_F(DriverTest, DirectoryPassesTheExistenceCheckAndFailsRecognition) {
  const auto run = runBrevane({"recognize", "-i", folder.path(), "-l", "en-US"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  const auto line = parseOneLine(run.out);
  EXPECT_EQ(line["success"], false);
  // Searching backwards from position 0 can match only there, so a result of 0 means the message
  // starts with this prefix. What follows it is left open.
  EXPECT_EQ(line["message"].get<std::string>().rfind("识别错误: ", 0), 0u) << line.dump();
}

TEST_F(DriverTest, TheDefaultLanguageIsMandarinInSimplifiedCharacters) {
  const auto run = runBrevane({"recognize", "-i", testing::mandarinSamplePath()});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  const auto line = parseOneLine(run.out);
  EXPECT_EQ(line["success"], true) << line.dump();
  // Several characters of this phrase, 虽 and 调 among them, are written differently in traditional
  // script, so a traditional transcript would not contain it.
  EXPECT_NE(line["text"].get<std::string>().find("虽然也处于调整中"), std::string::npos)
      << line.dump();
}

TEST_F(DriverTest, TranscribesAFileWhoseNameIsNotUtf8) {
  // The file is opened with the argument's bytes, whatever they are.
  const std::string path = folder.file("录音\xff \"x\".wav");
  std::filesystem::copy_file(sample, path);
  // "EN_us" differs from "en-US" in case and in its separator, and must still find the English
  // model.
  const auto run = runBrevane({"recognize", "-i", path, "-l", "EN_us"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  const auto line = parseOneLine(run.out);
  EXPECT_EQ(line["success"], true) << line.dump();
  EXPECT_EQ(line["message"], "识别成功");
  // Success and its message would also come with a wrong text, so the words are compared too. The
  // bound is below 1 because a recognizer may miss some of them.
  EXPECT_GE(testing::wordRecall(testing::sampleTranscript(), line["text"]), 0.6) << line.dump();
}

}  // namespace
}  // namespace brevane
