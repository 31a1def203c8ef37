#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace brevane::engine::whisper {

// The score of a token that may not come next.
constexpr float kRuledOut = -std::numeric_limits<float>::infinity();

// Which tokens may come next, given those of a hypothesis so far: never the
// model's suppressed tokens nor special ones other than the end and the
// timestamps; at the start, not the end nor the model's tokens suppressed
// there. With timestamps, segments open and close with timestamps that
// never go back, the first within the window's first second, and when a
// timestamp is likelier than any text, a timestamp it is.
class TokenRules {
 public:
  // Token ids: the end of text, the timestamp 0.00 (none without
  // timestamps), how many there are, and those the model rules out.
  TokenRules(int endOfText, std::optional<int> timestampBegin, size_t size,
             std::vector<int> suppressed, std::vector<int> suppressedAtBegin);

  int endOfText() const { return endOfText_; }

  // Rules out what may not follow `tokens` in `row` (a score per token),
  // and turns the row into log probabilities.
  void apply(float* row, const std::vector<int>& tokens) const;

 private:
  void ruleOut(float* row, int from, int to) const;
  bool isTimestamp(int token) const { return token >= timestampBegin_; }
  void applyTimestampRules(float* row, const std::vector<int>& tokens) const;

  int endOfText_;
  int timestampBegin_;  // the vocabulary's size when there are none
  size_t size_;
  std::vector<int> ruledOut_, ruledOutFirst_;
};

}  // namespace brevane::engine::whisper
