// The README's line for many recordings at once: GNU parallel runs the tool
// once a file and tags each file's one line with its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "support/json_line.hpp"
#include "support/process.hpp"
#include "support/recordings.hpp"

namespace brevane {
namespace {

// The README's line, in `folder`, over the files named.
testing::ProcessOutput runBatch(const std::string& folder, const std::string& files) {
  const std::string line = std::string("cd ") + folder +
                           " && parallel --tag --jobs 100% --joblog batch.log --resume " +
                           BREVANE_BINARY + " recognize -i {} ::: " + files;
  return testing::runProcess("/bin/sh", {"sh", "-c", line});
}

TEST(BatchTest, EveryFileGetsItsOneLineTaggedWithItsName) {
  testing::TemporaryFolder folder;
  std::filesystem::copy_file(testing::mandarinSamplePath(), folder.file("mandarin.wav"));
  std::filesystem::copy_file(testing::samplePath(), folder.file("english.wav"));
  testing::writeFile(folder.file("broken.wav"), "RIFF? no, just a note.\n");
  const auto run = runBatch(folder.path(), "mandarin.wav english.wav broken.wav missing.wav");
  EXPECT_EQ(run.err, "");
  // One line a file, in whatever order they ended.
  std::map<std::string, nlohmann::ordered_json> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(lines.count(line.substr(0, tab)), 0u) << line;
    lines[line.substr(0, tab)] = testing::parseOneLine(line.substr(tab + 1) + "\n");
  }
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines["mandarin.wav"]["success"], true);
  EXPECT_EQ(lines["english.wav"]["success"], true);
  // A bad file among them has its error line, and the rest go on.
  EXPECT_EQ(lines["broken.wav"]["success"], false);
  EXPECT_EQ(lines["missing.wav"]["message"], "音频文件不存在: missing.wav");
  // The job log lets a batch go on where it stopped: nothing is run again.
  const auto again = runBatch(folder.path(), "mandarin.wav english.wav broken.wav missing.wav");
  EXPECT_EQ(again.out, "");
}

}  // namespace
}  // namespace brevane
