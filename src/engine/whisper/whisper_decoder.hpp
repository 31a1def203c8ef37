#pragma once

#include <memory>
#include <string>
#include <variant>

#include "engine/audio_settings.hpp"
#include "engine/speech_model.hpp"
#include "engine/utterance_decoder.hpp"
#include "engine/whisper/network/audio_encoder.hpp"
#include "engine/whisper/chinese_script.hpp"
#include "engine/compute/compute_threads.hpp"
#include "engine/whisper/network/log_mel_spectrogram.hpp"
#include "engine/whisper/network/text_decoder.hpp"
#include "engine/whisper/model/whisper_model.hpp"

namespace brevane::engine::whisper {

// Transcribes windows of up to 30 s with a Whisper model, in one language.
class WhisperDecoder : public UtteranceDecoder {
 public:
  // Loads the model of `choice` and readies a decoder computing on `threads`
  // threads (1 or 2).
  static std::variant<std::unique_ptr<WhisperDecoder>, SpeechError> load(
      const WhisperModelChoice& choice, int threads);

  // A factory of decoders loaded as load() loads them.
  static DecoderFactory factory(const WhisperModelChoice& choice, int threads);

  // The audio a model reads: 16 kHz, in windows of up to 30 s, made of the
  // speech heard where `choice` names a voice activity model.
  static AudioSettings audioSettings(const WhisperModelChoice& choice);

  // The window's text, or "" when the model finds no speech in it.
  std::variant<std::string, SpeechError> decodeUtterance(const Utterance& utterance) override;

  // A second decoder sharing the loaded model; each then computes on one
  // thread, the two of them on a core each.
  std::unique_ptr<UtteranceDecoder> sibling() override;

 private:
  WhisperDecoder(std::shared_ptr<const WhisperModel> model, std::vector<int> prompt,
                 std::string conversion, int threads);

  // Appends the text tokens of samples [begin, end) to `text`, reading on
  // where the model stopped, reading halves again where it went astray, and
  // reading on its own the speech it passed over.
  void transcribe(const Utterance& utterance, size_t begin, size_t end, std::vector<int>& text);
  // One reading of the window listened to: a beam search at temperature 0,
  // tokens drawn above it.
  struct Attempt;
  Attempt read(float temperature);
  bool repeatsItself(const std::vector<int>& text) const;

  std::shared_ptr<const WhisperModel> model_;
  std::vector<int> prompt_;
  int timestampBegin_;  // the id of the timestamp 0.00
  std::string conversion_;
  std::unique_ptr<ChineseScript> script_;  // null: the text is kept as written
  std::unique_ptr<compute::ComputeThreads> threads_;
  LogMelSpectrogram spectrogram_;
  AudioEncoder encoder_;
  TextDecoder text_;
  std::vector<float> samples_, features_, audio_;
};

}  // namespace brevane::engine::whisper
