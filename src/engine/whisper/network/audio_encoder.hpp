#pragma once

#include <vector>

#include "engine/compute/compute_threads.hpp"
#include "engine/whisper/network/whisper_model.hpp"

namespace brevane::engine::whisper {

// Turns a window's features into what the text decoder attends to: two
// convolutions (the second halving the frame rate), then the encoder's
// attention layers.
class AudioEncoder {
 public:
  explicit AudioEncoder(const WhisperModel& model) : model_(model) {}

  // `features`: 2 * audioContext frames of melBins values. `audio`:
  // audioContext rows of width values.
  void encode(const std::vector<float>& features, compute::ComputeThreads& threads,
              std::vector<float>& audio);

 private:
  const WhisperModel& model_;
};

}  // namespace brevane::engine::whisper
