#pragma once

#include <cstddef>
#include <vector>

#include "engine/compute/compute_threads.hpp"

namespace brevane::engine::whisper {

// What a search asks of the network: scores for the token that comes next,
// for several token sequences at once (the hypotheses of a search).
class TokenScorer {
 public:
  virtual ~TokenScorer() = default;

  // Empties every sequence.
  virtual void restart() = 0;

  struct Token {
    int id;
    size_t sequence;     // which sequence it extends, by one position
    bool scored = true;  // whether what comes after it is scored
  };
  // Feeds the tokens, in order, and writes a row of scores over the
  // vocabulary for each one scored: how likely each token is to come next.
  virtual void feed(const std::vector<Token>& tokens, compute::ComputeThreads& threads,
                    std::vector<float>& logits) = 0;

  // Sequence i goes on as sequence sources[i] was.
  virtual void reorder(const std::vector<size_t>& sources) = 0;
};

}  // namespace brevane::engine::whisper
