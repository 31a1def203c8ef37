#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/progress.hpp"
#include "engine/speech_error.hpp"
#include "platform/file_system.hpp"
#include "platform/locale.hpp"

namespace brevane::service {

// The user's answer to the request for speech recognition.
enum AuthorizationStatus : int {
  kNotDetermined = 0,
  kDenied = 1,
  kRestricted = 2,
  kAuthorized = 3,
};

struct SpeechResult {
  bool isFinal = false;
  std::string formattedString;  // the best transcription as text
};

// What to recognize: one audio file.
struct RecognitionRequest {
  platform::FileUrl url;
  bool shouldReportPartialResults = true;
  // Told on the task's thread; never after the outcome is delivered.
  engine::Progress progress = nullptr;
};

// Called with a result, an error, both or neither; on the main queue.
using ResultHandler =
    std::function<void(std::optional<SpeechResult>, std::optional<engine::SpeechError>)>;

// A recognition in progress. Releasing the last reference stops its work;
// no handler call follows a cancel() or the release.
class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  virtual void cancel() = 0;
};

// A recognizer for one language. A task it starts runs on after the
// recognizer itself has been released.
class PlatformRecognizer {
 public:
  virtual ~PlatformRecognizer() = default;
  virtual std::shared_ptr<RecognitionTask> recognitionTask(const RecognitionRequest& request,
                                                           ResultHandler handler) = 0;
};

class SpeechService {
 public:
  virtual ~SpeechService() = default;

  // A recognizer for `locale`, or none when the language is not supported.
  virtual std::shared_ptr<PlatformRecognizer> makeRecognizer(const platform::Locale& locale) = 0;

  // Calls `callback` once, later, on a thread of the service's choosing.
  virtual void requestAuthorization(std::function<void(int status)> callback) = 0;
};

// The on-device service of this platform.
std::shared_ptr<SpeechService> defaultSpeechService();

}  // namespace brevane::service
