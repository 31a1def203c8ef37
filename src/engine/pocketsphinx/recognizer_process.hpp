#pragma once

#include <memory>
#include <sys/types.h>

#include "engine/pipeline/utterance_recognizer.hpp"

namespace brevane::engine {

// A copy of a loaded recognizer, decoding in a child process forked from this
// one. The child shares the model's memory with this process copy-on-write,
// so the copy costs only the pages its searches write, a third of what a
// second load would, and it is ready without loading anything.
class RecognizerProcess : public UtteranceRecognizer {
 public:
  // Forks a child that decodes with its copy of `recognizer`, which no thread
  // may be using meanwhile. Null if no child could be started.
  static std::unique_ptr<RecognizerProcess> fork(UtteranceRecognizer& recognizer);
  ~RecognizerProcess() override;  // ends the child, even mid-utterance

  // The words of the copy's pieces, as one piece; the copy is never told
  // the text before.
  std::variant<std::vector<TextPiece>, SpeechError> recognize(const Utterance& utterance,
                                                              const TextBefore& before) override;
  std::unique_ptr<UtteranceRecognizer> splitInTwo() override;

 private:
  RecognizerProcess(pid_t child, int channel) : child_(child), channel_(channel) {}
  pid_t child_;
  int channel_;  // utterances to the child, its words back
};

}  // namespace brevane::engine
