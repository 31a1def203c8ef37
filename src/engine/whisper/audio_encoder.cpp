/*
 * Turns audio features into one vector of `width` floats for each audio position. Two
 * convolutions, computed as matrix products over gathered frames, come first, and the second
 * halves the number of frames. The encoder layers then add their attention and feed-forward
 * results onto `audio` in place. The buffers in between belong to the object and are overwritten
 * by each call, so calls on one encoder must not overlap.
 */
#include "engine/whisper/audio_encoder.hpp"

#include <algorithm>

#include "engine/whisper/layers.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr size_t kTaps = 3;

// Lays out the input of a 3-tap convolution as rows of three consecutive
// frames (zero beyond either end), the middle one at `stride` * row.
void gatherTaps(const float* frames, size_t frameCount, size_t width, size_t stride,
                std::vector<float>& taps) {
  const size_t rows = frameCount / stride;
  taps.assign(rows * kTaps * width, 0.0f);
  for (size_t row = 0; row < rows; ++row) {
    for (size_t tap = 0; tap < kTaps; ++tap) {
      // Counting from one spares a negative index before the first frame. With stride 2, row 1
      // gives 2, 3 and 4, which stand for frames 1, 2 and 3 around the middle frame 2; row 0
      // starts at 0 and keeps its zeros there.
      const size_t frame = row * stride + tap;  // one past the frame it stands for
      if (frame == 0 || frame > frameCount) continue;
      std::copy_n(frames + (frame - 1) * width, width, &taps[(row * kTaps + tap) * width]);
    }
  }
}

}  // namespace

void AudioEncoder::encode(const std::vector<float>& features, ComputeThreads& threads,
                          std::vector<float>& audio) {
  const WhisperModel& m = model_;
  const size_t positions = m.audioContext, width = m.width, frames = 2 * positions;

  gatherTaps(features.data(), frames, m.melBins, 1, taps_);
  convolved_.resize(frames * width);
  linear(m.convolution1, taps_.data(), frames, convolved_.data(), threads);
  gelu(convolved_.data(), convolved_.size());
  gatherTaps(convolved_.data(), frames, width, 2, taps_);
  audio.resize(positions * width);
  linear(m.convolution2, taps_.data(), positions, audio.data(), threads);
  gelu(audio.data(), audio.size());
  add(audio.data(), m.audioPositions.data(), audio.size());

  const size_t headWidth = width / m.heads;
  normed_.resize(positions * width);
  queryKeyValue_.resize(positions * 3 * width);
  attended_.resize(positions * width);
  hidden_.resize(positions * 4 * width);
  scores_.resize(2 * positions * positions);  // one for each part of the heads
  for (const EncoderLayer& layer : m.encoderLayers) {
    layerNorm(layer.attentionNorm, audio.data(), positions, width, normed_.data());
    linear(layer.queryKeyValue, normed_.data(), positions, queryKeyValue_.data(), threads);
    const AttentionInput input{queryKeyValue_.data(), 3 * width,
                               queryKeyValue_.data() + width, queryKeyValue_.data() + 2 * width,
                               3 * width, positions, positions, headWidth};
    threads.run(m.heads, [&](size_t first, size_t end) {
      // The part that starts at head 0 takes the first score matrix and any other part the second,
      // so this needs a split into two parts at most.
      float* scores = &scores_[(first == 0 ? 0 : 1) * positions * positions];
      attend(input, first, end, attended_.data(), width, scores);
    });
    linear(layer.attentionOut, attended_.data(), positions, normed_.data(), threads);
    add(audio.data(), normed_.data(), audio.size());

    layerNorm(layer.mlpNorm, audio.data(), positions, width, normed_.data());
    linear(layer.mlpIn, normed_.data(), positions, hidden_.data(), threads);
    gelu(hidden_.data(), hidden_.size());
    linear(layer.mlpOut, hidden_.data(), positions, normed_.data(), threads);
    add(audio.data(), normed_.data(), audio.size());
  }
  // Works in place because layerNorm() takes a row's mean and variance before it writes that row.
  layerNorm(m.encoderNorm, audio.data(), positions, width, audio.data());
}

}  // namespace brevane::engine::whisper
