#include "engine/whisper/network/text_decoder.hpp"

#include <algorithm>

#include "engine/compute/layers.hpp"

namespace brevane::engine::whisper {

using compute::AttentionInput;
using compute::add;
using compute::attend;
using compute::gelu;
using compute::layerNorm;
using compute::linear;
using compute::product;

namespace {

// Appends a position's row of `width` values, room made for 32 positions
// at a time: grown twofold, as vectors grow, the caches of every sequence
// and layer would hold up to twice what a search writes.
void append(std::vector<float>& rows, const float* row, size_t width) {
  constexpr size_t kPositions = 32;
  if (rows.capacity() < rows.size() + width) rows.reserve(rows.size() + kPositions * width);
  rows.insert(rows.end(), row, row + width);
}

}  // namespace

TextDecoder::TextDecoder(const WhisperModel& model, size_t sequences)
    : model_(model),
      self_(model.decoderLayers.size(), std::vector<Cache>(sequences)),
      shared_(model.decoderLayers.size()),
      audio_(model.decoderLayers.size()),
      length_(sequences, 0) {}

void TextDecoder::listen(const std::vector<float>& audio, compute::ComputeThreads& threads) {
  const size_t rows = model_.audioContext, width = model_.width;
  for (size_t l = 0; l < model_.decoderLayers.size(); ++l) {
    // Each row of a product of many rows is rounded on its own, so rows
    // asked for a block of a hundred or more at a time are what they would
    // be all at once.
    const auto write = [&](size_t first, size_t count, float* keyValue) {
      linear(model_.decoderLayers[l].crossKeyValue, &audio[first * width], count, keyValue,
             threads);
    };
    audio_[l].hold(rows, width, model_.heads, write, model_.precision.halfKeysValues);
  }
  restart();
}

// Swaps each layer's audio for an empty store; the text caches and lengths stay.
void TextDecoder::forget() {
  for (compute::KeyValueStore& store : audio_) store = compute::KeyValueStore();
}

void TextDecoder::restart() {
  for (std::vector<Cache>& caches : self_) {
    for (Cache& cache : caches) cache.keys.clear(), cache.values.clear();
  }
  for (Cache& cache : shared_) cache.keys.clear(), cache.values.clear();
  sharedLength_ = 0;
  std::fill(length_.begin(), length_.end(), 0);
}

void TextDecoder::feed(const std::vector<Token>& tokens, compute::ComputeThreads& threads,
                       std::vector<float>& logits) {
  const WhisperModel& m = model_;
  const size_t rows = tokens.size(), width = m.width;
  std::vector<size_t> positions(rows);
  x_.resize(rows * width);
  for (size_t r = 0; r < rows; ++r) {
    positions[r] = length_[tokens[r].sequence]++;
    m.tokenEmbedding.row(static_cast<size_t>(tokens[r].id), &x_[r * width]);
    add(&x_[r * width], &m.textPositions[positions[r] * width], width);
  }
  normed_.resize(rows * width);
  queryKeyValue_.resize(rows * 3 * width);
  attended_.resize(rows * width);
  hidden_.resize(rows * 4 * width);
  scores_.resize(2 * rows * std::max(m.audioContext, m.textContext));

  for (size_t l = 0; l < m.decoderLayers.size(); ++l) {
    attendToText(l, tokens, positions, threads);
    attendToAudio(l, rows, threads);
    const DecoderLayer& layer = m.decoderLayers[l];
    layerNorm(layer.mlpNorm, x_.data(), rows, width, normed_.data());
    linear(layer.mlpIn, normed_.data(), rows, hidden_.data(), threads);
    gelu(hidden_.data(), rows * 4 * width, threads);
    linear(layer.mlpOut, hidden_.data(), rows, normed_.data(), threads);
    add(x_.data(), normed_.data(), x_.size());
  }
  layerNorm(m.decoderNorm, x_.data(), rows, width, normed_.data());
  // Only the rows scored go through the vocabulary-wide product: of a
  // prompt, a search needs two.
  size_t scored = 0;
  for (size_t r = 0; r < rows; ++r) {
    if (!tokens[r].scored) continue;
    if (scored != r) std::copy_n(&normed_[r * width], width, &normed_[scored * width]);
    ++scored;
  }
  logits.resize(scored * m.vocabulary.size());
  product(m.tokenEmbedding, normed_.data(), scored, logits.data(), false, threads);
}

void TextDecoder::attendToText(size_t l, const std::vector<Token>& tokens,
                               const std::vector<size_t>& positions,
                               compute::ComputeThreads& threads) {
  const DecoderLayer& layer = model_.decoderLayers[l];
  const size_t rows = tokens.size(), width = model_.width;
  layerNorm(layer.selfNorm, x_.data(), rows, width, normed_.data());
  linear(layer.selfQueryKeyValue, normed_.data(), rows, queryKeyValue_.data(), threads);
  for (size_t r = 0; r < rows; ++r) {
    Cache& cache = self_[l][tokens[r].sequence];
    const float* row = &queryKeyValue_[r * 3 * width];
    append(cache.keys, row + width, width);
    append(cache.values, row + 2 * width, width);
  }
  // Each token sees its sequence up to and including itself. Its heads go
  // to the threads as the audio's do, each with scores of its own: one
  // token's products are too small to split.
  const Cache& shared = shared_[l];
  const size_t heads = model_.heads;
  threads.run(rows * heads, [&](size_t first, size_t end) {
    float* scores = &scores_[(first == 0 ? 0 : 1) * model_.textContext];
    for (size_t i = first; i < end; ++i) {
      const size_t r = i / heads, head = i % heads;
      const Cache& cache = self_[l][tokens[r].sequence];
      AttentionInput input{&queryKeyValue_[r * 3 * width], 3 * width, cache.keys.data(),
                           cache.values.data(), width, 1, positions[r] + 1 - sharedLength_,
                           width / heads};
      input.firstKey = shared.keys.data(), input.firstValue = shared.values.data();
      input.firstKeys = sharedLength_;
      attend(input, head, head + 1, &attended_[r * width], width, scores);
    }
  });
  linear(layer.selfOut, attended_.data(), rows, normed_.data(), threads);
  add(x_.data(), normed_.data(), x_.size());
}

void TextDecoder::attendToAudio(size_t l, size_t rows, compute::ComputeThreads& threads) {
  const DecoderLayer& layer = model_.decoderLayers[l];
  const size_t width = model_.width, audio = model_.audioContext;
  layerNorm(layer.crossNorm, x_.data(), rows, width, normed_.data());
  // Only queries are written here, so rows lie width apart in a buffer sized for three times that.
  linear(layer.crossQuery, normed_.data(), rows, queryKeyValue_.data(), threads);
  // The heads split between the threads, each with its own scores.
  threads.run(model_.heads, [&](size_t first, size_t end) {
    // The range from head 0 uses the first half of the scores and any other range the second, so
    // the heads may be split into two ranges at most.
    audio_[l].attend(queryKeyValue_.data(), width, rows, first, end, attended_.data(), width,
                     &scores_[(first == 0 ? 0 : 1) * rows * audio]);
  });
  linear(layer.crossOut, attended_.data(), rows, normed_.data(), threads);
  add(x_.data(), normed_.data(), x_.size());
}

void TextDecoder::reorder(const std::vector<size_t>& sources) {
  if (!sources.empty() && std::all_of(sources.begin(), sources.end(),
                                      [&](size_t source) { return source == sources[0]; })) {
    const size_t source = sources[0], length = length_[source];
    for (size_t l = 0; l < self_.size(); ++l) {
      Cache& own = self_[l][source];
      Cache& shared = shared_[l];
      shared.keys.insert(shared.keys.end(), own.keys.begin(), own.keys.end());
      shared.values.insert(shared.values.end(), own.values.begin(), own.values.end());
      self_[l].resize(sources.size());
      for (Cache& cache : self_[l]) cache.keys.clear(), cache.values.clear();
    }
    sharedLength_ = length;
    length_.assign(sources.size(), length);
    return;
  }
  std::vector<size_t> lengths(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) lengths[i] = length_[sources[i]];
  length_ = std::move(lengths);
  for (std::vector<Cache>& caches : self_) {
    // A sequence that goes on as itself keeps its cache; the others copy
    // theirs first, before any cache has been handed on.
    std::vector<Cache> reordered(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
      if (sources[i] != i) reordered[i] = caches[sources[i]];
    }
    for (size_t i = 0; i < sources.size(); ++i) {
      if (sources[i] == i) reordered[i] = std::move(caches[i]);
    }
    caches = std::move(reordered);
  }
}

}  // namespace brevane::engine::whisper
