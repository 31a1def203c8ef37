#pragma once

#include <cstddef>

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

}  // namespace brevane::engine
