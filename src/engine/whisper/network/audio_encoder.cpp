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

constexpr size_t kBlock = 500;           // positions a block of the MLP
constexpr size_t kAttentionBlock = 250;  // queries a block of attention

// The two convolutions; their intermediates, the largest of them 9 MB, are
// gone before the attention layers make theirs.
void convolve(const WhisperModel& m, const std::vector<float>& features,
              compute::ComputeThreads& threads, std::vector<float>& audio) {
  const size_t positions = m.audioContext, width = m.width, frames = 2 * positions;
  std::vector<float> convolved(frames * width);
  {
    std::vector<float> taps(frames * compute::kTaps * m.melBins);
    gatherTaps(features.data(), frames, m.melBins, 1, taps.data());
    linear(m.convolution1, taps.data(), frames, convolved.data(), threads);
  }
  gelu(convolved.data(), convolved.size(), threads);
  std::vector<float> taps(positions * compute::kTaps * width);
  gatherTaps(convolved.data(), frames, width, 2, taps.data());
  audio.resize(positions * width);
  linear(m.convolution2, taps.data(), positions, audio.data(), threads);
  gelu(audio.data(), audio.size(), threads);
  add(audio.data(), m.audioPositions.data(), audio.size());
}

}  // namespace

void AudioEncoder::encode(const std::vector<float>& features, compute::ComputeThreads& threads,
                          std::vector<float>& audio) {
  const WhisperModel& m = model_;
  const size_t positions = m.audioContext, width = m.width;
  convolve(m, features, threads, audio);

  // Made for each window and gone with it: while the window is read, the
  // decoder needs the memory more. Attention and the MLP go a block of
  // positions at a time, which keeps their largest intermediates small; the
  // MLP's hidden values and attention's output never live at once, and
  // share one buffer.
  const size_t headWidth = width / m.heads, block = std::min(kBlock, positions),
               queriesAtOnce = std::min(kAttentionBlock, positions);
  std::vector<float> normed(positions * width), queryKeyValue(positions * 3 * width),
      values(positions * width), hidden(std::max(block * 4, positions) * width),
      scores(2 * queriesAtOnce * positions);  // one for each part of the heads
  float* const attended = hidden.data();
  for (const EncoderLayer& layer : m.encoderLayers) {
    layerNorm(layer.attentionNorm, audio.data(), positions, width, normed.data());
    linear(layer.queryKeyValue, normed.data(), positions, queryKeyValue.data(), threads);
    // The values transposed: oneDNN multiplies the scores by them at nearly
    // twice the rate.
    for (size_t t = 0; t < positions; ++t) {
      const float* row = &queryKeyValue[t * 3 * width + 2 * width];
      for (size_t c = 0; c < width; ++c) values[c * positions + t] = row[c];
    }
    for (size_t first = 0; first < positions; first += queriesAtOnce) {
      const size_t count = std::min(queriesAtOnce, positions - first);
      const AttentionInput input{&queryKeyValue[first * 3 * width], 3 * width,
                                 queryKeyValue.data() + width, values.data(), 3 * width, count,
                                 positions, headWidth, true};
      threads.run(m.heads, [&](size_t firstHead, size_t endHead) {
        float* part = &scores[(firstHead == 0 ? 0 : 1) * queriesAtOnce * positions];
        attend(input, firstHead, endHead, &attended[first * width], width, part);
      });
    }
    linear(layer.attentionOut, attended, positions, normed.data(), threads);
    add(audio.data(), normed.data(), audio.size());

    layerNorm(layer.mlpNorm, audio.data(), positions, width, normed.data());
    for (size_t first = 0; first < positions; first += block) {
      const size_t count = std::min(block, positions - first);
      linear(layer.mlpIn, &normed[first * width], count, hidden.data(), threads);
      gelu(hidden.data(), count * 4 * width, threads);
      linear(layer.mlpOut, hidden.data(), count, &normed[first * width], threads);
    }
    add(audio.data(), normed.data(), audio.size());
  }
  layerNorm(m.encoderNorm, audio.data(), positions, width, audio.data());
}

}  // namespace brevane::engine::whisper
