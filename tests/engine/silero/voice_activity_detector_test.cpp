/*
 * Runs the voice activity network over a Mandarin recording and compares its speech probability
 * for each chunk with stored reference values. The recording is turned into floats, padded to
 * whole chunks and passed through one detector in order, because the detector carries state from
 * call to call.
 */
#include "engine/silero/voice_activity_detector.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "support/recordings.hpp"

namespace brevane::engine::silero {
namespace {

std::vector<float> referenceProbabilities() {
  std::ifstream in(BREVANE_SOURCE_DIR "/tests/engine/silero/voice_activity_reference.txt");
  std::vector<float> values;
  for (float value; in >> value;) values.push_back(value);
  return values;
}

std::vector<float> mandarinSample() {
  const std::string pcm = testing::samplePcm(testing::mandarinSamplePath());
  std::vector<float> samples(pcm.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    int16_t value;
    // memcpy reads the 16-bit value without relying on alignment. Dividing by 32768 maps it to the
    // range from -1 to just under 1, so -16384 becomes -0.5.
    std::memcpy(&value, pcm.data() + 2 * i, 2);
    samples[i] = value / 32768.0f;
  }
  return samples;
}

std::shared_ptr<const VoiceActivityModel> installedModel() {
  auto loaded = VoiceActivityModel::load(testing::voiceActivityModelPath());
  if (auto* error = std::get_if<SpeechError>(&loaded)) {
    ADD_FAILURE() << error->localizedDescription;
    return nullptr;
  }
  return std::get<std::shared_ptr<const VoiceActivityModel>>(loaded);
}

// The network computed from its definition with numpy, over the Mandarin
// sample (voice_activity_reference.py); here the same audio goes in pieces
// of different sizes, so the state carried from chunk to chunk counts too.
TEST(VoiceActivityDetectorTest, MatchesProbabilitiesComputedFromTheDefinition) {
  const auto reference = referenceProbabilities();
  std::vector<float> samples = mandarinSample();
  // Rounding up counts a last, partial chunk: kChunk + 1 samples call for two probabilities. The
  // resize below fills that chunk with zeros.
  ASSERT_EQ(reference.size(), (samples.size() + SpeechDetector::kChunk - 1) / SpeechDetector::kChunk);
  samples.resize(reference.size() * SpeechDetector::kChunk, 0.0f);
  auto model = installedModel();
  ASSERT_TRUE(model);
  VoiceActivityDetector detector(model);
  std::vector<float> probabilities(reference.size());
  size_t done = 0;
  for (size_t piece : {1, 7, 40, 3}) {
    detector.detect(&samples[done * SpeechDetector::kChunk], piece, &probabilities[done]);
    done += piece;
  }
  // The pieces above come to 1 + 7 + 40 + 3 = 51 chunks, so the recording must be longer than that
  // for this unsigned remainder to hold.
  detector.detect(&samples[done * SpeechDetector::kChunk], reference.size() - done, &probabilities[done]);
  for (size_t i = 0; i < reference.size(); ++i) {
    ASSERT_NEAR(probabilities[i], reference[i], 1e-4) << "chunk " << i;
  }
}

}  // namespace
}  // namespace brevane::engine::silero
