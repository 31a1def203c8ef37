#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/compute/compute_threads.hpp"
#include "engine/pipeline/speech_detector.hpp"
#include "engine/silero/voice_activity_model.hpp"

namespace brevane::engine::silero {

// Silero VAD over a stream: each chunk is read with the 64 samples before
// it, and the LSTM carries its state from chunk to chunk. The convolutions
// go a block of chunks at a time; the LSTM one chunk after another.
class VoiceActivityDetector : public SpeechDetector {
 public:
  explicit VoiceActivityDetector(std::shared_ptr<const VoiceActivityModel> model);

  // A factory of detectors over the model in the safetensors file at `path`,
  // loaded anew for each.
  static SpeechDetectorFactory factory(const std::string& path);

  void detect(const float* samples, size_t chunks, float* probabilities) override;

 private:
  void detectBlock(const float* samples, size_t chunks, float* probabilities);

  std::shared_ptr<const VoiceActivityModel> model_;
  compute::ComputeThreads threads_{1};
  std::vector<float> context_, hidden_, cell_;
  std::vector<float> frames_, spectrum_, taps_, layers_[2], gates_;
};

}  // namespace brevane::engine::silero
