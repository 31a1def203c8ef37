#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/pipeline/text_writer.hpp"
#include "engine/pipeline/utterance.hpp"
#include "engine/pipeline/utterance_recognizer.hpp"
#include "engine/speech_error.hpp"

namespace brevane::engine {

// How many recognizers run side by side by default: one per core, at most two.
int defaultWorkerCount();

// Decodes utterances on worker threads and hands back their text in the
// order the utterances came, whatever the number of workers: a recognizer
// that asks for the text before an utterance waits for that one's, so the
// text is the same for one worker or two. The first worker
// starts at once, so its model loads while the audio is read. Another
// starts only when utterances are left waiting: the first worker, between
// utterances, splits its recognizer in two for it, the second sharing the
// loaded model.
class ParallelDecoding {
 public:
  // `done` is told how many samples each utterance covers once it has been
  // decoded or passed over, on whichever thread that happened. A stop
  // requested through `cancel` cancels the work, and ends at once any wait
  // for room in the queue, for an utterance or for the text.
  ParallelDecoding(const RecognizerFactory& recognizers, int maxWorkers, std::stop_token cancel,
                   std::function<void(size_t samples)> done);
  ~ParallelDecoding();

  // Queues an utterance, waiting while the queue is full; one without
  // speech is passed over. False once the work has failed or been cancelled.
  bool add(Utterance&& utterance);

  // Waits for every queued utterance, and for the first recognizer to be
  // made: the text of each, in order, its first piece after the pause the
  // segmenter measured before the utterance; the first error met, a model
  // that could not load among them; or none once cancelled.
  std::variant<std::vector<std::vector<TextPiece>>, SpeechError> finish();

 private:
  struct Job {
    size_t index;
    Utterance utterance;
  };

  bool stopped() const;
  void fail(const SpeechError& error);
  void workFirst();
  // A worker's loop: nothing escapes it, memory that runs out on it (in a
  // recognizer, a callback or our own bookkeeping) ends the work with that
  // error, not the process.
  void workSafely(UtteranceRecognizer& recognizer, bool first);
  void work(UtteranceRecognizer& recognizer, bool first);
  // The text of utterance `index - 1`, once it is decoded.
  std::vector<TextPiece> textBefore(UtteranceRecognizer& recognizer, size_t index);
  // Waits until `done`, the waiting worker's core lent to the others: a
  // worker waits for the text before, or with nothing left to decode.
  void waitLending(UtteranceRecognizer& recognizer, std::unique_lock<std::mutex>& lock,
                   const std::function<bool()>& done);

  const RecognizerFactory& recognizers_;
  const size_t maxWorkers_;
  const std::stop_token cancel_;
  const std::function<void(size_t)> done_;
  std::mutex mutex_;
  std::condition_variable_any changed_;  // also woken by a cancel
  std::deque<Job> queue_;
  std::vector<std::vector<TextPiece>> texts_;  // per utterance, in order
  std::vector<bool> decoded_;                  // per utterance: its text is in
  std::optional<SpeechError> error_;
  size_t busy_ = 0;  // workers decoding an utterance
  bool loaded_ = false;  // the first recognizer is made, or failed to be
  bool closed_ = false;
  bool stopping_ = false;
  bool wantWorker_ = false;                    // an utterance was left waiting
  std::shared_ptr<UtteranceRecognizer> recognizer_;  // the first worker's
  std::vector<std::thread> others_;            // started by the first worker
  std::thread first_;                          // last: starts once the rest is set up
};

}  // namespace brevane::engine
