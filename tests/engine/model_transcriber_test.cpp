// Real speech through the real engine and its model.
#include "engine/model_transcriber.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "service/model_catalog.hpp"
#include "support/recordings.hpp"

namespace brevane::engine {
namespace {

PocketSphinxModel english() {
  return std::get<PocketSphinxModel>(
      *service::ModelCatalog({}, {"/usr/share/pocketsphinx/model"}).find(platform::Locale{"en-US"}));
}

std::variant<std::string, SpeechError> transcribeInEnglish(const std::string& path) {
  return transcribeWithModel(english(), path, {});
}

// The decoder's own test holds every format to the source signal; here
// one compressed track in a video goes all the way to text.
TEST(ModelTranscriberTest, RecognizesSpeechInAVideosCompressedTrack) {
  testing::TemporaryFolder folder;
  const auto& formats = testing::commonFormats();
  const auto video = std::find_if(formats.begin(), formats.end(),
                                  [](const auto& format) { return format.name == "video.mp4"; });
  ASSERT_NE(video, formats.end());
  const std::string path = testing::makeSampleIn(*video, folder.path());
  ASSERT_FALSE(path.empty());
  const auto outcome = transcribeInEnglish(path);
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome))
      << std::get<SpeechError>(outcome).localizedDescription;
  EXPECT_GE(testing::wordRecall(testing::sampleTranscript(), std::get<std::string>(outcome)), 0.6)
      << std::get<std::string>(outcome);
}

std::string times(const std::string& text, int copies) {
  std::string out;
  for (int i = 0; i < copies; ++i) out += text + " ";
  return out;
}

// The transcript of `path` by `model`, checked to be the same on one
// worker as on two; empty, with a failure, if either run fails.
std::string sameOnOneWorkerOrTwo(const SpeechModel& model, const std::string& path) {
  const auto one = transcribeWithModel(model, path, {}, nullptr, 1);
  const auto two = transcribeWithModel(model, path, {}, nullptr, 2);
  for (const auto* outcome : {&one, &two}) {
    if (const auto* error = std::get_if<SpeechError>(outcome)) {
      ADD_FAILURE() << error->localizedDescription;
      return "";
    }
  }
  EXPECT_EQ(std::get<std::string>(one), std::get<std::string>(two));
  return std::get<std::string>(one);
}

TEST(ModelTranscriberTest, TheTranscriptIsTheSameWhateverTheNumberOfWorkers) {
  // Long enough to be cut into several utterances.
  testing::TemporaryFolder folder;
  const std::string path = testing::repeatedRecording(folder, {testing::samplePath()}, 12, 1.0);
  const std::string text = sameOnOneWorkerOrTwo(english(), path);
  EXPECT_GE(testing::wordRecall(times(testing::sampleTranscript(), 12), text), 0.6) << text;
}

// `count` readings of the two Mandarin samples by turns, each sentence in
// its place, none lost and none twice: the words each ends with come by
// turns.
// How many full-width marks the text holds.
size_t marksIn(const std::string& text) {
  size_t count = 0;
  for (const char* mark : {"，", "。", "？", "！"}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) ++count;
  }
  return count;
}

void expectSentencesByTurns(const std::string& text, int count) {
  size_t at = 0;
  for (int sentence = 0; sentence < count; ++sentence) {
    at = text.find(sentence % 2 == 0 ? "调整中" : "情况", at);
    ASSERT_NE(at, std::string::npos) << "sentence " << sentence + 1 << " in " << text;
    ++at;
  }
  EXPECT_EQ(text.find("调整中", at), std::string::npos) << text;
  EXPECT_EQ(text.find("情况", at), std::string::npos) << text;
}

TEST(ModelTranscriberTest, WhisperWindowsJoinInOrderWhateverTheNumberOfWorkers) {
  // Over 30 s, so more than one window; Chinese joins without blanks.
  testing::TemporaryFolder folder;
  const std::string path = testing::repeatedRecording(
      folder, {testing::mandarinSamplePath(), testing::secondMandarinSamplePath()}, 8, 1.0);
  const SpeechModel mandarin = WhisperModelChoice{testing::whisperModelFolder(), "zh", "t2s.json",
                                                     testing::voiceActivityModelPath()};
  const std::string text = sameOnOneWorkerOrTwo(mandarin, path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find(' '), std::string::npos) << text;
  expectSentencesByTurns(text, 8);
  // A second or more between the sentences: a mark between each two, in a
  // window or where two join.
  EXPECT_GE(marksIn(text), 7u) << text;
  const std::string said =
      times(testing::mandarinSampleTranscript() + testing::secondMandarinSampleTranscript(), 4);
  EXPECT_GE(testing::wordRecall(said, text), 0.75) << text;
}

// A plucked C major chord every 1.5 s.
const std::string kChords =
    "aevalsrc='(sin(2*PI*261.6*t)+sin(2*PI*329.6*t)+sin(2*PI*392*t))*0.2*exp(-3*mod(t,1.5))':s=16000";

