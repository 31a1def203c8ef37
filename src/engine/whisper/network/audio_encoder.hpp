#pragma once

#include <vector>

#include "engine/compute/compute_threads.hpp"
#include "engine/whisper/model/whisper_model.hpp"

namespace brevane::engine::whisper {

// Turns a window's features into what the text decoder attends to: two
// convolutions (the second halving the frame rate), then the encoder's
// attention layers. Keeps its work buffers from window to window.
class AudioEncoder {
 public:
  explicit AudioEncoder(const WhisperModel& model) : model_(model) {}

  // `features`: 2 * audioContext frames of melBins values. `audio`:
  // audioContext rows of width values.
  void encode(const std::vector<float>& features, compute::ComputeThreads& threads,
              std::vector<float>& audio);

 private:
  const WhisperModel& model_;
  std::vector<float> taps_, convolved_, normed_, queryKeyValue_, attended_, hidden_, scores_;
};

}  // namespace brevane::engine::whisper
