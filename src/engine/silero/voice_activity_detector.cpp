/*
 * Turns a stream of 16 kHz samples into one speech probability per 512-sample chunk. detect() cuts
 * the chunks into blocks; detectBlock() takes a block through the spectrum and four convolutions
 * as one batch, then steps the LSTM over it chunk by chunk. context_, hidden_ and cell_ carry the
 * stream from call to call, so chunks must come in order and a new stream needs a new detector.
 * The other buffers are refilled for each block and keep only their memory.
 */
#include "engine/silero/voice_activity_detector.hpp"

#include <algorithm>
#include <cmath>

namespace brevane::engine::silero {

namespace {

using M = VoiceActivityModel;
constexpr size_t kContext = 64;                          // samples read again before a chunk
constexpr size_t kInput = kContext + SpeechDetector::kChunk + kContext;  // and mirrored after it
constexpr size_t kStride = M::kFrameSamples / 2;
// (640 - 256) / 128 + 1 = 4. The strides in detectBlock() bring these 4 frames down to the single
// row per chunk that the LSTM reads, so a change to the sizes above has to be matched there.
constexpr size_t kFrames = (kInput - M::kFrameSamples) / kStride + 1;  // spectrum frames a chunk
constexpr size_t kBlock = 32;                            // chunks: a second

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

void relu(float* x, size_t count) {
  for (size_t i = 0; i < count; ++i) x[i] = std::max(x[i], 0.0f);
}

}  // namespace

// The stream starts as if silence came before it: zero samples for context and a zero LSTM state.
VoiceActivityDetector::VoiceActivityDetector(std::shared_ptr<const VoiceActivityModel> model)
    : model_(std::move(model)),
      context_(kContext, 0.0f),
      hidden_(M::kHidden, 0.0f),
      cell_(M::kHidden, 0.0f) {}

SpeechDetectorFactory VoiceActivityDetector::factory(const std::string& path) {
  // Holds its own copy of the path and reads nothing yet: a missing or broken file shows as the
  // error of the call that makes a detector.
  return [path]() -> std::variant<std::unique_ptr<SpeechDetector>, SpeechError> {
    auto loaded = VoiceActivityModel::load(path);
    if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
    return std::make_unique<VoiceActivityDetector>(
        std::get<std::shared_ptr<const VoiceActivityModel>>(std::move(loaded)));
  };
}

void VoiceActivityDetector::detect(const float* samples, size_t chunks, float* probabilities) {
  // 70 chunks go as 32, 32 and 6. The cut changes no result, since chunks affect each other only
  // through the context and the LSTM state, which outlive a block; it bounds the size of the
  // buffers.
  for (size_t first = 0; first < chunks; first += kBlock) {
    const size_t count = std::min(kBlock, chunks - first);
    detectBlock(samples + first * kChunk, count, probabilities + first);
  }
}

void VoiceActivityDetector::detectBlock(const float* samples, size_t chunks, float* probabilities) {
  const M& m = *model_;
  // Each chunk's frames: the context, the chunk, and its end mirrored.
  std::vector<float> input(kInput);
  frames_.resize(chunks * kFrames * M::kFrameSamples);
  for (size_t c = 0; c < chunks; ++c) {
    std::copy(context_.begin(), context_.end(), input.begin());
    std::copy_n(samples + c * kChunk, kChunk, input.begin() + kContext);
    const size_t end = kContext + kChunk;
    // Mirrors around the last sample without repeating it: input[576] takes input[574], and
    // input[639] takes input[511].
    for (size_t j = 0; j < kContext; ++j) input[end + j] = input[end - 2 - j];
    // The chunk's own last 64 samples, input[512] to input[575], lead the next chunk, not the
    // mirrored ones.
    std::copy_n(input.begin() + kChunk, kContext, context_.begin());
    for (size_t t = 0; t < kFrames; ++t) {
      std::copy_n(input.begin() + t * kStride, M::kFrameSamples,
                  &frames_[(c * kFrames + t) * M::kFrameSamples]);
    }
  }
  const size_t rows = chunks * kFrames;
  spectrum_.resize(rows * 2 * M::kBins);
  compute::linear(m.spectrum, frames_.data(), rows, spectrum_.data(), threads_);
  std::vector<float>& magnitude = layers_[0];
  magnitude.resize(rows * M::kBins);
  for (size_t r = 0; r < rows; ++r) {
    const float* row = &spectrum_[r * 2 * M::kBins];
    for (size_t k = 0; k < M::kBins; ++k) {
      magnitude[r * M::kBins + k] = std::sqrt(row[k] * row[k] + row[M::kBins + k] * row[M::kBins + k]);
    }
  }
  // The convolutions, each chunk's frames on their own: 4 -> 4 -> 2 -> 1 -> 1 frames.
  const size_t strides[] = {1, 2, 2, 1};
  size_t frames = kFrames, width = M::kBins;
  for (size_t l = 0; l < 4; ++l) {
    const Linear& layer = m.convolutions[l];
    const size_t out = frames / strides[l];
    taps_.resize(chunks * out * layer.inputs);
    for (size_t c = 0; c < chunks; ++c) {
      compute::gatherTaps(&layers_[l % 2][c * frames * width], frames, width, strides[l],
                          &taps_[c * out * layer.inputs]);
    }
    // The two buffers swap roles at each layer, so the fourth result lands in layers_[0], where
    // `encoded` looks for it; an odd number of layers would leave it in layers_[1].
    std::vector<float>& next = layers_[(l + 1) % 2];
    next.resize(chunks * out * layer.outputs);
    compute::linear(layer, taps_.data(), chunks * out, next.data(), threads_);
    relu(next.data(), next.size());
    frames = out, width = layer.outputs;
  }
  const std::vector<float>& encoded = layers_[0];  // a row of kHidden per chunk

  gates_.resize(chunks * 4 * M::kHidden);
  compute::linear(m.lstmInput, encoded.data(), chunks, gates_.data(), threads_);
  for (size_t c = 0; c < chunks; ++c) {
    float* gates = &gates_[c * 4 * M::kHidden];
    // Needs the state the previous chunk left, which is why this loop cannot be batched. It reads
    // all of hidden_ before the loop below overwrites it.
    compute::product(m.lstmState, hidden_.data(), 1, gates, true, threads_);
    float score = m.output.bias[0];
    for (size_t i = 0; i < M::kHidden; ++i) {
      const float in = sigmoid(gates[i] + m.lstmState.bias[i]);
      const float forget = sigmoid(gates[M::kHidden + i] + m.lstmState.bias[M::kHidden + i]);
      const float candidate = std::tanh(gates[2 * M::kHidden + i] + m.lstmState.bias[2 * M::kHidden + i]);
      const float out = sigmoid(gates[3 * M::kHidden + i] + m.lstmState.bias[3 * M::kHidden + i]);
      cell_[i] = forget * cell_[i] + in * candidate;
      hidden_[i] = out * std::tanh(cell_[i]);
      // Negative values are dropped for the score alone; hidden_ keeps them for the next chunk.
      score += m.output.weight[i] * std::max(hidden_[i], 0.0f);
    }
    probabilities[c] = sigmoid(score);
  }
}

}  // namespace brevane::engine::silero
