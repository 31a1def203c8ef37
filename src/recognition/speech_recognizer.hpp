#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.hpp"
#include "recognition/recognition_result.hpp"
#include "service/speech_service.hpp"

namespace brevane {

using Completion = std::function<void(const RecognitionResult&)>;
using engine::Progress;

// Turns one request (an audio file and a language) into exactly one
// RecognitionResult, handed to the caller's completion. Every outcome leaves
// through finish(), which also stops the main loop the caller waits on.
class SpeechRecognizer : public std::enable_shared_from_this<SpeechRecognizer> {
 public:
  // `progress` is told how far a recognition has got, as the request's
  // progress is.
  static std::shared_ptr<SpeechRecognizer> create(
      std::shared_ptr<service::SpeechService> service = service::defaultSpeechService(),
      Progress progress = nullptr);

  // On the main thread, once. For an unsupported language the completion has
  // been called when this returns; otherwise it is called later, from the
  // main loop.
  void recognizeSpeech(const platform::FileUrl& from, const std::string& language,
                       Completion completion);

 private:
  SpeechRecognizer(std::shared_ptr<service::SpeechService> service, Progress progress);

  void startRecognition(service::PlatformRecognizer& speechRecognizer,
                        const platform::FileUrl& audioURL);
  void finish(const RecognitionResult& result);
  void finishWhereMemoryRunsOut(const std::function<void()>& step);

  std::shared_ptr<service::RecognitionTask> recognitionTask;
  Completion completion;
  std::shared_ptr<service::SpeechService> service_;
  Progress progress_;
};

}  // namespace brevane
