/*
 * Runs one recognition from the argument vector to its JSON line. The checks run from cheap to
 * costly: element count, command word, options, then the file itself; the first that fails goes
 * through reject and ends the run with 1. Past them, the recognizer reports through two callbacks,
 * one feeding the progress line and one printing the result, and the status is 0 whatever that
 * result says.
 */
#include "cli/driver.hpp"

#include <algorithm>
#include <optional>

#include "cli/progress_report.hpp"
#include "cli/result_line.hpp"
#include "platform/file_system.hpp"
#include "platform/run_loop.hpp"
#include "recognition/speech_recognizer.hpp"

namespace brevane {

namespace {

constexpr const char* kCommandWord = "recognize";
constexpr const char* kAudioOption = "-i";
constexpr const char* kLanguageOption = "-l";
constexpr const char* kDefaultLanguage = "zh-CN";
// The invocation name counts too, so `brevane recognize -i` passes this check and is rejected
// later for having no audio path.
constexpr size_t kMinimumElementCount = 3;

int reject(const std::string& message) {
  printResult(RecognitionResult(false, "", message));
  return 1;
}

}  // namespace

int runDriver(const std::vector<std::string>& arguments,
              std::shared_ptr<service::SpeechService> service) {
  const size_t n = arguments.size();
  if (n < kMinimumElementCount) {
    return reject("参数不足。用法: brevane recognize -i <audio-file> -l <language>");
  }
  if (std::find(arguments.begin(), arguments.end(), kCommandWord) == arguments.end()) {
    return reject("命令未找到。使用 'recognize' 命令");
  }

  std::optional<std::string> audioPath;
  std::string language = kDefaultLanguage;
  // An option takes the element after it, a repeated one overrides the earlier, and unknown
  // elements are skipped. In `brevane recognize -i a.wav -l`, the last element has no value after
  // it, so the language stays zh-CN.
  for (size_t i = 1; i < n;) {
    if (arguments[i] == kAudioOption && i + 1 < n) {
      audioPath = arguments[i + 1];
      i += 2;
    } else if (arguments[i] == kLanguageOption && i + 1 < n) {
      language = arguments[i + 1];
      i += 2;
    } else {
      ++i;
    }
  }
  if (!audioPath) return reject("未指定音频文件。使用 -i 参数");

  const platform::FileUrl url = platform::fileUrlFromPath(*audioPath);
  if (!platform::fileExistsAtPath(*audioPath)) return reject("音频文件不存在: " + *audioPath);

  // The callbacks refer to this flag and to `progress`, so both are declared before the recognizer
  // and outlive the driver's hold on it.
  bool delivered = false;
  ProgressReport progress;
  std::shared_ptr<SpeechRecognizer> recognizer = SpeechRecognizer::create(
      std::move(service), [&progress](double done, double total) { progress.update(done, total); });
  recognizer->recognizeSpeech(url, language, [&](const RecognitionResult& result) {
    delivered = true;
    progress.end();  // the line is gone before the outcome is written
    printResult(result);
  });
  // The result may already have come during recognizeSpeech; the loop is entered only while it is
  // still awaited.
  if (!delivered) platform::mainRunLoop().run();
  recognizer.reset();
  return 0;
}

}  // namespace brevane
