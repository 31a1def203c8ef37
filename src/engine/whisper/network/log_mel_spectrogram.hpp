#pragma once

#include <cstddef>
#include <vector>

#include "engine/compute/compute_threads.hpp"

namespace brevane::engine::whisper {

// The features a Whisper encoder reads: the log power of 80 (or 128) mel
// bands, 100 frames a second, over a 30 s window of 16 kHz audio. Frames are
// 25 ms Hann windows, centred on every 10th millisecond, the signal mirrored
// at its start and silent after its end; values are clamped to 8 decades
// below the window's loudest and scaled to about [-1, 1].
class LogMelSpectrogram {
 public:
  static constexpr size_t kSampleRate = 16000;
  static constexpr size_t kWindowSamples = 30 * kSampleRate;
  static constexpr size_t kHop = 160;
  static constexpr size_t kFrames = kWindowSamples / kHop;

  explicit LogMelSpectrogram(size_t melBins);

  // The features of `samples` (at most a window's worth), a row per 10 ms
  // that starts inside them, followed by rows of 0 up to 30 s: kFrames rows
  // of melBins values.
  void compute(const float* samples, size_t count, compute::ComputeThreads& threads,
               std::vector<float>& features) const;

 private:
  size_t melBins_;
  std::vector<float> transform_;  // frame sample x (cosine, sine) of each bin, windowed
  std::vector<float> filters_;    // bin x mel band
};

}  // namespace brevane::engine::whisper
