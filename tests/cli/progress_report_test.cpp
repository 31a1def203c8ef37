// What a person at a terminal sees while a long recording is recognized.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/json_line.hpp"
#include "support/process.hpp"
#include "support/recordings.hpp"

namespace brevane {
namespace {

// PocketSphinx, for speed: the progress line is the same whatever the engine.
class ProgressReportTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("BREVANE_MODELS", "/usr/share/pocketsphinx/model", 1); }
  void TearDown() override { ::unsetenv("BREVANE_MODELS"); }
};

TEST_F(ProgressReportTest, ALongRecordingShowsProgressOnATerminalAndErasesIt) {
  testing::TemporaryFolder folder;
  const std::string path = testing::repeatedRecording(folder, {testing::samplePath()}, 11, 1.0);
  const auto run = testing::runBrevaneOnTerminal({"recognize", "-i", path, "-l", "en-US"});
  EXPECT_EQ(testing::parseOneLine(run.out)["success"], true);
  EXPECT_NE(run.err.find("正在识别 "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("%，已用 0:"), std::string::npos) << run.err;
  ASSERT_GE(run.err.size(), 4u);
  EXPECT_EQ(run.err.substr(run.err.size() - 4), "\r\033[K") << "the line is erased at the end";
}

TEST_F(ProgressReportTest, AShortRecordingShowsNothing) {
  const auto run = testing::runBrevaneOnTerminal({"recognize", "-i", testing::samplePath(), "-l", "en-US"});
  EXPECT_EQ(testing::parseOneLine(run.out)["success"], true);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace brevane
