#include "engine/on_device_speech_service.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/progress_line.hpp"
#include "platform/run_loop.hpp"

namespace brevane::engine {

namespace {

// Tells a person at a terminal how far the recognition of a long recording
// has got: the share done and the time taken, on standard error's progress
// line, erased when the report goes.
class ProgressReport {
 public:
  ProgressReport() : line_(platform::ProgressLine::onTerminal()) {}

  void update(double done, double total) {
    using namespace std::chrono;
    if (!line_ || std::max(done, total) < kLongRecording) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = steady_clock::now();
    if (shown_ && now - lastShown_ < kInterval && done < total) return;
    shown_ = true, lastShown_ = now;
    const std::string elapsed = clock(duration<double>(now - start_).count());
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(std::min(done / total, 1.0) * 100));
    line_->show(total > 0 ? "正在识别 " + std::string(percent) + "，已用 " + elapsed
                          : "正在识别，已识别 " + clock(done) + "，已用 " + elapsed);
  }

 private:
  static constexpr double kLongRecording = 30;  // seconds
  static constexpr auto kInterval = std::chrono::milliseconds(250);

  static std::string clock(double seconds) {
    const int whole = static_cast<int>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
  }

  const std::unique_ptr<platform::ProgressLine> line_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_;
};

// Runs one transcription on a thread of its own. The thread owns what it
// works with; the task only holds the flag that stops it and the thread to
// join, so releasing the task never leaves a thread running at exit.
class OnDeviceTask : public RecognitionTask {
 public:
  OnDeviceTask(OnDeviceSpeechService::EngineLoader engine, SpeechModel model,
                   RecognitionRequest request, ResultHandler handler)
      : cancelled_(std::make_shared<std::atomic<bool>>(false)) {
    worker_ = std::thread([engine = std::move(engine), model = std::move(model),
                           path = std::move(request.url.path), handler = std::move(handler),
                           cancelled = cancelled_]() mutable {
      auto loaded = engine();
      auto progress = std::make_unique<ProgressReport>();
      std::variant<std::string, SpeechError> outcome =
          std::holds_alternative<SpeechError>(loaded)
              ? std::get<SpeechError>(loaded)
              : std::get<const Engine*>(loaded)->transcribe(
                    model, path, *cancelled,
                    [&progress](double done, double total) { progress->update(done, total); });
      progress.reset();  // the line is gone before the outcome is written
      if (cancelled->load()) return;
      platform::mainRunLoop().post([handler = std::move(handler), outcome = std::move(outcome),
                          cancelled = std::move(cancelled)] {
        if (cancelled->load()) return;
        if (auto* error = std::get_if<SpeechError>(&outcome)) {
          handler(std::nullopt, *error);
        } else {
          handler(SpeechResult{true, std::get<std::string>(outcome)}, std::nullopt);
        }
      });
    });
  }

  ~OnDeviceTask() override {
    cancel();
    worker_.join();
  }

  void cancel() override { cancelled_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::thread worker_;
};

class OnDeviceRecognizer : public PlatformRecognizer {
 public:
  OnDeviceRecognizer(OnDeviceSpeechService::EngineLoader engine, SpeechModel model)
      : engine_(std::move(engine)), model_(std::move(model)) {}

  std::shared_ptr<RecognitionTask> recognitionTask(const RecognitionRequest& request,
                                                   ResultHandler handler) override {
    return std::make_shared<OnDeviceTask>(engine_, model_, request, std::move(handler));
  }

 private:
  OnDeviceSpeechService::EngineLoader engine_;
  SpeechModel model_;
};

}  // namespace

OnDeviceSpeechService::OnDeviceSpeechService(ModelCatalog catalog, EngineLoader engine)
    : catalog_(std::move(catalog)), engine_(std::move(engine)) {}

std::shared_ptr<PlatformRecognizer> OnDeviceSpeechService::makeRecognizer(
    const platform::Locale& locale) {
  auto model = catalog_.find(locale);
  if (!model) return nullptr;
  return std::make_shared<OnDeviceRecognizer>(engine_, std::move(*model));
}

void OnDeviceSpeechService::requestAuthorization(std::function<void(int status)> callback) {
  std::thread([callback = std::move(callback)]() mutable {
    callback(kAuthorized);
    callback = nullptr;  // what it held goes now, not at some later point of exit
  }).detach();
}

std::shared_ptr<SpeechService> defaultSpeechService() {
  return std::make_shared<OnDeviceSpeechService>(ModelCatalog::installed());
}

}  // namespace brevane::engine
