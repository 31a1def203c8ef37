#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/model_catalog.hpp"
#include "platform/speech_service.hpp"

typedef struct ps_decoder_s ps_decoder_t;

namespace brevane::platform {

// One loaded PocketSphinx model, decoding one utterance at a time.
class PocketSphinxDecoder {
 public:
  static std::variant<std::unique_ptr<PocketSphinxDecoder>, SpeechError> load(
      const ModelPaths& model);
  ~PocketSphinxDecoder();

  // The sample rate the model was trained on (from its feat.params; 16 kHz
  // unless it says otherwise), read without loading the model.
  static int sampleRateOf(const ModelPaths& model);

  // Decodes `samples` as one whole utterance, normalized over all of it, so
  // the words depend on these samples alone and not on earlier utterances.
  // Returns the words, blank-separated, fillers left out.
  std::string decodeUtterance(const std::vector<int16_t>& samples);

 private:
  explicit PocketSphinxDecoder(ps_decoder_t* decoder) : decoder_(decoder) {}
  ps_decoder_t* decoder_;
};

}  // namespace brevane::platform
