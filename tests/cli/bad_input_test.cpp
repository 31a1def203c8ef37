// Whatever the tool is given, it ends with one valid line, the right exit
// status and nothing on standard error.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/driver.hpp"
#include "engine/engine_module.hpp"
#include "model_files.hpp"
#include "service/on_device_speech_service.hpp"
#include "support/json_line.hpp"
#include "support/process.hpp"
#include "support/recordings.hpp"
#include "support/sanitized.hpp"

namespace brevane {
namespace {

using testing::parseOneLine;
using testing::runBrevane;

// Serves both as the prefix of real messages and as a marker: an Expected whose message is exactly
// this accepts any description after it.
constexpr const char* kRecognitionError = "识别错误: ";

// A failed recognition still goes with exit status 0 in these tests; 1 is expected for an input
// path that does not exist from the start.
struct Expected {
  int exitStatus;
  bool success;
  std::string message;  // a whole message, or "识别错误: " for any recognition error
};

void expectOutcome(const testing::ProcessOutput& run, const Expected& expected) {
  EXPECT_EQ(run.exitStatus, expected.exitStatus);
  EXPECT_EQ(run.err, "");
  const auto line = parseOneLine(run.out);
  EXPECT_EQ(line["success"], expected.success) << run.out;
  const std::string message = line["message"];
  if (expected.message == kRecognitionError) {
    // rfind with position 0 can match only at the start, so this checks the prefix without
    // searching the rest. The size check below then refuses a bare prefix.
    EXPECT_EQ(message.rfind(kRecognitionError, 0), 0u) << message;
    EXPECT_GT(message.size(), expected.message.size()) << "no description";
  } else {
    EXPECT_EQ(message, expected.message);
  }
  // A failure must carry an empty text. The transcript of a success is not compared here.
  if (!expected.success) {
    EXPECT_EQ(line["text"], "");
  }
}

TEST(BadInputTest, DamagedAndMisnamedFiles) {
  testing::TemporaryFolder folder;
  const std::string pcm = testing::samplePcm();
  // One second of 16-bit mono at 16000 Hz is 16000 * 2 = 32000 bytes.
  const std::string oneSecond = pcm.substr(0, 32000);
  // The wavBytes cases with a fourth argument declare more data than they hold: the hour-long one
  // claims 16000 * 2 * 3600 = 115200000 bytes and has 32000. Those two are expected to succeed on
  // the audio that is present.
  const struct {
    const char* name;
    std::string bytes;
    Expected expected;
  } files[] = {
      {"absurd-length.wav", testing::wavBytes(1, 16000, pcm, 0xFFFFFFF0u),
       {0, true, "识别成功"}},
      {"zero-channels.wav", testing::wavBytes(0, 16000, pcm), {0, false, kRecognitionError}},
      {"rate-1hz.wav", testing::wavBytes(1, 1, pcm), {0, false, "识别错误: 音频采样率无效"}},
      {"rate-10mhz.wav", testing::wavBytes(1, 10000000, pcm),
       {0, false, "识别错误: 音频采样率无效"}},
      {"one-sample.wav", testing::wavBytes(1, 16000, pcm.substr(0, 2)),
       {0, false, "识别错误: 未检测到语音"}},
      {"hour-cut-after-a-second.wav", testing::wavBytes(1, 16000, oneSecond, 16000 * 2 * 3600),
       {0, true, "识别成功"}},
      {"header-only.wav", testing::wavBytes(1, 16000, ""),
       {0, false, "识别错误: 文件中没有可解码的音频数据"}},
      {"text.wav", "RIFF? no, just a note.\n", {0, false, kRecognitionError}},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    testing::writeFile(folder.file(f.name), f.bytes);
    expectOutcome(runBrevane({"recognize", "-i", folder.file(f.name), "-l", "en-US"}),
                  f.expected);
  }
}

// OpenMP, which oneDNN brings in, reads settings of its own from the
// environment and reports on them, or on those it cannot read, on
// standard error.
TEST(BadInputTest, LibrariesSettingsInTheEnvironmentAreNotReportedOn) {
  const std::pair<const char*, const char*> settings[] = {
      {"OMP_DISPLAY_ENV", "TRUE"}, {"OMP_NUM_THREADS", "abc"}, {"GOMP_SPINCOUNT", "abc"}};
  for (const auto& [name, value] : settings) ::setenv(name, value, 1);
  const auto run = runBrevane({"recognize", "-i", testing::samplePath(), "-l", "en-US"});
  for (const auto& [name, value] : settings) ::unsetenv(name);
  expectOutcome(run, {0, true, "识别成功"});
}

TEST(BadInputTest, ADamagedModelIsARecognitionErrorThatSaysSo) {
  testing::TemporaryFolder folder;
  // Cut short after its header, so the model still says which languages it knows.
  fuzz::writeWhisperFolder(folder.file("whisper"), fuzz::tinyWhisperModel(14).substr(0, 1000));
  ::setenv("BREVANE_MODELS", folder.path().c_str(), 1);
  // The folder named in BREVANE_MODELS is a chosen one, searched before the installed models, so
  // the damaged model is the one picked. The variable is unset right after the run, as it would
  // otherwise steer later tests in this process.
  const auto run = runBrevane({"recognize", "-i", testing::samplePath(), "-l", "en-US"});
  ::unsetenv("BREVANE_MODELS");
  expectOutcome(run, {0, false, "识别错误: 语音模型文件不完整"});
}

TEST(BadInputTest, MemoryThatRunsOutIsSaidSo) {
#if BREVANE_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit here";
#endif
  // Whisper on Mandarin; PocketSphinx on English, with only its models
  // found (it ends the process where an allocation fails, unless told not to).
  const struct {
    const char* engine;
    std::vector<std::string> arguments;
    const char* models;
  } engines[] = {
      {"Whisper", {"recognize", "-i", testing::mandarinSamplePath()}, nullptr},
      {"PocketSphinx", {"recognize", "-i", testing::samplePath(), "-l", "en-US"},
       "/usr/share/pocketsphinx/model"},
  };
  for (const auto& engine : engines) {
    SCOPED_TRACE(engine.engine);
    if (engine.models) ::setenv("BREVANE_MODELS", engine.models, 1);
    const auto succeeds = [&](size_t kilobytes) {
      return parseOneLine(testing::runBrevaneInAddressSpace(kilobytes, engine.arguments).out)["success"] ==
             true;
    };
    // The least address space the recognition needs, to 10 MB, which the
    // release's libraries change: found by halving.
    size_t fails = 0, needed = 4000000;
    ASSERT_TRUE(succeeds(needed));
    while (needed - fails > 10000) {
      const size_t middle = (fails + needed) / 2;
      (succeeds(middle) ? needed : fails) = middle;
    }
    // With less, memory runs out in each place it can as the limit rises
    // (starting threads, loading the engine's libraries, readying the
    // products, the model load and decoding), and is said so each time.
    for (double share : {0.03, 0.25, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95}) {
      const size_t kilobytes = static_cast<size_t>(share * static_cast<double>(needed));
      SCOPED_TRACE(kilobytes);
      expectOutcome(testing::runBrevaneInAddressSpace(kilobytes, engine.arguments),
                    {0, false, "识别错误: 内存不足"});
    }
    ::unsetenv("BREVANE_MODELS");
  }
}

TEST(BadInputTest, ADamagedVoiceActivityModelIsARecognitionErrorThatSaysSo) {
  testing::TemporaryFolder folder;
  // The link puts an intact Whisper model in the same chosen folder as the damaged weights, so the
  // run gets past choosing a model and fails on the weights alone.
  std::filesystem::create_directory_symlink(testing::whisperModelFolder(), folder.file("whisper"));
  // The explicit length of 9 keeps the zero bytes, at the first of which a plain C string would
  // end. The first eight bytes announce a 64-byte header, of which only the opening brace follows.
  testing::writeFile(folder.file("silero_vad_16k.safetensors"), std::string("\x40\0\0\0\0\0\0\0{", 9));
  ::setenv("BREVANE_MODELS", folder.path().c_str(), 1);
  const auto run = runBrevane({"recognize", "-i", testing::mandarinSamplePath()});
  ::unsetenv("BREVANE_MODELS");
  expectOutcome(run, {0, false, "识别错误: 语音活动检测模型文件不完整"});
}

TEST(BadInputTest, FilesThatAreNotAudio) {
  testing::TemporaryFolder folder;
  // A PNG image under a .wav name: the name promises audio that the content does not have. The
  // film below is a real media file with a video stream only. Both are asserted, since a file that
  // was not made would lead to a different error.
  ASSERT_TRUE(testing::runFfmpeg({"-f", "lavfi", "-i", "color=c=green:s=16x16", "-frames:v", "1",
                                  "-f", "image2", "-c:v", "png", folder.file("image.wav")}));
  ASSERT_TRUE(testing::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32:r=5", "-t", "1",
                                  "-c:v", "mpeg4", folder.file("silent-film.mp4")}));
  for (const char* name : {"image.wav", "silent-film.mp4"}) {
    SCOPED_TRACE(name);
    expectOutcome(runBrevane({"recognize", "-i", folder.file(name), "-l", "en-US"}),
                  {0, false, "识别错误: 文件中没有音频"});
  }
}

