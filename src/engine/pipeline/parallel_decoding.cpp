#include "engine/pipeline/parallel_decoding.hpp"

#include <new>
#include <system_error>

#include "engine/pipeline/text_writer.hpp"
#include "platform/process.hpp"

namespace brevane::engine {

namespace {

// Utterances waiting for a recognizer; bounded, so a long file is never held whole.
constexpr size_t kMaxQueued = 2;

}  // namespace

int defaultWorkerCount() {
  return platform::usableCores() >= 2 ? 2 : 1;
}

ParallelDecoding::ParallelDecoding(const RecognizerFactory& recognizers, int maxWorkers,
                                   std::stop_token cancel,
                                   std::function<void(size_t samples)> done)
    : recognizers_(recognizers),
      maxWorkers_(maxWorkers < 1 ? 1 : static_cast<size_t>(maxWorkers)),
      cancel_(std::move(cancel)),
      done_(std::move(done)),
      first_([this] { workFirst(); }) {}

ParallelDecoding::~ParallelDecoding() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    stopping_ = true;
  }
  changed_.notify_all();
  first_.join();
  // Only the first worker adds others, so the list is settled now.
  for (std::thread& worker : others_) worker.join();
  // The recognizers split from the first are gone with their threads; only
  // now is the first freed, as freeing writes to every page of it and each
  // page still shared with a copy would be copied first.
  recognizer_.reset();
}

bool ParallelDecoding::add(Utterance&& utterance) {
  std::unique_lock<std::mutex> lock(mutex_);
  const size_t index = texts_.size();
  texts_.emplace_back();
  decoded_.push_back(!utterance.hasSpeech);
  if (!utterance.hasSpeech) {
    done_(utterance.covers);
    changed_.notify_all();
    return !error_;
  }
  changed_.wait(lock, cancel_, [this] { return queue_.size() < kMaxQueued || stopped(); });
  if (stopped()) return false;
  queue_.push_back({index, std::move(utterance)});
  // A worker still loading its model counts as one about to be free.
  const size_t workers = 1 + others_.size();
  if (queue_.size() > workers - busy_ && workers < maxWorkers_) wantWorker_ = true;
  lock.unlock();
  changed_.notify_all();
  return true;
}

std::variant<std::vector<std::vector<TextPiece>>, SpeechError> ParallelDecoding::finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
    changed_.wait(lock, cancel_,
                  [this] { return (loaded_ && queue_.empty() && busy_ == 0) || stopped(); });
    if (error_) return *error_;
    if (cancel_.stop_requested()) return std::vector<std::vector<TextPiece>>{};
  }
  return std::move(texts_);
}

bool ParallelDecoding::stopped() const {
  return stopping_ || error_ || cancel_.stop_requested();
}

void ParallelDecoding::fail(const SpeechError& error) {
  if (!error_) error_ = error;
  changed_.notify_all();
}

void ParallelDecoding::workFirst() {
  auto made = orOutOfMemory<std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError>>(recognizers_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = true;
    if (auto* error = std::get_if<SpeechError>(&made)) return fail(*error);
    changed_.notify_all();
  }
  recognizer_ = std::get<std::shared_ptr<UtteranceRecognizer>>(made);
  workSafely(*recognizer_, true);
}

void ParallelDecoding::workSafely(UtteranceRecognizer& recognizer, bool first) {
  const auto failed = orOutOfMemory<std::optional<SpeechError>>([&] {
    work(recognizer, first);
    return std::optional<SpeechError>();
  });
  if (failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail(*failed);
  }
}

void ParallelDecoding::work(UtteranceRecognizer& recognizer, bool first) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, cancel_, [this] { return !queue_.empty() || closed_ || stopped(); });
    if (stopped()) return;
    if (queue_.empty()) {
      // Nothing is left for this worker: its core goes to the others until
      // they are done.
      if (busy_ > 0) waitLending(recognizer, lock, [this] { return busy_ == 0 || stopped(); });
      return;
    }
    // A last utterance alone is left to this worker: a second would leave
    // this one idle, and a Whisper recognizer computes on both cores alone.
    if (first && wantWorker_ && (queue_.size() > 1 || !closed_)) {
      wantWorker_ = false;
      lock.unlock();
      // The recognizer is idle here, as a fork needs it to be.
      std::shared_ptr<UtteranceRecognizer> copy;
      try {
        copy = recognizer.splitInTwo();
      } catch (const std::bad_alloc&) {
      }
      lock.lock();
      // Without a copy, or a thread for it, the work goes on with the
      // workers there are.
      if (copy) {
        try {
          others_.emplace_back([this, copy] { workSafely(*copy, false); });
        } catch (const std::bad_alloc&) {
        } catch (const std::system_error&) {
        }
      }
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    changed_.notify_all();
    const TextBefore before = [this, &recognizer, index = job.index] {
      return textBefore(recognizer, index);
    };
    auto pieces = orOutOfMemory<std::variant<std::vector<TextPiece>, SpeechError>>(
        [&] { return recognizer.recognize(job.utterance, before); });
    done_(job.utterance.covers);
    // What the utterance held, a window's caches and scratch, would stay
    // this thread's while the other worker's peak comes on top of it.
    platform::returnFreeMemory();
    lock.lock();
    --busy_;
    if (auto* error = std::get_if<SpeechError>(&pieces)) return fail(*error);
    std::vector<TextPiece>& text = texts_[job.index];
    text = std::move(std::get<std::vector<TextPiece>>(pieces));
    if (!text.empty()) text.front().pauseBefore = job.utterance.pauseBefore.value_or(0);
    decoded_[job.index] = true;
    changed_.notify_all();
  }
}

// Never a wait for an utterance not yet taken: the one before was queued,
// and so taken, first, and waits only for those before it.
std::vector<TextPiece> ParallelDecoding::textBefore(UtteranceRecognizer& recognizer, size_t index) {
  if (index == 0) return {};
  std::unique_lock<std::mutex> lock(mutex_);
  const auto told = [&] { return decoded_[index - 1] || stopped(); };
  if (!told()) waitLending(recognizer, lock, told);
  if (stopped()) return {};
  return texts_[index - 1];
}

void ParallelDecoding::waitLending(UtteranceRecognizer& recognizer,
                                   std::unique_lock<std::mutex>& lock,
                                   const std::function<bool()>& done) {
  recognizer.lendCore(true);
  changed_.wait(lock, cancel_, done);
  recognizer.lendCore(false);
}

}  // namespace brevane::engine
