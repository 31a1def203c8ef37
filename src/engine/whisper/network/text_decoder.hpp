#pragma once

#include <vector>

#include "engine/compute/compute_threads.hpp"
#include "engine/compute/key_value_store.hpp"
#include "engine/whisper/network/token_scorer.hpp"
#include "engine/whisper/network/whisper_model.hpp"

namespace brevane::engine::whisper {

// The text decoder over one window of encoded audio, for several token
// sequences at once (the hypotheses of a search). Each sequence keeps the
// keys and values of the tokens fed so far, so a step costs one token's work.
// Where every sequence goes on as one (a search's first step, after its
// prompt), that one's are held once for all, so a prompt of a few hundred
// tokens is neither copied for each hypothesis nor again whenever they are
// reordered.
class TextDecoder : public TokenScorer {
 public:
  TextDecoder(const WhisperModel& model, size_t sequences);

  // Starts over on `audio` (audioContext rows of width values): every
  // sequence empty, the cross-attention keys and values computed afresh.
  void listen(const std::vector<float>& audio, compute::ComputeThreads& threads);
  // Empties every sequence, to read the same audio again.
  void restart() override;
  // Lets the audio's keys and values go: the encoder, reading the next
  // window, needs their memory more.
  void forget();
  void feed(const std::vector<Token>& tokens, compute::ComputeThreads& threads,
            std::vector<float>& logits) override;
  void reorder(const std::vector<size_t>& sources) override;

  size_t length(size_t sequence) const { return length_[sequence]; }

 private:
  struct Cache {
    std::vector<float> keys, values;  // a row of width values per position
  };

  // Layer `l`'s attention of each fed token to its own sequence so far, and
  // to the audio, each added to the tokens' states in x_.
  void attendToText(size_t l, const std::vector<Token>& tokens,
                    const std::vector<size_t>& positions, compute::ComputeThreads& threads);
  void attendToAudio(size_t l, size_t rows, compute::ComputeThreads& threads);

  const WhisperModel& model_;
  std::vector<std::vector<Cache>> self_;  // [layer][sequence]: after shared_
  std::vector<Cache> shared_;             // [layer]: what every sequence begins with
  size_t sharedLength_ = 0;               // positions in shared_
  std::vector<compute::KeyValueStore> audio_;  // [layer]: the audio's keys and values
  std::vector<size_t> length_;  // positions fed, per sequence
  std::vector<float> x_, normed_, queryKeyValue_, attended_, hidden_, scores_;
};

}  // namespace brevane::engine::whisper
