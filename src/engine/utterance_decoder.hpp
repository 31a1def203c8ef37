#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/speech_error.hpp"
#include "engine/utterance.hpp"

namespace brevane::engine {

// Turns one whole utterance into words.
class UtteranceDecoder {
 public:
  virtual ~UtteranceDecoder() = default;

  // Decodes the samples of `utterance` as one whole utterance, so the words
  // depend on it alone and not on earlier utterances. Returns the words,
  // blank-separated, or why there are none to be had.
  virtual std::variant<std::string, SpeechError> decodeUtterance(const Utterance& utterance) = 0;

  // A second decoder, for a second worker, made while this one is idle and
  // sharing what it has loaded; null if none can be made.
  virtual std::unique_ptr<UtteranceDecoder> sibling() = 0;
};

}  // namespace brevane::engine
