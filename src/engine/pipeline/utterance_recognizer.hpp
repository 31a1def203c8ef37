#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/pipeline/text_writer.hpp"
#include "engine/pipeline/utterance.hpp"
#include "engine/speech_error.hpp"

namespace brevane::engine {

// The text of the utterance before the one being decoded, as its
// recognizer wrote it: asking waits until that one is decoded. None before
// the first utterance, nor once the work has stopped.
using TextBefore = std::function<std::vector<TextPiece>()>;

// Turns one whole utterance into words.
class UtteranceRecognizer {
 public:
  virtual ~UtteranceRecognizer() = default;

  // Decodes the samples of `utterance` as one whole utterance, so the words
  // depend on it and, where the recognizer asks `before`, on the text of
  // the one before it alone. Returns its pieces of text in order (none
  // where nothing was said), each after the pause before it where the
  // recognizer measures one, or why there are none to be had.
  virtual std::variant<std::vector<TextPiece>, SpeechError> recognize(const Utterance& utterance,
                                                                      const TextBefore& before) = 0;

  // Splits this recognizer in two, for a second worker, while it is idle:
  // returns the second, which shares what this one has loaded, and leaves
  // this one its share of the processor (a Whisper recognizer computing on two
  // threads goes down to one). Null if no second can be made.
  virtual std::unique_ptr<UtteranceRecognizer> splitInTwo() = 0;

  // While `lent`, this recognizer's worker waits (for the text before an
  // utterance, or with nothing left to decode) and its share of the
  // processor may go to the other workers' recognizers.
  virtual void lendCore(bool lent) { (void)lent; }
};

// Makes the first worker's recognizer; called on that worker's thread. Other
// workers decode with the recognizers split from it.
using RecognizerFactory =
    std::function<std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError>()>;

// A factory calling `load`, which returns a recognizer (as a unique_ptr) or an error.
template <typename Load>
RecognizerFactory recognizerFactory(Load load) {
  return [load]() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
    auto loaded = load();
    if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
    return std::shared_ptr<UtteranceRecognizer>(std::move(std::get<0>(loaded)));
  };
}

}  // namespace brevane::engine
