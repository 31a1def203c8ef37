#include "engine/pipeline/utterance_segmenter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brevane::engine {
namespace {

constexpr int kRate = 16000;

// A signal of near silence and "speech": a tone whose loudness rises and
// falls three times a second, as syllables do. Lengths in seconds.
struct Stretch {
  double seconds;
  bool loud;
};

std::vector<int16_t> signal(const std::vector<Stretch>& stretches) {
  std::vector<int16_t> samples;
  for (const Stretch& s : stretches) {
    const size_t n = static_cast<size_t>(s.seconds * kRate);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(samples.size()) / kRate;
      const double amplitude = s.loud ? 8000.0 * (0.55 + 0.45 * std::sin(2 * M_PI * 3 * t)) : 3.0;
      samples.push_back(static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 220 * t)));
    }
  }
  return samples;
}

// Feeds `samples` in uneven chunks; the utterances that come out.
std::vector<Utterance> segment(const std::vector<int16_t>& samples) {
  std::vector<Utterance> out;
  UtteranceSegmenter segmenter(kRate, {15, 30}, [&](Utterance&& u) { out.push_back(std::move(u)); });
  for (size_t i = 0, step = 1; i < samples.size(); i += step, step = step * 7 % 5003 + 1) {
    segmenter.add(samples.data() + i, std::min(step, samples.size() - i));
  }
  segmenter.finish();
  return out;
}

double seconds(const Utterance& u) { return static_cast<double>(u.samples.size()) / kRate; }

TEST(UtteranceSegmenterTest, KeepsEverySampleInOrder) {
  for (const auto& stretches : std::vector<std::vector<Stretch>>{
           {},
           {{0.004, true}},
           {{3, true}},
           {{1, false}, {10, true}, {0.5, false}, {10, true}, {2, false}},
           {{70, true}},
       }) {
    const std::vector<int16_t> samples = signal(stretches);
    std::vector<int16_t> joined;
    for (const Utterance& u : segment(samples)) {
      EXPECT_FALSE(u.samples.empty());
      // Each stands where it was in the recording.
      EXPECT_EQ(u.timeline.inRecording(0), joined.size());
      joined.insert(joined.end(), u.samples.begin(), u.samples.end());
    }
    EXPECT_EQ(joined, samples);
  }
}

TEST(UtteranceSegmenterTest, ARecordingNoLongerThanTheLongestStaysWhole) {
  for (const auto& stretches : std::vector<std::vector<Stretch>>{
           {{0.3, false}, {4, true}, {0.25, false}, {5, true}, {0.3, false}},
           {{3, true}, {0.6, false}, {4, true}, {2, false}, {5, true}},
           {{29.9, true}},
       }) {
    const auto out = segment(signal(stretches));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].hasSpeech);
  }
}

TEST(UtteranceSegmenterTest, ALongerOneIsCutInItsLongestPausePastTheShortest) {
  // Sentences of 8 s with short pauses, and one longer pause at 24.7 s.
  std::vector<Stretch> stretches;
  for (int i = 0; i < 8; ++i) {
    stretches.push_back({8, true});
    stretches.push_back({i == 2 ? 1.2 : 0.35, false});
  }
  const auto out = segment(signal(stretches));
  ASSERT_GE(out.size(), 3u);
  EXPECT_NEAR(seconds(out[0]), 3 * 8 + 2 * 0.35 + 0.6, 0.02) << "the middle of the longest pause";
  // The pause the cut is in is measured, for the transcript's marks.
  EXPECT_FALSE(out[0].pauseBefore);
  ASSERT_TRUE(out[1].pauseBefore);
  EXPECT_NEAR(*out[1].pauseBefore, 1.2, 0.05);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(seconds(out[i]), 15.0);
    EXPECT_LE(seconds(out[i]), 30.0);
    // The cut fell in a pause: both sides of it are quiet.
    EXPECT_LT(std::abs(out[i].samples.back()), 10);
    EXPECT_LT(std::abs(out[i + 1].samples.front()), 10);
  }
}

TEST(UtteranceSegmenterTest, SilenceIsMarked) {
  const auto out = segment(signal({{2, true}, {1.5, false}, {2, true}, {40, false}}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].hasSpeech);
  EXPECT_FALSE(out.back().hasSpeech) << "the rest of forty seconds of silence";
}

TEST(UtteranceSegmenterTest, SpeechWithoutPausesIsCutAtABoundedLength) {
  const auto out = segment(signal({{95, true}}));
  ASSERT_GE(out.size(), 4u);
  for (const Utterance& u : out) EXPECT_LE(seconds(u), 30.0);
  // Cut where nobody paused: no pause before the next, so no mark.
  EXPECT_EQ(out[1].pauseBefore, 0.0);
}

}  // namespace
}  // namespace brevane::engine
