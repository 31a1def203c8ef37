#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/pipeline/timeline.hpp"

namespace brevane::engine {

// A stretch of audio to decode as one utterance.
struct Utterance {
  std::vector<int16_t> samples;
  bool hasSpeech = false;  // false for a stretch of silence or steady noise
  // Where `samples` stand in the recording, and where speech was heard in
  // them.
  Timeline timeline = {};
  // How many samples of the recording it stands for: its own, and those
  // left out before it as holding no speech.
  size_t covers = 0;
  // Seconds without speech between the speech of the utterance before it
  // and its own, where the segmenter measured them.
  std::optional<double> pauseBefore = std::nullopt;
};

// Cuts a stream of samples into utterances as the samples come. Every
// sample is covered by exactly one utterance, in order.
class Segmenter {
 public:
  using Emit = std::function<void(Utterance&&)>;

  virtual ~Segmenter() = default;
  virtual void add(const int16_t* samples, size_t count) = 0;
  // Emits what is left.
  virtual void finish() = 0;
};

}  // namespace brevane::engine
