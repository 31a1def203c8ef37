#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/compute/layers.hpp"
#include "engine/speech_error.hpp"
#include "engine/whisper/model/vocabulary.hpp"

namespace brevane::engine::whisper {

using compute::LayerNorm;
using compute::Linear;

struct EncoderLayer {
  LayerNorm attentionNorm;
  Linear queryKeyValue;  // the three projections, one after the other
  Linear attentionOut;
  LayerNorm mlpNorm;
  Linear mlpIn, mlpOut;
};

struct DecoderLayer {
  LayerNorm selfNorm;
  Linear selfQueryKeyValue, selfOut;
  LayerNorm crossNorm;
  Linear crossQuery, crossKeyValue, crossOut;
  LayerNorm mlpNorm;
  Linear mlpIn, mlpOut;
};

// What the network rounds. The tool computes as the defaults say; the
// others are for measuring what each rounding costs.
struct Precision {
  enum class Products {
    kInt8,         // int8 weights, each row of inputs rounded too: products in integers
    kInt8Weights,  // int8 weights, multiplied as floats
    kFloat,        // the weights as floats
  };
  Products encoder = Products::kInt8, decoder = Products::kInt8;
  // The audio's keys and values in half precision, where the processor
  // has the kernels for it.
  bool halfKeysValues = true;
};

// A Whisper model: the audio encoder, the text decoder and the vocabulary,
// loaded from a folder in the CTranslate2 layout (model.bin, config.json,
// vocabulary.json or vocabulary.txt). Read-only once loaded, so any number
// of threads may decode with it at once.
struct WhisperModel {
  static std::variant<std::shared_ptr<const WhisperModel>, SpeechError> load(
      const std::string& folder, const Precision& precision = {});

  Precision precision;

  size_t melBins = 0;       // features per audio frame
  size_t width = 0;         // values per position
  size_t heads = 0;         // attention heads
  size_t audioContext = 0;  // encoder positions of a 30 s window
  size_t textContext = 0;   // decoder positions

  // The two convolutions, weights reordered to (output, tap, input channel)
  // so that a row of taps is three consecutive frames.
  Linear convolution1, convolution2;
  std::vector<float> audioPositions;  // audioContext x width
  std::vector<EncoderLayer> encoderLayers;
  LayerNorm encoderNorm;

  Linear tokenEmbedding;  // vocabulary size x width, no bias; also the output projection
  std::vector<float> textPositions;   // textContext x width
  std::vector<DecoderLayer> decoderLayers;
  LayerNorm decoderNorm;

  Vocabulary vocabulary;
  std::vector<int> suppressed;         // never written
  std::vector<int> suppressedAtBegin;  // never the first token
};

}  // namespace brevane::engine::whisper
