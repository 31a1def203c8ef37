// Every kept fuzzing input, seeds and past findings alike, through the same
// checks the fuzzers apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "checks.hpp"

namespace brevane::fuzz {
namespace {

namespace fs = std::filesystem;

// A check returns an empty string for an input that passes, so whatever else it returns is shown
// as the failure. Both folders must exist for each target, because directory_iterator throws on a
// missing one.
void replay(const std::string& target,
            std::string (*check)(const uint8_t*, size_t)) {
  size_t count = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path folder = fs::path(BREVANE_SOURCE_DIR) / "fuzz" / kind / target;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // A .keep file is not counted, so folders that hold nothing else still fail the count below.
      if (!entry.is_regular_file() || entry.path().filename() == ".keep") continue;
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "");
      ++count;
    }
  }
  // The count spans both folders: an empty regressions folder passes as long as the corpus has one
  // input.
  EXPECT_GT(count, 0u) << "no inputs for " << target;
}

TEST(FuzzReplayTest, AudioInputs) { replay("audio", checkAudioInput); }

TEST(FuzzReplayTest, DriverInputs) { replay("driver", checkDriverInput); }

TEST(FuzzReplayTest, ModelInputs) { replay("model", checkModelInput); }

}  // namespace
}  // namespace brevane::fuzz
