#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/speech_service.hpp"

namespace brevane::testing {

struct HandlerCall {
  std::optional<service::SpeechResult> result;
  std::optional<engine::SpeechError> error;
};

class FakeTask : public service::RecognitionTask {
 public:
  explicit FakeTask(int& cancels) : cancels_(cancels) {}
  void cancel() override { ++cancels_; }

 private:
  int& cancels_;
};

// A speech service whose answers a test sets. Authorization answers on a
// thread of its own, as the real one does; once a task starts, the scripted
// handler calls are posted to the main queue, then (if asked) a stop.
class FakeSpeechService : public service::SpeechService {
 public:
  ~FakeSpeechService() override;

  std::shared_ptr<service::PlatformRecognizer> makeRecognizer(
      const platform::Locale& locale) override;
  void requestAuthorization(std::function<void(int status)> callback) override;

  // What the test sets.
  bool supportsLanguage = true;
  bool outOfMemory = false;  // memory runs out as a recognizer is looked for
  int authorizationStatus = service::kAuthorized;
  std::vector<HandlerCall> script;
  bool stopLoopAfterScript = false;

  // What the test reads.
  std::vector<std::string> localesAsked;
  int authorizationRequests = 0;
  std::optional<service::RecognitionRequest> request;
  service::ResultHandler handler;
  std::weak_ptr<FakeTask> task;
  int taskCancels = 0;

 private:
  class Recognizer;
  std::vector<std::thread> threads_;
};

}  // namespace brevane::testing