TEST(ModelTranscriberTest, NoSpeechIsHeardInSilenceNoiseTonesOrMusic) {
  const std::vector<std::pair<const char*, std::string>> sounds = {
      {"silence", "anullsrc=r=16000:cl=mono"},
      {"white noise", "anoisesrc=color=white:amplitude=0.1:seed=1"},
      {"loud pink noise", "anoisesrc=color=pink:amplitude=0.5:seed=2"},
      {"a tone", "sine=frequency=440"},
      {"mains hum", "sine=frequency=50:sample_rate=16000"},
      {"beeps", "sine=frequency=1000,volume='lt(mod(t,1),0.3)':eval=frame"},
      {"bursts of noise", "anoisesrc=color=white:amplitude=0.3:seed=3,volume='lt(mod(t,1.3),0.4)':eval=frame"},
      {"plucked chords", kChords},
  };
  // Where the voice activity model hears no speech, Whisper reads it all.
  // PocketSphinx, which has no such model, is held to silence alone.
  const auto whisper = [](const char* language) -> SpeechModel {
    return WhisperModelChoice{testing::whisperModelFolder(), language, "",
                              testing::voiceActivityModelPath()};
  };
  const std::vector<std::tuple<const char*, SpeechModel, size_t>> models = {
      {"Whisper, en", whisper("en"), sounds.size()},
      {"Whisper, zh", whisper("zh"), sounds.size()},
      {"PocketSphinx, en", english(), 1},
  };
  testing::TemporaryFolder folder;
  for (size_t i = 0; i < sounds.size(); ++i) {
    const auto& [name, source] = sounds[i];
    const std::string path = folder.file(std::string(name) + ".wav");
    ASSERT_TRUE(testing::runFfmpeg({"-y", "-f", "lavfi", "-i", source, "-t", "6", path}));
    for (const auto& [engine, model, soundsHeld] : models) {
      if (i >= soundsHeld) continue;
      SCOPED_TRACE(std::string(name) + ", " + engine);
      const auto outcome = transcribeWithModel(model, path, {});
      ASSERT_TRUE(std::holds_alternative<SpeechError>(outcome)) << std::get<std::string>(outcome);
      EXPECT_EQ(std::get<SpeechError>(outcome).localizedDescription, "未检测到语音");
    }
  }
}

// Sentences with a tone, noise and music between them: each sentence is
// read, and nothing of the breaks.
TEST(ModelTranscriberTest, WhisperReadsEverySentenceBetweenBreaksAndNothingOfThem) {
  testing::TemporaryFolder folder;
  const std::vector<std::pair<std::string, std::string>> breaks = {
      {"tone", "sine=frequency=1000:sample_rate=16000,volume=0.3"},
      {"noise", "anoisesrc=color=pink:amplitude=0.2:seed=4:sample_rate=16000"},
      {"music", kChords},
  };
  std::vector<std::string> arguments;
  const std::string sentences[] = {testing::mandarinSamplePath(), testing::secondMandarinSamplePath()};
  for (size_t i = 0; i < 4; ++i) {
    arguments.insert(arguments.end(), {"-i", sentences[i % 2]});
    if (i < breaks.size()) {
      arguments.insert(arguments.end(), {"-f", "lavfi", "-t", "10", "-i", breaks[i].second});
    }
  }
  std::ostringstream filter;
  for (size_t i = 0; i < 7; ++i) {
    filter << '[' << i << "]aformat=sample_rates=16000:channel_layouts=mono[a" << i << "];";
  }
  for (size_t i = 0; i < 7; ++i) filter << "[a" << i << ']';
  filter << "concat=n=7:v=0:a=1";
  arguments.insert(arguments.end(), {"-filter_complex", filter.str(), folder.file("breaks.wav")});
  ASSERT_TRUE(testing::runFfmpeg(arguments));
  const SpeechModel mandarin = WhisperModelChoice{testing::whisperModelFolder(), "zh", "t2s.json",
                                                  testing::voiceActivityModelPath()};
  const auto outcome = transcribeWithModel(mandarin, folder.file("breaks.wav"), {});
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome))
      << std::get<SpeechError>(outcome).localizedDescription;
  const std::string& text = std::get<std::string>(outcome);
  expectSentencesByTurns(text, 4);
  // Sentences 10 s apart come apart.
  EXPECT_GE(marksIn(text), 3u) << text;
  // A character misread moves these by 0.02; a sentence lost or made up of
  // a break, by 0.2 or more.
  const std::string said =
      times(testing::mandarinSampleTranscript() + testing::secondMandarinSampleTranscript(), 2);
  EXPECT_GE(testing::wordRecall(said, text), 0.75) << text;
  EXPECT_GE(testing::wordRecall(text, said), 0.75) << text;  // nothing made up
}

TEST(ModelTranscriberTest, CancelledWorkEndsEarlyWithNothing) {
  std::stop_source cancel;
  cancel.request_stop();
  const auto outcome = transcribeWithModel(english(), testing::samplePath(), cancel.get_token());
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), "");
}

TEST(ModelTranscriberTest, ABrokenModelIsAnErrorNotACrash) {
  testing::TemporaryFolder folder;
  PocketSphinxModel broken = english();
  broken.languageModel = folder.file("broken.lm.bin");
  testing::writeFile(broken.languageModel, "not a language model");
  const auto outcome = transcribeWithModel(broken, testing::samplePath(), {});
  ASSERT_TRUE(std::holds_alternative<SpeechError>(outcome));
  EXPECT_EQ(std::get<SpeechError>(outcome).localizedDescription,
            "语音模型加载失败，模型文件可能已损坏");
}

}  // namespace
}  // namespace brevane::engine
