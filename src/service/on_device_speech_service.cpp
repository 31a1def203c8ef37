#include "service/on_device_speech_service.hpp"

#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/run_loop.hpp"

namespace brevane::service {

using engine::Engine;
using engine::SpeechError;
using engine::SpeechModel;

namespace {

// Runs one transcription on a thread of its own. The thread owns what it
// works with; the task only holds the source of the stop that cancels it
// and the thread to join, so releasing the task never leaves a thread
// running at exit.
class OnDeviceTask : public RecognitionTask {
 public:
  OnDeviceTask(OnDeviceSpeechService::EngineLoader engine, SpeechModel model,
                   RecognitionRequest request, ResultHandler handler) {
    ResultHandler onFailure = handler;
    try {
      start(std::move(engine), std::move(model), std::move(request), std::move(handler));
    } catch (const std::system_error&) {
      // No thread to be had: memory ran out.
      platform::mainRunLoop().post([handler = std::move(onFailure), cancel = stop_.get_token()] {
        if (!cancel.stop_requested()) handler(std::nullopt, SpeechError{engine::kOutOfMemory});
      });
    }
  }

  ~OnDeviceTask() override {
    cancel();
    if (worker_.joinable()) worker_.join();
  }

  void cancel() override { stop_.request_stop(); }

 private:
  void start(OnDeviceSpeechService::EngineLoader engine, SpeechModel model,
             RecognitionRequest request, ResultHandler handler) {
    worker_ = std::thread([engine = std::move(engine), model = std::move(model),
                           path = std::move(request.url.path), progress = std::move(request.progress),
                           handler = std::move(handler),
                           cancel = stop_.get_token()]() mutable {
      auto loaded = engine();
      std::variant<std::string, SpeechError> outcome =
          std::holds_alternative<SpeechError>(loaded)
              ? std::get<SpeechError>(loaded)
              : std::get<const Engine*>(loaded)->transcribeWithModel(model, path, cancel, progress);
      if (cancel.stop_requested()) return;
      platform::mainRunLoop().post([handler = std::move(handler), outcome = std::move(outcome),
                                    cancel = std::move(cancel)] {
        if (cancel.stop_requested()) return;
        if (auto* error = std::get_if<SpeechError>(&outcome)) {
          handler(std::nullopt, *error);
        } else {
          handler(SpeechResult{true, std::get<std::string>(outcome)}, std::nullopt);
        }
      });
    });
  }

  std::stop_source stop_;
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
  auto answer = [callback = std::move(callback)]() mutable {
    callback(kAuthorized);
    callback = nullptr;  // what it held goes now, not at some later point of exit
  };
  try {
    std::thread(answer).detach();
  } catch (const std::system_error&) {
    // No thread to be had (memory ran out): the answer comes from the run
    // loop instead, as late as it would have.
    platform::mainRunLoop().post(std::move(answer));
  }
}

std::shared_ptr<SpeechService> defaultSpeechService() {
  return std::make_shared<OnDeviceSpeechService>(ModelCatalog::installed());
}

}  // namespace brevane::service