// A pipe or a device is read once: a second open finds its writer gone (a
// named pipe would wait for another for ever) or nothing left in it.
TEST(BadInputTest, AudioThroughAPipeIsReadOnce) {
  testing::TemporaryFolder folder;
  const std::string silence = folder.file("silence.wav");
  // Three seconds of silence: 3 * 32000 zero bytes of 16-bit mono at 16000 Hz.
  testing::writeFile(silence, testing::wavBytes(1, 16000, std::string(3 * 32000, '\0')));
  const std::string fifo = folder.file("fifo");
  // If the tool opened the pipe a second time it would block for ever; `timeout` turns that into a
  // failed expectation after 60 seconds.
  const std::string run = std::string("timeout 60 ") + BREVANE_BINARY + " recognize -l en-US -i ";
  // In the named pipe case `cat` runs in the background, because opening a pipe for writing waits
  // until a reader opens it.
  const struct {
    const char* what;
    std::string command;
    Expected expected;
  } cases[] = {
      {"silence through a named pipe",
       "mkfifo " + fifo + " && (cat " + silence + " > " + fifo + " &) && exec " + run + fifo,
       {0, false, "识别错误: 未检测到语音"}},
      {"silence on standard input", "cat " + silence + " | " + run + "/dev/stdin",
       {0, false, "识别错误: 未检测到语音"}},
      {"speech on standard input", "cat " + testing::samplePath() + " | " + run + "/dev/stdin",
       {0, true, "识别成功"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // mkfifo fails on a path that exists. Removing one that does not is harmless.
    std::filesystem::remove(fifo);
    expectOutcome(testing::runProcess("/bin/sh", {"sh", "-c", c.command}), c.expected);
  }
}

TEST(BadInputTest, HugeArgumentsAndArgumentCounts) {
  const std::string sample = testing::samplePath();
  // At 40009 characters the path is far beyond what Linux accepts, so the existence check itself
  // fails; the tool is expected to report this like a missing file.
  const std::string longPath = "/tmp/" + std::string(40000, 'p') + ".wav";
  const std::string longLanguage(30000, 'l');
  expectOutcome(runBrevane({"recognize", "-i", longPath}), {1, false, "音频文件不存在: " + longPath});
  expectOutcome(runBrevane({"recognize", "-i", sample, "-l", longLanguage}),
                {0, false, "不支持的语言: " + longLanguage});

  std::vector<std::string> many(5000, "word");
  // The command comes after 5000 stray words and must still be found. The "xx" given here must
  // lose to the later "-l" options.
  many.insert(many.end(), {"recognize", "-i", sample, "-l", "xx"});
  many.insert(many.end(), 5000, "-l");  // the last "-l" has no value; the one before takes "-l"
  expectOutcome(runBrevane(many), {0, false, "不支持的语言: -l"});
}

// Stands between the driver and the real service to change the file after
// the driver saw it exist and before recognition opens it.
class ChangingFileService : public service::SpeechService {
 public:
  ChangingFileService(std::function<void()> change) : change_(std::move(change)) {}

  std::shared_ptr<service::PlatformRecognizer> makeRecognizer(
      const platform::Locale& locale) override {
    // recognizeSpeech() asks for the recognizer before anything else from the service, so the
    // change is in place before authorization and before the audio is read.
    change_();
    return real_->makeRecognizer(locale);
  }
  void requestAuthorization(std::function<void(int)> callback) override {
    real_->requestAuthorization(std::move(callback));
  }

 private:
  std::function<void()> change_;
  // Calls the engine's entry function directly in place of the default loader, so these tests need
  // no engine module on disk.
  std::shared_ptr<service::SpeechService> real_ =
      std::make_shared<service::OnDeviceSpeechService>(service::ModelCatalog::installed(),
                                                            [] { return brevane_engine(); });
};

// Runs the driver in this process; its exit status and its output.
testing::ProcessOutput runInProcess(const std::vector<std::string>& arguments,
                                    std::shared_ptr<service::SpeechService> service) {
  testing::ProcessOutput output;
  // The closure moves `service` into the driver, so it can be run only once.
  output.out = testing::captureStandardOutput(
      [&] { output.exitStatus = runDriver(arguments, std::move(service)); });
  return output;
}

TEST(BadInputTest, FileThatVanishesAfterTheExistenceCheck) {
  testing::TemporaryFolder folder;
  const std::string path = folder.file("vanishing.wav");
  // A copy, because the test deletes the file.
  std::filesystem::copy_file(testing::samplePath(), path);
  // The arguments begin with the program name here, which the runBrevane calls leave out.
  const auto run = runInProcess({"brevane", "recognize", "-i", path, "-l", "en-US"},
                                std::make_shared<ChangingFileService>([&] {
                                  std::filesystem::remove(path);
                                }));
  // A file lost this late is a recognition error with exit status 0, unlike a path that was
  // missing when the driver checked it.
  expectOutcome(run, {0, false, "识别错误: 音频文件不存在"});
}

TEST(BadInputTest, FileThatGrowsAfterTheExistenceCheck) {
  testing::TemporaryFolder folder;
  const std::string path = folder.file("growing.wav");
  // An empty file is enough to pass the existence check.
  testing::writeFile(path, "");
  const auto run = runInProcess({"brevane", "recognize", "-i", path, "-l", "en-US"},
                                std::make_shared<ChangingFileService>([&] {
                                  // Without overwrite_existing, copy_file would throw, as the
                                  // empty file is already there.
                                  std::filesystem::copy_file(
                                      testing::samplePath(), path,
                                      std::filesystem::copy_options::overwrite_existing);
                                }));
  // Success shows that the content is read after the change and that the earlier empty state has
  // no effect.
  expectOutcome(run, {0, true, "识别成功"});
}

}  // namespace
}  // namespace brevane
