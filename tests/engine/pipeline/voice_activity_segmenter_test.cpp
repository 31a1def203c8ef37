#include "engine/pipeline/voice_activity_segmenter.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace brevane::engine {
namespace {

constexpr size_t kRate = 16000;
constexpr int16_t kSpeech = 1000;  // what the detector below hears as speech

// Hears speech in a chunk whose samples are mostly kSpeech or above (a
// stand-in for a network, whose chances are this plain).
class LoudnessDetector : public SpeechDetector {
 public:
  void detect(const float* samples, size_t chunks, float* probabilities) override {
    for (size_t c = 0; c < chunks; ++c) {
      size_t loud = 0;
      for (size_t i = 0; i < kChunk; ++i) loud += samples[c * kChunk + i] >= kSpeech / 32768.0f;
      probabilities[c] = loud > kChunk / 2 ? 0.9f : loud > 0 ? 0.4f : 0.05f;
    }
  }
};

struct Part {
  double seconds;
  int16_t level;  // kSpeech for speech, 0 for silence
};

std::vector<int16_t> signal(const std::vector<Part>& parts) {
  std::vector<int16_t> samples;
  for (const Part& part : parts) {
    samples.insert(samples.end(), static_cast<size_t>(part.seconds * kRate), part.level);
  }
  return samples;
}

std::vector<Utterance> segment(const std::vector<int16_t>& samples, size_t piece = 4000,
                               bool* heard = nullptr, bool whole = false) {
  std::vector<Utterance> out;
  VoiceActivitySegmenter segmenter(
      std::make_unique<LoudnessDetector>(), 30, [&](Utterance&& u) { out.push_back(std::move(u)); },
      VoiceActivityOptions{.wholeShortRecordings = whole});
  for (size_t i = 0; i < samples.size(); i += piece) {
    segmenter.add(samples.data() + i, std::min(piece, samples.size() - i));
  }
  segmenter.finish();
  if (heard) *heard = segmenter.heardSpeech();
  return out;
}

double seconds(size_t samples) { return static_cast<double>(samples) / kRate; }

size_t covered(const std::vector<Utterance>& utterances) {
  return std::accumulate(utterances.begin(), utterances.end(), size_t{0},
                         [](size_t sum, const Utterance& u) { return sum + u.covers; });
}

TEST(VoiceActivitySegmenterTest, LeavesOutWhatHoldsNoSpeechAndPadsTheRest) {
  // 5 s of silence, 3 s of speech, 10 s of silence, 2 s of speech, 4 s of silence.
  const auto samples = signal({{5, 0}, {3, kSpeech}, {10, 0}, {2, kSpeech}, {4, 0}});
  const auto out = segment(samples);
  ASSERT_EQ(out.size(), 2u);  // one window, then what is left after it
  const Utterance& window = out[0];
  EXPECT_TRUE(window.hasSpeech);
  // Each stretch with 0.5 s either side, to the chunk.
  EXPECT_NEAR(seconds(window.samples.size()), 4.0 + 3.0, 0.1);
  ASSERT_EQ(window.timeline.speech.size(), 2u);
  EXPECT_NEAR(seconds(window.timeline.speech[0].begin), 0.5, 0.05);
  EXPECT_NEAR(seconds(window.timeline.speech[0].end - window.timeline.speech[0].begin), 3.0, 0.05);
  EXPECT_NEAR(seconds(window.timeline.speech[1].end - window.timeline.speech[1].begin), 2.0, 0.05);
  // Spans go by whole chunks of the detector.
  for (const SampleSpan& span : window.timeline.speech) {
    for (size_t i = span.begin + SpeechDetector::kChunk; i + SpeechDetector::kChunk < span.end; ++i) {
      ASSERT_EQ(window.samples[i], kSpeech) << i;
    }
  }
  // The 10 s between the stretches were left out where they meet, and the
  // window's time is the recording's all the same.
  const Timeline& timeline = window.timeline;
  ASSERT_EQ(timeline.stretches.size(), 2u);
  EXPECT_NEAR(seconds(timeline.stretches[0].recording), 4.5, 0.05);
  EXPECT_NEAR(seconds(timeline.stretches[1].at), 4.0, 0.05);
  EXPECT_NEAR(seconds(timeline.stretches[1].recording), 17.5, 0.05);
  EXPECT_NEAR(seconds(timeline.inRecording(timeline.speech[1].begin)), 18.0, 0.05);
  EXPECT_NEAR(seconds(*timeline.speechStart()), 5.0, 0.05);
  EXPECT_NEAR(seconds(*timeline.speechEnd()), 20.0, 0.05);
  EXPECT_NEAR(timeline.pauseAround(3.4, 4.6, 0.3, window.samples.size(), kRate), 10.0, 0.1);
  EXPECT_FALSE(window.pauseBefore);  // the first speech
  EXPECT_FALSE(out[1].hasSpeech);
  EXPECT_TRUE(out[1].samples.empty());
  EXPECT_EQ(covered(out), samples.size());
}

TEST(VoiceActivitySegmenterTest, KeepsPausesShorterThanTwoSeconds) {
  const auto samples = signal({{1, 0}, {2, kSpeech}, {1.5, 0}, {2, kSpeech}, {1, 0}});
  const auto out = segment(samples);
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(seconds(out[0].samples.size()), 0.5 + 5.5 + 0.5, 0.1);
  // Where in the window the two stretches of speech were heard.
  ASSERT_EQ(out[0].timeline.speech.size(), 2u);
  EXPECT_NEAR(seconds(out[0].timeline.speech[0].begin), 0.5, 0.05);
  EXPECT_NEAR(seconds(out[0].timeline.speech[0].end), 2.5, 0.05);
  EXPECT_NEAR(seconds(out[0].timeline.speech[1].begin), 4.0, 0.05);
  EXPECT_NEAR(seconds(out[0].timeline.speech[1].end), 6.0, 0.05);
  EXPECT_EQ(out[0].timeline.stretches.size(), 1u);  // nothing left out
  EXPECT_EQ(covered(out), samples.size());
}

TEST(VoiceActivitySegmenterTest, JoinsStretchesIntoWindowsOfUpTo30Seconds) {
  std::vector<Part> parts;
  for (int i = 0; i < 12; ++i) parts.insert(parts.end(), {{6, kSpeech}, {3, 0}});
  const auto samples = signal(parts);
  const auto out = segment(samples);
  size_t speech = 0;
  for (const Utterance& u : out) {
    EXPECT_LE(u.samples.size(), 30 * kRate);
    for (const SampleSpan& span : u.timeline.speech) speech += span.end - span.begin;
  }
  EXPECT_NEAR(seconds(speech), 72, 0.5);  // all of it
  EXPECT_EQ(out.size(), 3u + 1u);          // three windows of four 7 s stretches, and the rest
  for (size_t i = 0; i < 3; ++i) {
    // Each the 3 s before its speech, the first none; each of its three
    // joins with the pause between them left out.
    EXPECT_EQ(out[i].pauseBefore.has_value(), i > 0);
    if (i > 0) {
      EXPECT_NEAR(*out[i].pauseBefore, 3.0, 0.05);
    }
    EXPECT_EQ(out[i].timeline.stretches.size(), 4u);
  }
  EXPECT_EQ(covered(out), samples.size());
}

TEST(VoiceActivitySegmenterTest, CutsLongSpeechWhereItPausesInTheWindowsLastThird) {
  // 70 s of speech with a half-second dip at 25 s, 45 s and 62 s.
  const auto samples = signal({{25, kSpeech}, {0.5, 0}, {19.5, kSpeech}, {0.5, 0}, {16.5, kSpeech},
                               {0.5, 0}, {8, kSpeech}});
  const auto out = segment(samples);
  ASSERT_EQ(out.size(), 3u);
  // In the dips, 0.4 s before the speech after them, to the chunk.
  EXPECT_NEAR(seconds(out[0].samples.size()), 25.1, 0.05);
  EXPECT_NEAR(seconds(out[1].samples.size()), 20, 0.1);
  for (const Utterance& u : out) EXPECT_TRUE(u.hasSpeech);
  // Cut in the dips: the pause before the next window's speech is the dip's.
  EXPECT_NEAR(*out[1].pauseBefore, 0.5, 0.05);
  EXPECT_NEAR(*out[2].pauseBefore, 0.5, 0.05);
  EXPECT_EQ(covered(out), samples.size());
  size_t total = 0;
  for (const Utterance& u : out) total += u.samples.size();
  EXPECT_EQ(total, samples.size());  // continuous speech: nothing left out
}

TEST(VoiceActivitySegmenterTest, SpeechThatEndsAsAWindowFillsLeavesNoWindowOfSilenceAfterIt) {
  // The stretch is cut where its speech ends, in the pause the stretch
  // has not yet ended in: what follows the cut is padding alone.
  for (double speech : {28.0, 28.8, 29.2, 29.6}) {
    SCOPED_TRACE(speech);
    const auto samples = signal({{0.3, 0}, {speech, kSpeech}, {5, 0}});
    const auto out = segment(samples);
    size_t windows = 0;
    for (const Utterance& u : out) {
      if (!u.hasSpeech) continue;
      ++windows;
      EXPECT_FALSE(u.timeline.speech.empty()) << "a window of " << seconds(u.samples.size()) << " s";
    }
    EXPECT_EQ(windows, 1u);
    EXPECT_EQ(covered(out), samples.size());
  }
}

TEST(VoiceActivitySegmenterTest, HearsNoSpeechInSilenceOrClicks) {
  std::vector<Part> parts;
  for (int i = 0; i < 10; ++i) parts.insert(parts.end(), {{0.1, kSpeech}, {3, 0}});
  bool heard = true;
  EXPECT_TRUE(segment(signal(parts), 4000, &heard).empty());
  EXPECT_FALSE(heard);
  EXPECT_TRUE(segment(signal({{10, 0}}), 4000, &heard).empty());
  EXPECT_FALSE(heard);
  EXPECT_TRUE(segment({}, 4000, &heard).empty());
}

TEST(VoiceActivitySegmenterTest, AShortRecordingCanBeReadWholeWithWhereSpeechWasHeard) {
  const auto samples = signal({{5, 0}, {3, kSpeech}, {10, 0}, {2, kSpeech}, {4, 0}});
  bool heard = false;
  const auto out = segment(samples, 4000, &heard, true);
  EXPECT_TRUE(heard);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].samples, samples);  // nothing left out, nothing made up
  ASSERT_EQ(out[0].timeline.stretches.size(), 1u);
  EXPECT_EQ(out[0].timeline.stretches[0].recording, 0u);
  EXPECT_EQ(out[0].covers, samples.size());
  EXPECT_FALSE(out[0].pauseBefore);
  ASSERT_EQ(out[0].timeline.speech.size(), 2u);
  EXPECT_NEAR(seconds(out[0].timeline.speech[0].begin), 5, 0.05);
  EXPECT_NEAR(seconds(out[0].timeline.speech[0].end), 8, 0.05);
  EXPECT_NEAR(seconds(out[0].timeline.speech[1].begin), 18, 0.05);
  EXPECT_NEAR(seconds(out[0].timeline.speech[1].end), 20, 0.05);

  // No speech is still none; a longer recording is cut into windows as ever.
  EXPECT_TRUE(segment(signal({{10, 0}}), 4000, &heard, true).empty());
  EXPECT_FALSE(heard);
  const auto longer = signal({{5, 0}, {3, kSpeech}, {10, 0}, {2, kSpeech}, {14, 0}, {4, kSpeech}});
  const auto cut = segment(longer), cutWhole = segment(longer, 4000, nullptr, true);
  ASSERT_EQ(cutWhole.size(), cut.size());
  for (size_t i = 0; i < cut.size(); ++i) {
    EXPECT_EQ(cutWhole[i].samples, cut[i].samples) << i;
    EXPECT_EQ(cutWhole[i].covers, cut[i].covers) << i;
  }
}

TEST(VoiceActivitySegmenterTest, TheWindowsDoNotDependOnHowTheSamplesCome) {
  const auto samples = signal({{0.7, 0}, {3.3, kSpeech}, {2.5, 0}, {40, kSpeech}, {0.3, 0}});
  const auto whole = segment(samples, samples.size());
  for (size_t piece : {1, 511, 512, 513, 16000}) {
    const auto out = segment(samples, piece);
    ASSERT_EQ(out.size(), whole.size()) << piece;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].samples, whole[i].samples) << piece;
      EXPECT_EQ(out[i].covers, whole[i].covers) << piece;
      ASSERT_EQ(out[i].timeline.speech.size(), whole[i].timeline.speech.size()) << piece;
      for (size_t k = 0; k < out[i].timeline.speech.size(); ++k) {
        EXPECT_EQ(out[i].timeline.speech[k].begin, whole[i].timeline.speech[k].begin) << piece;
        EXPECT_EQ(out[i].timeline.speech[k].end, whole[i].timeline.speech[k].end) << piece;
      }
    }
  }
}

}  // namespace
}  // namespace brevane::engine
