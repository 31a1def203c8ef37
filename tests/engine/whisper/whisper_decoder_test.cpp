// The installed Whisper model on real speech.
#include "engine/whisper/whisper_decoder.hpp"

#include <gtest/gtest.h>

#include "engine/audio_decoder.hpp"
#include "platform/utf8.hpp"
#include "support/recordings.hpp"

namespace brevane::engine::whisper {
namespace {

// Gathers the whole recording in memory at 16000 samples a second, the rate the sample counts
// below rest on. If the file does not open, the expectation fails first and std::get then throws.
std::vector<int16_t> samplesOf(const std::string& path) {
  auto opened = AudioDecoder::open(path, 16000);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<AudioDecoder>>(opened));
  std::vector<int16_t> all, chunk;
  // The whole chunk is appended after each read, and any status but kSamples ends the loop.
  while (std::get<std::unique_ptr<AudioDecoder>>(opened)->read(chunk) ==
         AudioDecoder::Status::kSamples) {
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  return all;
}

// Loads the model anew on each call. A failure to load or to decode comes back as text starting
// "error: ", so the checks on the text fail and print the reason.
std::string decode(const WhisperModelChoice& choice, const std::vector<int16_t>& samples) {
  auto loaded = WhisperDecoder::load(choice, 2);
  if (auto* error = std::get_if<SpeechError>(&loaded)) return "error: " + error->localizedDescription;
  auto text = std::get<std::unique_ptr<WhisperDecoder>>(loaded)->decodeUtterance(samples);
  if (auto* error = std::get_if<SpeechError>(&text)) return "error: " + error->localizedDescription;
  return std::get<std::string>(text);
}

std::string decode(const WhisperModelChoice& choice, const std::string& path) {
  return decode(choice, samplesOf(path));
}

size_t characters(const std::string& text) {
  size_t count = 0;
  // nextCodePoint moves i on, so count goes up once per code point, not per byte: "线a" is 4 bytes
  // but counts 2.
  for (size_t i = 0; i < text.size(); ++count) platform::nextCodePoint(text, i);
  return count;
}

TEST(WhisperDecoderTest, EnglishKeepsTheModelsCapitalsAndPunctuation) {
  const std::string text = decode({testing::whisperModelFolder(), "en", ""}, testing::samplePath());
  EXPECT_GE(testing::wordRecall(testing::sampleTranscript(), text), 0.9) << text;
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(text.rfind("He might", 0), 0u) << text;
  EXPECT_EQ(text.back(), '.') << text;
}

TEST(WhisperDecoderTest, ChineseComesInTheScriptOfTheLocale) {
  const std::string simplified =
      decode({testing::whisperModelFolder(), "zh", "t2s.json"}, testing::mandarinSamplePath());
  const std::string traditional =
      decode({testing::whisperModelFolder(), "zh", "s2tw.json"}, testing::mandarinSamplePath());
  // Both runs read the same recording; only the conversion differs, so 线 must turn up in one and 線
  // in the other.
  EXPECT_NE(simplified.find("线城市虽然也处于调整中"), std::string::npos) << simplified;
  EXPECT_NE(traditional.find("線城市雖然也處於調整中"), std::string::npos) << traditional;
}

// The first 1.5 s of the Mandarin sample end inside a word; read at
// temperature 0 the model writes "1,2,3,4,3,4,..." to the end of its budget.
TEST(WhisperDecoderTest, AShortWindowThatGoesRoundInCirclesIsReadAgain) {
  std::vector<int16_t> samples = samplesOf(testing::mandarinSamplePath());
  // 1.5 s x 16000 samples a second.
  samples.resize(24000);
  const std::string text = decode({testing::whisperModelFolder(), "zh", "t2s.json"}, samples);
  EXPECT_NE(text.find("线"), std::string::npos) << text;
  // A loop soon passes this limit: "1,2,3,4,3,4," is 12 characters already, and one more "3,4,"
  // makes 16.
  EXPECT_LE(characters(text), 15u) << text;
}

}  // namespace
}  // namespace brevane::engine::whisper
