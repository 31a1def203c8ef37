#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/pipeline/audio_settings.hpp"
#include "engine/pipeline/utterance_recognizer.hpp"
#include "engine/speech_error.hpp"
#include "engine/speech_model.hpp"

typedef struct ps_decoder_s ps_decoder_t;

namespace brevane::engine {

// One loaded PocketSphinx model, decoding one utterance at a time.
class PocketSphinxRecognizer : public UtteranceRecognizer {
 public:
  // Loads `model`, with `extraSettings` (flag, value, flag, value, ...) on
  // top of the engine's defaults.
  static std::variant<std::unique_ptr<PocketSphinxRecognizer>, SpeechError> load(
      const PocketSphinxModel& model, const std::vector<std::string>& extraSettings = {});
  ~PocketSphinxRecognizer() override;

  // A factory of recognizers loaded as load() loads them.
  static RecognizerFactory factory(const PocketSphinxModel& model,
                                   const std::vector<std::string>& extraSettings = {});

  // The audio `model` reads: at its own rate, in utterances of 15 to 30 s.
  static AudioSettings audioSettings(const PocketSphinxModel& model);

  // The sample rate the model was trained on (from its feat.params; 16 kHz
  // unless it says otherwise), read without loading the model.
  static int sampleRateOf(const PocketSphinxModel& model);

  // Normalizes the features over the whole utterance; leaves fillers out.
  // The words of the utterance as one piece, whatever was said before it.
  std::variant<std::vector<TextPiece>, SpeechError> recognize(const Utterance& utterance,
                                                              const TextBefore& before) override;
  std::unique_ptr<UtteranceRecognizer> splitInTwo() override;

 private:
  PocketSphinxRecognizer(ps_decoder_t* decoder, std::vector<std::string> settings)
      : decoder_(decoder), settings_(std::move(settings)) {}
  ps_decoder_t* decoder_;
  std::vector<std::string> settings_;  // the configuration may point into these
  bool outOfMemory_ = false;  // once, for good: the decoder is left part way
};

}  // namespace brevane::engine
