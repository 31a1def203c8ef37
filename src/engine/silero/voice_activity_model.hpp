#pragma once

#include <memory>
#include <string>
#include <variant>

#include "engine/compute/layers.hpp"
#include "engine/speech_error.hpp"

namespace brevane::engine::silero {

using compute::Linear;

// Silero VAD's network for 16 kHz audio, read from its safetensors file:
// a short-time spectrum as a learned convolution, four convolutions, an LSTM
// cell and a last projection to the probability of speech. Convolution
// weights are laid out (output, tap, input channel), a row per output, so
// that a row of taps is three consecutive frames.
struct VoiceActivityModel {
  static constexpr size_t kFrameSamples = 256;  // the spectrum's frame and its bins
  static constexpr size_t kBins = kFrameSamples / 2 + 1;
  static constexpr size_t kHidden = 128;        // the LSTM's state

  static std::variant<std::shared_ptr<const VoiceActivityModel>, SpeechError> load(
      const std::string& path);

  Linear spectrum;                         // 2 * kBins (cosine, sine) x kFrameSamples, no bias
  Linear convolutions[4];                  // 129 -> 128 -> 64 -> 64 -> 128 channels
  Linear lstmInput, lstmState;             // 4 * kHidden gates (in, forget, cell, out)
  Linear output;                           // kHidden -> 1
};

}  // namespace brevane::engine::silero
