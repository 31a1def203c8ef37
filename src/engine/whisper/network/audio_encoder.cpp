#include "engine/whisper/network/audio_encoder.hpp"

#include <algorithm>

#include "engine/compute/layers.hpp"

namespace brevane::engine::whisper {

using compute::AttentionInput;
using compute::add;
using compute::attend;
using compute::gatherTaps;
using compute::gelu;
using compute::layerNorm;
using compute::linear;

namespace {

constexpr size_t kBlock = 500;  // positions

}  // namespace

void AudioEncoder::encode(const std::vector<float>& features, compute::ComputeThreads& threads,
                          std::vector<float>& audio) {
  const WhisperModel& m = model_;
  const size_t positions = m.audioContext, width = m.width, frames = 2 * positions;

  taps_.resize(frames * compute::kTaps * m.melBins);
  gatherTaps(features.data(), frames, m.melBins, 1, taps_.data());
  convolved_.resize(frames * width);
  linear(m.convolution1, taps_.data(), frames, convolved_.data(), threads);
  gelu(convolved_.data(), convolved_.size(), threads);
  taps_.resize(positions * compute::kTaps * width);
  gatherTaps(convolved_.data(), frames, width, 2, taps_.data());
  audio.resize(positions * width);
  linear(m.convolution2, taps_.data(), positions, audio.data(), threads);
  gelu(audio.data(), audio.size(), threads);
  add(audio.data(), m.audioPositions.data(), audio.size());

  // Attention and the MLP go a block of positions at a time, which keeps
  // their largest intermediates a third of the size.
  const size_t headWidth = width / m.heads, block = std::min(kBlock, positions);
  normed_.resize(positions * width);
  queryKeyValue_.resize(positions * 3 * width);
  attended_.resize(positions * width);
  hidden_.resize(block * 4 * width);
  scores_.resize(2 * block * positions);  // one for each part of the heads
  for (const EncoderLayer& layer : m.encoderLayers) {
    layerNorm(layer.attentionNorm, audio.data(), positions, width, normed_.data());
    linear(layer.queryKeyValue, normed_.data(), positions, queryKeyValue_.data(), threads);
    for (size_t first = 0; first < positions; first += block) {
      const size_t count = std::min(block, positions - first);
      const AttentionInput input{&queryKeyValue_[first * 3 * width], 3 * width,
                                 queryKeyValue_.data() + width, queryKeyValue_.data() + 2 * width,
                                 3 * width, count, positions, headWidth};
      threads.run(m.heads, [&](size_t firstHead, size_t endHead) {
        float* scores = &scores_[(firstHead == 0 ? 0 : 1) * block * positions];
        attend(input, firstHead, endHead, &attended_[first * width], width, scores);
      });
    }
    linear(layer.attentionOut, attended_.data(), positions, normed_.data(), threads);
    add(audio.data(), normed_.data(), audio.size());

    layerNorm(layer.mlpNorm, audio.data(), positions, width, normed_.data());
    for (size_t first = 0; first < positions; first += block) {
      const size_t count = std::min(block, positions - first);
      linear(layer.mlpIn, &normed_[first * width], count, hidden_.data(), threads);
      gelu(hidden_.data(), count * 4 * width, threads);
      linear(layer.mlpOut, hidden_.data(), count, &normed_[first * width], threads);
    }
    add(audio.data(), normed_.data(), audio.size());
  }
  layerNorm(m.encoderNorm, audio.data(), positions, width, audio.data());
}

}  // namespace brevane::engine::whisper
