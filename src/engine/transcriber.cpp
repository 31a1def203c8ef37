#include "engine/transcriber.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/audio_decoder.hpp"
#include "engine/silero/voice_activity_detector.hpp"
#include "engine/transcript.hpp"
#include "engine/utterance_segmenter.hpp"
#include "engine/voice_activity_segmenter.hpp"
#include "engine/whisper/whisper_decoder.hpp"

namespace brevane::engine {

namespace {

// Utterances waiting for a decoder; bounded, so a long file is never held whole.
constexpr size_t kMaxQueued = 2;
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

// Whisper reads windows of at most 30 s; the longer its windows, the more
// it has to go on.
const AudioSettings kWhisperAudio{16000, {20, 30}};
constexpr UtteranceLengths kPocketSphinxLengths{15, 30};

// Decodes utterances on worker threads. The first worker starts at once, so
// its model loads while the audio is read. Another starts only when
// utterances are left waiting: the first worker, between utterances, makes
// a sibling of its decoder for it, which shares the loaded model.
class ParallelDecoding {
 public:
  // `done` is told how many samples each utterance covers once it has been
  // decoded or passed over, on whichever thread that happened.
  ParallelDecoding(const DecoderFactory& decoders, int maxWorkers,
                   const std::atomic<bool>& cancelled, std::function<void(size_t samples)> done)
      : decoders_(decoders),
        maxWorkers_(maxWorkers < 1 ? 1 : static_cast<size_t>(maxWorkers)),
        cancelled_(cancelled),
        done_(std::move(done)),
        first_([this] { workFirst(); }) {}

  ~ParallelDecoding() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      stopping_ = true;
    }
    changed_.notify_all();
    first_.join();
    // Only the first worker adds others, so the list is settled now.
    for (std::thread& worker : others_) worker.join();
    // The siblings are gone with their threads; only now is the first
    // decoder freed, as freeing writes to every page of it and each page
    // still shared with a copy would be copied first.
    decoder_.reset();
  }

  // Queues an utterance, waiting while the queue is full. False once the
  // work has failed or been cancelled.
  bool add(Utterance&& utterance) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t index = words_.size();
    words_.emplace_back();
    if (!utterance.hasSpeech) {
      done_(utterance.covers);
      return !error_;
    }
    while (queue_.size() >= kMaxQueued && !stopped()) changed_.wait_for(lock, kCancelPoll);
    if (stopped()) return false;
    queue_.push_back({index, std::move(utterance)});
    // A worker still loading its model counts as one about to be free.
    const size_t workers = 1 + others_.size();
    if (queue_.size() > workers - busy_ && workers < maxWorkers_) wantWorker_ = true;
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  // Waits for every queued utterance; the words of all, in order.
  std::variant<std::string, SpeechError> finish() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      closed_ = true;
      changed_.notify_all();
      while ((!queue_.empty() || busy_ > 0) && !stopped()) changed_.wait_for(lock, kCancelPoll);
      if (error_) return *error_;
      if (cancelled_.load()) return std::string();
    }
    std::string transcript;
    for (const std::string& words : words_) appendWords(transcript, words);
    return transcript;
  }

 private:
  struct Job {
    size_t index;
    Utterance utterance;
  };

  bool stopped() const { return stopping_ || error_ || cancelled_.load(); }

  void fail(const SpeechError& error) {
    if (!error_) error_ = error;
    changed_.notify_all();
  }

  void workFirst() {
    auto made = decoders_();
    if (auto* error = std::get_if<SpeechError>(&made)) {
      std::lock_guard<std::mutex> lock(mutex_);
      return fail(*error);
    }
    decoder_ = std::get<std::shared_ptr<UtteranceDecoder>>(made);
    work(*decoder_, true);
  }

  void work(UtteranceDecoder& decoder, bool first) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (queue_.empty() && !closed_ && !stopped()) changed_.wait_for(lock, kCancelPoll);
      if (stopped() || queue_.empty()) return;
      // A last utterance alone is left to this worker: a second would leave
      // this one idle, and a Whisper decoder computes on both cores alone.
      if (first && wantWorker_ && (queue_.size() > 1 || !closed_)) {
        wantWorker_ = false;
        lock.unlock();
        // The decoder is idle here, as a fork needs it to be.
        std::shared_ptr<UtteranceDecoder> copy = decoder.sibling();
        lock.lock();
        // Without a copy, the work goes on with the workers there are.
        if (copy) others_.emplace_back([this, copy] { work(*copy, false); });
        continue;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      changed_.notify_all();
      auto words = decoder.decodeUtterance(job.utterance);
      done_(job.utterance.covers);
      lock.lock();
      --busy_;
      if (auto* error = std::get_if<SpeechError>(&words)) return fail(*error);
      words_[job.index] = std::move(std::get<std::string>(words));
      changed_.notify_all();
    }
  }

  const DecoderFactory& decoders_;
  const size_t maxWorkers_;
  const std::atomic<bool>& cancelled_;
  const std::function<void(size_t)> done_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::vector<std::string> words_;  // per utterance, in order
  std::optional<SpeechError> error_;
  size_t busy_ = 0;  // workers decoding an utterance
  bool closed_ = false;
  bool stopping_ = false;
  bool wantWorker_ = false;           // an utterance was left waiting
  std::shared_ptr<UtteranceDecoder> decoder_;  // the first worker's
  std::vector<std::thread> others_;   // started by the first worker
  std::thread first_;                 // last: starts once the rest is set up
};

}  // namespace

