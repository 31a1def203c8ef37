// The audio encoder of a tiny model against the same encoder computed from
// Whisper's definition by network_reference.py.
#include "engine/whisper/network/audio_encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/network_reference.hpp"

namespace brevane::engine::whisper {
namespace {

// The engine rounds each row of a product's input to 7 bits, and so does the
// reference; a value within float rounding of a halfway point may be rounded
// apart. Measured with baseline x86-64 and AVX2, that moved one of the 216
// positions compared, by 0.016, the others by under 1.1e-5: every position
// must be within kLoose of the reference, all but kApart of them within
// kTight (relative above 1).
constexpr double kTight = 1e-4, kLoose = 0.02;
constexpr size_t kApart = 2;

// The largest difference between `got` and `want`, relative above 1; NaN
// the largest of all.
double farthest(const float* got, const std::vector<float>& want) {
  double largest = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const double difference = std::fabs(got[i] - want[i]) / (1 + std::fabs(want[i]));
    largest = std::isnan(difference) ? HUGE_VAL : std::max(largest, difference);
  }
  return largest;
}

TEST(AudioEncoderTest, MatchesTheEncoderComputedFromItsDefinition) {
  const auto reference = testing::referenceValues();
  compute::ComputeThreads threads(2);
  for (const auto& [storage, fileStorage] : testing::kReferenceStorages) {
    SCOPED_TRACE(storage);
    const auto loaded = testing::loadReferenceModel(fileStorage);
    ASSERT_TRUE(loaded);
    const WhisperModel& model = *loaded;
    std::vector<float> audio;
    AudioEncoder(model).encode(testing::referenceFeatures(2 * model.audioContext, model.melBins),
                               threads, audio);
    ASSERT_EQ(audio.size(), model.audioContext * model.width);
    const std::string prefix = std::string("encoder/") + storage + "/";
    size_t compared = 0, apart = 0;
    for (const auto& [name, want] : reference) {
      if (name.rfind(prefix, 0) != 0) continue;
      const size_t position = std::stoul(name.substr(prefix.size()));
      ASSERT_LT(position, model.audioContext) << name;
      ASSERT_EQ(want.size(), model.width) << name;
      const double distance = farthest(&audio[position * model.width], want);
      EXPECT_LE(distance, kLoose) << name;
      apart += distance > kTight;
      ++compared;
    }
    EXPECT_EQ(compared, 216u);  // every 7th position and the last
    EXPECT_LE(apart, kApart) << "positions farther than " << kTight;
  }
}

}  // namespace
}  // namespace brevane::engine::whisper
