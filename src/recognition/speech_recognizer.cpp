/*
 * Carries one recognition from request to result. recognizeSpeech finds a recognizer for the
 * language, asks for authorization and continues on the main loop in startRecognition, whose
 * handler reports to finish. Looking up the recognizer and starting the task run inside
 * finishWhereMemoryRunsOut, which turns a lack of memory into a failure result. finish hands over
 * the result, lets go of the task and stops the loop.
 */
#include "recognition/speech_recognizer.hpp"

#include <optional>
#include <utility>

#include "engine/speech_error.hpp"
#include "platform/locale.hpp"
#include "platform/run_loop.hpp"

namespace brevane {

namespace {

RecognitionResult failure(std::string message) { return {false, "", std::move(message)}; }

// The message for an authorization status other than "authorized".
std::string refusalMessage(int status) {
  switch (status) {
    case service::kNotDetermined: return "语音识别尚未授权";
    case service::kDenied: return "用户拒绝访问语音识别";
    case service::kRestricted: return "设备不支持语音识别";
    default: return "未知错误";
  }
}

}  // namespace

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::create(
    std::shared_ptr<service::SpeechService> service, Progress progress) {
  return std::shared_ptr<SpeechRecognizer>(
      new SpeechRecognizer(std::move(service), std::move(progress)));
}

SpeechRecognizer::SpeechRecognizer(std::shared_ptr<service::SpeechService> service,
                                   Progress progress)
    : service_(std::move(service)), progress_(std::move(progress)) {}

void SpeechRecognizer::recognizeSpeech(const platform::FileUrl& from, const std::string& language,
                                       Completion completion) {
  // Stored before anything can fail, because finish reports through this member.
  this->completion = std::move(completion);
  finishWhereMemoryRunsOut([&] {
    std::shared_ptr<service::PlatformRecognizer> recognizer =
        service_->makeRecognizer(platform::localeFromIdentifier(language));
    if (!recognizer) {
      // This finish runs before the caller has entered the main loop, so its stop() has no effect
      // on a later run(). The caller has to see that the result is in before it starts waiting.
      finish(failure("不支持的语言: " + language));
      return;
    }
    // The callback owns this object, the recognizer and the URL, so they last however late the
    // status arrives. It moves them on into the posted closure, and so can serve one call only.
    service_->requestAuthorization(
        [self = shared_from_this(), recognizer = std::move(recognizer), url = from](int status) mutable {
          // Posting brings the next step to the main loop's thread, whichever thread the status
          // came on. The closure needs its own memory guard, as the one around recognizeSpeech may
          // have ended by then.
          platform::mainRunLoop().post([status, self = std::move(self),
                                        recognizer = std::move(recognizer), url = std::move(url)] {
            self->finishWhereMemoryRunsOut([&] {
              if (status == service::kAuthorized) {
                self->startRecognition(*recognizer, url);
              } else {
                self->finish(failure(refusalMessage(status)));
              }
            });
          });
        });
  });
}

// The model lookup reads model files, and starting a task makes a thread,
// on the main thread: memory that runs out there is a recognition error as
// the engine's own would be, not an exception that ends the process.
void SpeechRecognizer::finishWhereMemoryRunsOut(const std::function<void()>& step) {
  // An empty optional means the step ran through; a value is the error to report.
  const auto error = engine::orOutOfMemory<std::optional<engine::SpeechError>>([&] {
    step();
    return std::optional<engine::SpeechError>();
  });
  if (error) finish(failure("识别错误: " + error->localizedDescription));
}

void SpeechRecognizer::startRecognition(service::PlatformRecognizer& speechRecognizer,
                                        const platform::FileUrl& audioURL) {
  service::RecognitionRequest request{audioURL};
  request.shouldReportPartialResults = false;
  request.progress = progress_;
  // A strong pointer in the handler could form a cycle through recognitionTask and keep this
  // object alive. With a weak one, a result that comes after the object is gone is dropped.
  std::weak_ptr<SpeechRecognizer> weakSelf = weak_from_this();
  auto handler = [weakSelf](std::optional<service::SpeechResult> result,
                            std::optional<engine::SpeechError> error) {
    std::shared_ptr<SpeechRecognizer> self = weakSelf.lock();
    if (!self) return;
    // An error wins over a result if both are given. A result that is not final is passed over,
    // leaving the completion waiting for a later call.
    if (error) {
      self->finish(failure("识别错误: " + error->localizedDescription));
    } else if (result) {
      if (result->isFinal) self->finish({true, result->formattedString, "识别成功"});
    } else {
      self->finish(failure("无结果且无错误"));
    }
  };
  recognitionTask = speechRecognizer.recognitionTask(request, std::move(handler));
}

void SpeechRecognizer::finish(const RecognitionResult& result) {
  // Clearing the completion after its call means a later finish has nobody to report to, so the
  // caller does not get a second result.
  if (completion) completion(result);
  completion = nullptr;
  if (recognitionTask) recognitionTask->cancel();
  recognitionTask = nullptr;
  platform::mainRunLoop().stop();
}

}  // namespace brevane