DecoderFactory loadingFactory(const PocketSphinxModel& model,
                              const std::vector<std::string>& extraSettings) {
  return [model, extraSettings]() -> std::variant<std::shared_ptr<UtteranceDecoder>, SpeechError> {
    auto loaded = PocketSphinxDecoder::load(model, extraSettings);
    if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
    return std::shared_ptr<UtteranceDecoder>(
        std::move(std::get<std::unique_ptr<PocketSphinxDecoder>>(loaded)));
  };
}

int defaultWorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 2 ? 2 : 1;
}

std::variant<std::string, SpeechError> transcribe(const DecoderFactory& decoders,
                                                  const AudioSettings& audioSettings,
                                                  const std::string& path,
                                                  const std::atomic<bool>& cancelled,
                                                  const Progress& progress, int workers) {
  // The file is opened before any model loads, so bad input is told at once.
  auto opened = AudioDecoder::open(path, audioSettings.sampleRate);
  if (auto* error = std::get_if<SpeechError>(&opened)) return *error;
  std::unique_ptr<AudioDecoder> audio = std::get<std::unique_ptr<AudioDecoder>>(std::move(opened));
  std::shared_ptr<const silero::VoiceActivityModel> voiceActivity;
  if (!audioSettings.voiceActivityModel.empty()) {
    auto loaded = silero::VoiceActivityModel::load(audioSettings.voiceActivityModel);
    if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
    voiceActivity = std::get<std::shared_ptr<const silero::VoiceActivityModel>>(std::move(loaded));
  }

  const double rate = audioSettings.sampleRate;
  const double total = audio->duration();
  if (progress) progress(0, total);
  std::atomic<size_t> decodedSamples{0};
  ParallelDecoding decoding(decoders, workers, cancelled, [&](size_t samples) {
    const size_t decoded = decodedSamples += samples;
    if (progress) progress(static_cast<double>(decoded) / rate, total);
  });
  bool accepted = true;
  const Segmenter::Emit emit = [&](Utterance&& utterance) {
    accepted = accepted && decoding.add(std::move(utterance));
  };
  size_t sampleCount = 0;
  // Reads the whole file through `segmenter`; an error when the file fails.
  const auto read = [&](Segmenter& segmenter) -> std::optional<SpeechError> {
    std::vector<int16_t> chunk;
    sampleCount = 0;
    for (;;) {
      const AudioDecoder::Status status = audio->read(chunk);
      if (status == AudioDecoder::Status::kFailed) return audio->error();
      if (status == AudioDecoder::Status::kEnd) break;
      sampleCount += chunk.size();
      segmenter.add(chunk.data(), chunk.size());
      if (!accepted) break;  // failed or cancelled: finish() says which
    }
    segmenter.finish();
    return std::nullopt;
  };
  std::optional<SpeechError> failed;
  bool cutAtPauses = !voiceActivity;
  if (voiceActivity) {
    VoiceActivitySegmenter segmenter(
        std::make_unique<silero::VoiceActivityDetector>(voiceActivity),
        audioSettings.lengths.longest, emit);
    failed = read(segmenter);
    cutAtPauses = !failed && accepted && !segmenter.heardSpeech();
    if (cutAtPauses) {
      auto again = AudioDecoder::open(path, audioSettings.sampleRate);
      if (auto* error = std::get_if<SpeechError>(&again)) return *error;
      audio = std::get<std::unique_ptr<AudioDecoder>>(std::move(again));
    }
  }
  if (cutAtPauses) {
    UtteranceSegmenter segmenter(audioSettings.sampleRate, audioSettings.lengths, emit);
    failed = read(segmenter);
  }
  if (failed) return *failed;
  auto outcome = decoding.finish();
  if (cancelled.load()) return std::string();
  if (std::holds_alternative<SpeechError>(outcome)) return outcome;
  if (sampleCount == 0) return SpeechError{"文件中没有可解码的音频数据"};
  if (std::get<std::string>(outcome).empty()) return SpeechError{"未检测到语音"};
  return outcome;
}

std::variant<std::string, SpeechError> transcribe(const SpeechModel& model,
                                                  const std::string& path,
                                                  const std::atomic<bool>& cancelled,
                                                  const Progress& progress, int workers) {
  if (const auto* whisper = std::get_if<WhisperModelChoice>(&model)) {
    const DecoderFactory load = [whisper]()
        -> std::variant<std::shared_ptr<UtteranceDecoder>, SpeechError> {
      auto loaded = whisper::WhisperDecoder::load(*whisper, defaultWorkerCount());
      if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
      return std::shared_ptr<UtteranceDecoder>(
          std::move(std::get<std::unique_ptr<whisper::WhisperDecoder>>(loaded)));
    };
    AudioSettings audio = kWhisperAudio;
    audio.voiceActivityModel = whisper->voiceActivityModel;
    return transcribe(load, audio, path, cancelled, progress, workers);
  }
  const auto& pocketSphinx = std::get<PocketSphinxModel>(model);
  const AudioSettings settings{PocketSphinxDecoder::sampleRateOf(pocketSphinx),
                               kPocketSphinxLengths};
  return transcribe(loadingFactory(pocketSphinx), settings, path, cancelled, progress, workers);
}

}  // namespace brevane::engine
