// The installed Whisper model on real speech.
#include "engine/whisper/whisper_recognizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine_options.hpp"
#include "engine/pipeline/audio_reader.hpp"
#include "engine/pipeline/voice_activity_segmenter.hpp"
#include "engine/silero/voice_activity_detector.hpp"
#include "model_files.hpp"
#include "platform/utf8.hpp"
#include "support/recordings.hpp"

namespace brevane::engine::whisper {
namespace {

std::vector<int16_t> samplesOf(const std::string& path) {
  auto opened = AudioReader::open(path, 16000);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<AudioReader>>(opened));
  std::vector<int16_t> all, chunk;
  while (std::get<std::unique_ptr<AudioReader>>(opened)->read(chunk) ==
         AudioReader::Status::kSamples) {
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  return all;
}

// A recognizer of `choice` as the tool loads it for its language.
std::variant<std::unique_ptr<WhisperRecognizer>, SpeechError> load(const WhisperModelChoice& choice) {
  return WhisperRecognizer::load(choice, 2, EngineOptions::forLanguage(choice.language).transcription);
}

std::string decode(const WhisperModelChoice& choice, const Utterance& utterance) {
  auto loaded = load(choice);
  if (auto* error = std::get_if<SpeechError>(&loaded)) return "error: " + error->localizedDescription;
  auto pieces = std::get<std::unique_ptr<WhisperRecognizer>>(loaded)->recognize(utterance, {});
  if (auto* error = std::get_if<SpeechError>(&pieces)) return "error: " + error->localizedDescription;
  return WhisperRecognizer::textWriter(choice)->write({std::get<0>(pieces)});
}

std::string decode(const WhisperModelChoice& choice, const std::vector<int16_t>& samples) {
  return decode(choice, Utterance{samples, true, {}, samples.size()});
}

std::string decode(const WhisperModelChoice& choice, const std::string& path) {
  return decode(choice, samplesOf(path));
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

size_t characters(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) platform::nextCodePoint(text, i);
  return count;
}

TEST(WhisperRecognizerTest, EnglishKeepsTheModelsCapitalsAndPunctuation) {
  const std::string text = decode({testing::whisperModelFolder(), "en", ""}, testing::samplePath());
  EXPECT_GE(testing::wordRecall(testing::sampleTranscript(), text), 0.9) << text;
  EXPECT_EQ(text.rfind("He might", 0), 0u) << text;
  EXPECT_EQ(text.back(), '.') << text;
}

TEST(WhisperRecognizerTest, ChineseComesInTheScriptOfTheLocale) {
  const std::string simplified =
      decode({testing::whisperModelFolder(), "zh", "t2s.json"}, testing::mandarinSamplePath());
  const std::string traditional =
      decode({testing::whisperModelFolder(), "zh", "s2tw.json"}, testing::mandarinSamplePath());
  EXPECT_NE(simplified.find("线"), std::string::npos) << simplified;
  EXPECT_NE(simplified.find("虽然也处于调整中"), std::string::npos) << simplified;
  EXPECT_NE(traditional.find("線"), std::string::npos) << traditional;
  EXPECT_NE(traditional.find("雖然也處於調整中"), std::string::npos) << traditional;
}

// The first 1.5 s of the Mandarin sample end inside a word; read at
// temperature 0 the model writes "1,2,3,4,3,4,..." to the end of its budget.
TEST(WhisperRecognizerTest, AShortWindowThatGoesRoundInCirclesIsReadAgain) {
  std::vector<int16_t> samples = samplesOf(testing::mandarinSamplePath());
  samples.resize(24000);
  const std::string text = decode({testing::whisperModelFolder(), "zh", "t2s.json"}, samples);
  EXPECT_NE(text.find("线"), std::string::npos) << text;
  EXPECT_LE(characters(text), 15u) << text;
}

// Said three times over, a sentence is written once for all three: the model
// takes the repeats for one. Knowing where speech was heard, the recognizer sees
// that text too sparse for the speech and reads the parts on their own.
// The windows of speech the voice activity detector hears in `samples`.
std::vector<Utterance> windowsOf(const std::vector<int16_t>& samples) {
  auto model = silero::VoiceActivityModel::load(testing::voiceActivityModelPath());
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const silero::VoiceActivityModel>>(model));
  std::vector<Utterance> windows;
  VoiceActivitySegmenter segmenter(
      std::make_unique<silero::VoiceActivityDetector>(
          std::get<std::shared_ptr<const silero::VoiceActivityModel>>(model)),
      30, [&](Utterance&& window) {
        if (window.hasSpeech) windows.push_back(std::move(window));
      });
  segmenter.add(samples.data(), samples.size());
  segmenter.finish();
  return windows;
}

TEST(WhisperRecognizerTest, SpeechTheTextPassesOverIsReadOnItsOwn) {
  testing::TemporaryFolder folder;
  const std::string path =
      testing::repeatedRecording(folder, {testing::mandarinSamplePath()}, 3, 1.0);
  const std::vector<Utterance> windows = windowsOf(samplesOf(path));
  ASSERT_GE(windows.size(), 1u);
  ASSERT_GE(windows[0].timeline.speech.size(), 3u);
  const std::string text =
      decode({testing::whisperModelFolder(), "zh", "t2s.json"}, windows[0]);
  EXPECT_EQ(occurrences(text, "处于调整中"), 3u) << text;
}

// Given its initial prompt where speech was heard, the model writes Mandarin in
// simplified characters, as said in mainland China, even with no
// conversion after it.
TEST(WhisperRecognizerTest, MandarinHeardIsWrittenInSimplifiedCharacters) {
  const std::vector<Utterance> windows = windowsOf(samplesOf(testing::mandarinSamplePath()));
  ASSERT_EQ(windows.size(), 1u);
  const std::string text = decode({testing::whisperModelFolder(), "zh", ""}, windows[0]);
  EXPECT_NE(text.find("线"), std::string::npos) << text;
  EXPECT_NE(text.find("调整中"), std::string::npos) << text;
}

// A second of speech cut close at both ends, as a voice command comes:
// wherever in a sentence it was cut, the model's best reading of it comes
// back, never none. (The model takes speech from its first instant, or a
// word cut in two, for no speech: Chinese is read with silence put around
// it, English as it comes.)
TEST(WhisperRecognizerTest, ASecondOfSpeechCutCloseGivesText) {
  const struct {
    WhisperModelChoice choice;
    std::vector<std::string> paths;
  } cases[] = {
      {{testing::whisperModelFolder(), "zh", "t2s.json"},
       {testing::mandarinSamplePath(), testing::secondMandarinSamplePath()}},
      {{testing::whisperModelFolder(), "en", ""}, {testing::samplePath()}},
  };
  constexpr size_t kRate = 16000;
  for (const auto& [choice, paths] : cases) {
    auto loaded = load(choice);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WhisperRecognizer>>(loaded));
    WhisperRecognizer& recognizer = *std::get<std::unique_ptr<WhisperRecognizer>>(loaded);
    const auto writer = WhisperRecognizer::textWriter(choice);
    for (const std::string& path : paths) {
      const std::vector<int16_t> samples = samplesOf(path);
      // Where the sentence starts: its first sample above 1% of full scale.
      const auto loud = [](int16_t x) { return x > 327 || x < -327; };
      const size_t first =
          static_cast<size_t>(std::find_if(samples.begin(), samples.end(), loud) - samples.begin());
      for (double offset : {0.0, 0.2, 0.4, 0.6}) {
        SCOPED_TRACE(path + " from " + std::to_string(offset) + " s");
        const size_t from = first + static_cast<size_t>(offset * kRate);
        ASSERT_LE(from + kRate, samples.size());
        const std::vector<int16_t> second(samples.begin() + static_cast<long>(from),
                                          samples.begin() + static_cast<long>(from + kRate));
        const std::vector<Utterance> windows = windowsOf(second);
        ASSERT_EQ(windows.size(), 1u);
        const auto pieces = recognizer.recognize(windows[0], {});
        ASSERT_TRUE(std::holds_alternative<std::vector<TextPiece>>(pieces));
        EXPECT_FALSE(writer->write({std::get<0>(pieces)}).empty());
      }
    }
  }
}

TEST(WhisperRecognizerTest, EveryShapeAndStorageRunsToAnAnswer) {
  using fuzz::Storage;
  const struct {
    const char* what;
    fuzz::TinyShape shape;
    Storage storage;
  } cases[] = {
      {"float32", {}, Storage::kFloat32},
      {"float16", {}, Storage::kFloat16},
      {"bfloat16", {}, Storage::kBFloat16},
      {"int8 with scales", {}, Storage::kInt8},
      {"128 mel bins, as large-v3", {128, 2, 2}, Storage::kFloat16},
      {"4 decoder layers, as large-v3-turbo", {128, 2, 4}, Storage::kInt8},
      {"2 decoder layers, as distil-large-v3", {128, 3, 2}, Storage::kBFloat16},
  };
  const std::vector<int16_t> speech = samplesOf(testing::samplePath());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TemporaryFolder folder;
    fuzz::writeWhisperFolder(folder.path(), fuzz::tinyWhisperModel(14, c.shape, c.storage));
    // Text or no speech, whatever the weights of no meaning make of it.
    EXPECT_EQ(decode({folder.path(), "en", ""}, speech).rfind("error: ", 0), std::string::npos);
  }
}

}  // namespace
}  // namespace brevane::engine::whisper
