/*
 * Turns one audio file into a transcript: chunks of samples go through a segmenter, its utterances
 * are queued for decoding on worker threads, and the writer joins their texts at the end. With a
 * speech detector, the audio is first cut around the speech it hears; if it hears none, the same
 * audio is cut again at pauses. Both passes feed the same decoding queue.
 */
#include "engine/pipeline/transcriber.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "engine/pipeline/audio_reader.hpp"
#include "engine/pipeline/utterance_segmenter.hpp"
#include "engine/pipeline/voice_activity_segmenter.hpp"

namespace brevane::engine {

std::variant<std::string, SpeechError> transcribeFile(const RecognizerFactory& recognizers,
                                                      const AudioSettings& audioSettings,
                                                      const TextWriter& writer,
                                                      const std::string& path,
                                                      std::stop_token cancel,
                                                      const Progress& progress, int workers) {
  // The file is opened before any model loads, so bad input is told at once.
  auto opened = AudioReader::open(path, audioSettings.sampleRate);
  if (auto* error = std::get_if<SpeechError>(&opened)) return *error;
  std::unique_ptr<AudioReader> audio = std::get<std::unique_ptr<AudioReader>>(std::move(opened));
  std::unique_ptr<SpeechDetector> detector;
  if (audioSettings.speechDetector) {
    auto made = audioSettings.speechDetector();
    if (auto* error = std::get_if<SpeechError>(&made)) return *error;
    detector = std::get<std::unique_ptr<SpeechDetector>>(std::move(made));
  }

  const double rate = audioSettings.sampleRate;
  const double total = audio->duration();
  if (progress) progress(0, total);
  std::atomic<size_t> decodedSamples{0};
  // Runs on worker threads and, for utterances without speech, on this one, hence the atomic;
  // `progress` must bear that too. At 16000 Hz, 48000 samples decoded are told as 3 seconds.
  // Declared after the counter, so that an early return joins the workers before the counter goes.
  ParallelDecoding decoding(recognizers, workers, cancel, [&](size_t samples) {
    const size_t decoded = decodedSamples += samples;
    if (progress) progress(static_cast<double>(decoded) / rate, total);
  });
  bool accepted = true;
  const Segmenter::Emit emit = [&](Utterance&& utterance) {
    // Once one utterance is refused, later ones are dropped without reaching the queue.
    accepted = accepted && decoding.add(std::move(utterance));
  };
  size_t sampleCount = 0;
  // Reads the whole file through `segmenter`; an error when the file fails.
  // What was read while `keep` says so is kept in `kept`.
  const auto read = [&](Segmenter& segmenter, std::vector<int16_t>* kept,
                        const std::function<bool()>& keep) -> std::optional<SpeechError> {
    std::vector<int16_t> chunk;
    // A second pass starts the count again, or the same audio would count twice.
    sampleCount = 0;
    for (;;) {
      const AudioReader::Status status = audio->read(chunk);
      if (status == AudioReader::Status::kFailed) return audio->error();
      if (status == AudioReader::Status::kEnd) break;
      sampleCount += chunk.size();
      segmenter.add(chunk.data(), chunk.size());
      // Asked after the segmenter has taken the chunk, so the chunk in which speech is first heard
      // is not kept.
      if (kept && keep()) kept->insert(kept->end(), chunk.begin(), chunk.end());
      if (!accepted) break;  // failed or cancelled: finish() says which
    }
    segmenter.finish();
    return std::nullopt;
  };
  std::optional<SpeechError> failed;
  bool cutAtPauses = !detector;
  // A pipe or a device is read once: until speech is heard in it, what it
  // gave is kept, to be cut at pauses where none is heard at all.
  std::error_code unknown;
  // A failed lookup gives false too, so such a path counts as read once.
  const bool readOnce = !std::filesystem::is_regular_file(path, unknown);
  std::vector<int16_t> unheard;
  // Noted before `detector` is moved into the segmenter, which leaves it null.
  const bool listened = detector != nullptr;
  if (listened) {
    VoiceActivitySegmenter segmenter(std::move(detector), audioSettings.lengths.longest, emit,
                                     audioSettings.voiceActivity);
    const auto keep = [&] {
      if (segmenter.heardSpeech()) unheard = {};
      return !segmenter.heardSpeech();
    };
    failed = read(segmenter, readOnce ? &unheard : nullptr, keep);
    cutAtPauses = !failed && accepted && !segmenter.heardSpeech();
    if (cutAtPauses && !readOnce) {
      // The reader only goes forward, so a second pass needs a new one.
      auto again = AudioReader::open(path, audioSettings.sampleRate);
      if (auto* error = std::get_if<SpeechError>(&again)) return *error;
      audio = std::get<std::unique_ptr<AudioReader>>(std::move(again));
    }
  }
  if (cutAtPauses) {
    UtteranceSegmenter segmenter(audioSettings.sampleRate, audioSettings.lengths, emit,
                                 audioSettings.pauses);
    if (readOnce && listened) {
      segmenter.add(unheard.data(), unheard.size());
      segmenter.finish();
    } else {
      failed = read(segmenter, nullptr, nullptr);
    }
  }
  // Leaving here stops the workers without waiting for queued utterances.
  if (failed) return *failed;
  auto outcome = decoding.finish();
  // Checked before the outcome, so that a cancel is not told as missing speech.
  if (cancel.stop_requested()) return std::string();
  if (auto* error = std::get_if<SpeechError>(&outcome)) return *error;
  // Comes before the check for an empty transcript, which no samples would also give.
  if (sampleCount == 0) return SpeechError{"文件中没有可解码的音频数据"};
  std::string transcript = writer.write(std::get<0>(outcome));
  if (transcript.empty()) return SpeechError{"未检测到语音"};
  return transcript;
}

}  // namespace brevane::engine
