/*
 * Plays back a test's script in place of real recognition. Starting a task records the request,
 * handler and task in the service, then queues the scripted calls, so nothing reaches the handler
 * until the main loop runs. Recognizers and tasks refer back to the service, which must outlive
 * them.
 */
#include "support/fake_speech_service.hpp"

#include <new>

#include "platform/run_loop.hpp"

namespace brevane::testing {

class FakeSpeechService::Recognizer : public service::PlatformRecognizer {
 public:
  explicit Recognizer(FakeSpeechService& service) : service_(service) {}

  std::shared_ptr<service::RecognitionTask> recognitionTask(
      const service::RecognitionRequest& request, service::ResultHandler handler) override {
    auto task = std::make_shared<FakeTask>(service_.taskCancels);
    service_.request = request;
    service_.handler = handler;
    // Held weakly, so a test can see when the caller lets go of the task.
    service_.task = task;
    for (const HandlerCall& call : service_.script) {
      platform::mainRunLoop().post([handler, call] { handler(call.result, call.error); });
    }
    if (service_.stopLoopAfterScript) {
      platform::mainRunLoop().post([] { platform::mainRunLoop().stop(); });
    }
    return task;
  }

 private:
  FakeSpeechService& service_;
};

FakeSpeechService::~FakeSpeechService() {
  // A thread still joinable when destroyed would end the program.
  for (std::thread& thread : threads_) thread.join();
}

std::shared_ptr<service::PlatformRecognizer> FakeSpeechService::makeRecognizer(
    const platform::Locale& locale) {
  // Recorded first, so failed lookups are listed too.
  localesAsked.push_back(locale.identifier);
  if (outOfMemory) throw std::bad_alloc();
  if (!supportsLanguage) return nullptr;
  return std::make_shared<Recognizer>(*this);
}

void FakeSpeechService::requestAuthorization(std::function<void(int status)> callback) {
  ++authorizationRequests;
  threads_.emplace_back([callback = std::move(callback), status = authorizationStatus]() mutable {
    callback(status);
    // Frees what the callback captured on this thread, before it ends.
    callback = nullptr;
  });
}

}  // namespace brevane::testing
