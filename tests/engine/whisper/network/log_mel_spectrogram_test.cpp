/*
 * Computes the log-mel features of a short stretch of recorded speech and compares them with
 * reference rows read from a text file. The features form one flat array, frame after frame with
 * kMelBins values each, so a value sits at row * kMelBins + bin. Frames beyond the reference rows
 * must be exactly zero.
 */
#include "engine/whisper/network/log_mel_spectrogram.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "support/recordings.hpp"

namespace brevane::engine::whisper {
namespace {

constexpr size_t kMelBins = 80;
// The stretch of the Mandarin sample that log_mel_reference.py reads.
constexpr size_t kFirst = 16000, kCount = 4000;

// One frame a line, its values parted by white space. A file that cannot be opened gives no rows,
// which the caller's check of the row count catches.
std::vector<std::vector<float>> referenceRows() {
  std::ifstream in(BREVANE_SOURCE_DIR "/tests/engine/whisper/network/log_mel_reference.txt");
  std::vector<std::vector<float>> rows;
  for (std::string line; std::getline(in, line);) {
    std::istringstream values(line);
    rows.emplace_back();
    for (float value; values >> value;) rows.back().push_back(value);
  }
  return rows;
}

std::vector<float> stretchOfTheSample() {
  const std::string pcm = testing::samplePcm(testing::mandarinSamplePath());
  std::vector<float> samples(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    int16_t value;
    // Samples are two bytes each, so the recording must hold at least 20000 of them. Copying the
    // bytes avoids reading an int16_t through a char pointer that may not be aligned for it.
    std::memcpy(&value, pcm.data() + 2 * (kFirst + i), 2);
    // Scales to the range from -1 up to just below 1: -32768 becomes -1 and 16384 becomes 0.5.
    samples[i] = value / 32768.0f;
  }
  return samples;
}

TEST(LogMelSpectrogramTest, MatchesValuesComputedFromTheDefinition) {
  const auto reference = referenceRows();
  ASSERT_EQ(reference.size(), kCount / LogMelSpectrogram::kHop);
  const std::vector<float> samples = stretchOfTheSample();
  compute::ComputeThreads threads(2);
  std::vector<float> features;
  LogMelSpectrogram(kMelBins).compute(samples.data(), samples.size(), threads, features);
  // The output has the size of the full window, however few samples went in.
  ASSERT_EQ(features.size(), LogMelSpectrogram::kFrames * kMelBins);
  for (size_t row = 0; row < reference.size(); ++row) {
    ASSERT_EQ(reference[row].size(), kMelBins);
    for (size_t bin = 0; bin < kMelBins; ++bin) {
      ASSERT_NEAR(features[row * kMelBins + bin], reference[row][bin], 1e-4)
          << "row " << row << ", bin " << bin;
    }
  }
  // The rest of the 30 s window reads as zeros.
  for (size_t i = reference.size() * kMelBins; i < features.size(); ++i) {
    ASSERT_EQ(features[i], 0.0f) << "value " << i;
  }
}

}  // namespace
}  // namespace brevane::engine::whisper
