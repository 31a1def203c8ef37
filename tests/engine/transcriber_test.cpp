// Real speech through the real engine and its model.
#include "engine/transcriber.hpp"

#include <gtest/gtest.h>

#include "support/recordings.hpp"

namespace brevane::engine {
namespace {

// Both the dereference and std::get rely on the English model being found under this path and
// being a PocketSphinx one.
PocketSphinxModel english() {
  return std::get<PocketSphinxModel>(
      *ModelCatalog({}, {"/usr/share/pocketsphinx/model"}).find(platform::Locale{"en-US"}));
}

std::variant<std::string, SpeechError> transcribeFile(const std::string& path) {
  std::atomic<bool> cancelled{false};
  return transcribe(english(), path, cancelled);
}

TEST(TranscriberTest, RecognizesSpeechInEveryCommonFormat) {
  testing::TemporaryFolder folder;
  for (const auto& format : testing::commonFormats()) {
    SCOPED_TRACE(format.name);
    const std::string path = testing::makeSampleIn(format, folder.path());
    ASSERT_FALSE(path.empty());
    const auto outcome = transcribeFile(path);
    // The message after the assertion is evaluated only when it fails; on success, asking the
    // outcome for a SpeechError would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome))
        << std::get<SpeechError>(outcome).localizedDescription;
    // Recognition need not be exact: a recall of 0.6 against the known transcript leaves room for
    // misheard words while still failing on garbled audio.
    EXPECT_GE(testing::wordRecall(testing::sampleTranscript(), std::get<std::string>(outcome)),
              0.6)
        << std::get<std::string>(outcome);
  }
}

TEST(TranscriberTest, TheTranscriptIsTheSameWhateverTheNumberOfWorkers) {
  // The sample three times over, with pauses, long enough to be cut apart.
  testing::TemporaryFolder folder;
  const std::string sample = testing::samplePath();
  // Six inputs are joined in order, each but the last padded with 1.2 s or 0.4 s of silence, which
  // adds 4.4 s of pauses in all.
  ASSERT_TRUE(testing::runFfmpeg(
      {"-i", sample, "-i", sample, "-i", sample, "-i", sample, "-i", sample, "-i", sample,
       "-filter_complex",
       "[0]apad=pad_dur=1.2[a];[1]apad=pad_dur=0.4[b];[2]apad=pad_dur=1.2[c];"
       "[3]apad=pad_dur=0.4[d];[4]apad=pad_dur=1.2[e];[a][b][c][d][e][5]concat=n=6:v=0:a=1",
       folder.file("repeated.wav")}));
  std::atomic<bool> cancelled{false};
  const auto one = transcribe(english(), folder.file("repeated.wav"), cancelled, nullptr, 1);
  // The last argument is the number of workers. Two may finish their pieces in a different order
  // than one would, so equal text shows that the order of the recording is kept.
  const auto two = transcribe(english(), folder.file("repeated.wav"), cancelled, nullptr, 2);
  ASSERT_TRUE(std::holds_alternative<std::string>(one));
  ASSERT_TRUE(std::holds_alternative<std::string>(two));
  EXPECT_EQ(std::get<std::string>(one), std::get<std::string>(two));
  EXPECT_GE(testing::wordRecall(testing::sampleTranscript() + " " + testing::sampleTranscript(),
                                std::get<std::string>(one)),
            0.6)
      << std::get<std::string>(one);
}

TEST(TranscriberTest, SilenceIsNoSpeech) {
  testing::TemporaryFolder folder;
  ASSERT_TRUE(testing::runFfmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "3",
                                  folder.file("silence.wav")}));
  // Silence comes back as an error and not as an empty transcript, which keeps it apart from
  // cancelled work.
  const auto outcome = transcribeFile(folder.file("silence.wav"));
  ASSERT_TRUE(std::holds_alternative<SpeechError>(outcome));
  EXPECT_EQ(std::get<SpeechError>(outcome).localizedDescription, "未检测到语音");
}

TEST(TranscriberTest, CancelledWorkEndsEarlyWithNothing) {
  // The flag is already set when the call starts, and the outcome is an empty string, so
  // cancelling is not reported as an error.
  std::atomic<bool> cancelled{true};
  const auto outcome = transcribe(english(), testing::samplePath(), cancelled);
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
  EXPECT_EQ(std::get<std::string>(outcome), "");
}

TEST(TranscriberTest, ABrokenModelIsAnErrorNotACrash) {
  testing::TemporaryFolder folder;
  PocketSphinxModel broken = english();
  // Only the language model's path is replaced; the rest of the model stays as installed, so the
  // failure comes from this file.
  broken.languageModel = folder.file("broken.lm.bin");
  testing::writeFile(broken.languageModel, "not a language model");
  std::atomic<bool> cancelled{false};
  const auto outcome = transcribe(broken, testing::samplePath(), cancelled);
  ASSERT_TRUE(std::holds_alternative<SpeechError>(outcome));
  EXPECT_EQ(std::get<SpeechError>(outcome).localizedDescription,
            "语音模型加载失败，模型文件可能已损坏");
}

}  // namespace
}  // namespace brevane::engine
