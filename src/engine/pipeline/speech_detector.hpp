#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <variant>

#include "engine/speech_error.hpp"

namespace brevane::engine {

// Tells how likely each chunk of a stream of 16 kHz audio is to hold speech.
class SpeechDetector {
 public:
  static constexpr size_t kChunk = 512;  // samples: 32 ms

  virtual ~SpeechDetector() = default;

  // The probability of speech in each of `chunks` chunks of kChunk samples,
  // which go on from the chunks given before.
  virtual void detect(const float* samples, size_t chunks, float* probabilities) = 0;
};

// Makes the detector a recording is read with, loading what it needs, or
// says why it cannot.
using SpeechDetectorFactory =
    std::function<std::variant<std::unique_ptr<SpeechDetector>, SpeechError>()>;

}  // namespace brevane::engine
