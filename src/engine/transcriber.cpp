/*
 * Turns an audio file into text with whichever engine the model calls for. transcribeWithModel()
 * picks the engine's decoder factory and audio settings; transcribeFile() then streams the file
 * through a segmenter, whose utterances go by way of `emit` to a ParallelDecoding, and finish()
 * gives the text. The `accepted` flag runs the other way: once decoding refuses an utterance,
 * reading stops. With a voice activity model the file is first cut where speech is heard, and read
 * again, cut at pauses, if none was.
 */
#include "engine/transcriber.hpp"

#include <optional>
#include <vector>

#include "engine/audio_decoder.hpp"
#include "engine/pocketsphinx/pocketsphinx_decoder.hpp"
#include "engine/silero/voice_activity_detector.hpp"
#include "engine/utterance_segmenter.hpp"
#include "engine/voice_activity_segmenter.hpp"
#include "engine/whisper/whisper_decoder.hpp"

namespace brevane::engine {

std::variant<std::string, SpeechError> transcribeFile(const DecoderFactory& decoders,
                                                      const AudioSettings& audioSettings,
                                                      const SentenceMarks& marks,
                                                      const std::string& path,
                                                      std::stop_token cancel,
                                                      const Progress& progress, int workers) {
  // The file is opened before any model loads, so bad input is told at once.
  auto opened = AudioDecoder::open(path, audioSettings.sampleRate);
  if (auto* error = std::get_if<SpeechError>(&opened)) return *error;
  std::unique_ptr<AudioDecoder> audio = std::get<std::unique_ptr<AudioDecoder>>(std::move(opened));
  // Loaded before `decoding` exists, so a bad file returns its error before any decoding is set
  // up.
  std::shared_ptr<const silero::VoiceActivityModel> voiceActivity;
  if (!audioSettings.voiceActivityModel.empty()) {
    auto loaded = silero::VoiceActivityModel::load(audioSettings.voiceActivityModel);
    if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
    voiceActivity = std::get<std::shared_ptr<const silero::VoiceActivityModel>>(std::move(loaded));
  }

  const double rate = audioSettings.sampleRate;
  const double total = audio->duration();
  // An empty std::function throws when called, so each call is guarded.
  if (progress) progress(0, total);
  // Declared before `decoding`, and so destroyed after it: the callback's reference holds for as
  // long as `decoding` lives.
  std::atomic<size_t> decodedSamples{0};
  ParallelDecoding decoding(decoders, workers, cancel, [&](size_t samples) {
    // The atomic += returns the sum it has just made, so calls that overlap each report a total of
    // their own. At 16 kHz, 24000 samples come out as 1.5 seconds.
    const size_t decoded = decodedSamples += samples;
    if (progress) progress(static_cast<double>(decoded) / rate, total);
  }, marks);
  bool accepted = true;
  const Segmenter::Emit emit = [&](Utterance&& utterance) {
    // Once false it stays false, and add() is not called again; later utterances are dropped.
    accepted = accepted && decoding.add(std::move(utterance));
  };
  size_t sampleCount = 0;
  // Reads the whole file through `segmenter`; an error when the file fails.
  const auto read = [&](Segmenter& segmenter) -> std::optional<SpeechError> {
    std::vector<int16_t> chunk;
    // Starts over with each reading, so a second pass does not count the file twice.
    sampleCount = 0;
    for (;;) {
      const AudioDecoder::Status status = audio->read(chunk);
      // Leaves without segmenter.finish(), so what the segmenter still holds of a broken file is
      // not flushed.
      if (status == AudioDecoder::Status::kFailed) return audio->error();
      if (status == AudioDecoder::Status::kEnd) break;
      sampleCount += chunk.size();
      segmenter.add(chunk.data(), chunk.size());
      if (!accepted) break;  // failed or cancelled: finish() says which
    }
    // Also reached after a refusal; whatever it still emits is then dropped by `emit`.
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
    // The second pass is only for a file read to its end without speech: a read error or a refusal
    // would just be met again.
    cutAtPauses = !failed && accepted && !segmenter.heardSpeech();
    if (cutAtPauses) {
      // The first pass has used up the decoder, so the file is opened afresh from its start.
      auto again = AudioDecoder::open(path, audioSettings.sampleRate);
      if (auto* error = std::get_if<SpeechError>(&again)) return *error;
      audio = std::get<std::unique_ptr<AudioDecoder>>(std::move(again));
    }
  }
  if (cutAtPauses) {
    UtteranceSegmenter segmenter(audioSettings.sampleRate, audioSettings.lengths, emit);
    failed = read(segmenter);
  }
  // A read error wins over any text already decoded.
  if (failed) return *failed;
  auto outcome = decoding.finish();
  // Comes before the outcome is looked at, so cancelling gives an empty string even if decoding
  // failed. Empty text from a full run becomes an error below, so an empty string means cancelled
  // and nothing else.
  if (cancel.stop_requested()) return std::string();
  if (std::holds_alternative<SpeechError>(outcome)) return outcome;
  // Has to precede the test for empty text: a file without samples yields no text either, and
  // would be reported as holding no speech.
  if (sampleCount == 0) return SpeechError{"文件中没有可解码的音频数据"};
  if (std::get<std::string>(outcome).empty()) return SpeechError{"未检测到语音"};
  return outcome;
}

std::variant<std::string, SpeechError> transcribeWithModel(const SpeechModel& model,
                                                           const std::string& path,
                                                           std::stop_token cancel,
                                                           const Progress& progress, int workers) {
  if (const auto* whisper = std::get_if<WhisperModelChoice>(&model)) {
    return transcribeFile(whisper::WhisperDecoder::factory(*whisper, defaultWorkerCount()),
                      whisper::WhisperDecoder::audioSettings(*whisper),
                      whisper::WhisperDecoder::sentenceMarks(*whisper), path, cancel, progress,
                      workers);
  }
  // SpeechModel has just two alternatives, so this get cannot miss; a third would need its own
  // branch above.
  const auto& pocketSphinx = std::get<PocketSphinxModel>(model);
  return transcribeFile(PocketSphinxDecoder::factory(pocketSphinx),
                        PocketSphinxDecoder::audioSettings(pocketSphinx), {}, path, cancel,
                        progress, workers);
}

}  // namespace brevane::engine
