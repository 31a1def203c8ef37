#include "engine/whisper/search/token_rules.hpp"

#include <algorithm>

#include "engine/compute/layers.hpp"

namespace brevane::engine::whisper {

namespace {

// The first segment starts within the window's first second.
constexpr int kLatestFirstTimestamp = 50;  // in steps of 20 ms

}  // namespace

TokenRules::TokenRules(int endOfText, std::optional<int> timestampBegin, size_t size,
                       std::vector<int> suppressed, std::vector<int> suppressedAtBegin)
    : endOfText_(endOfText),
      timestampBegin_(timestampBegin.value_or(static_cast<int>(size))),
      size_(size),
      ruledOut_(std::move(suppressed)),
      ruledOutFirst_(std::move(suppressedAtBegin)) {
  for (int id = endOfText_ + 1; id < timestampBegin_; ++id) ruledOut_.push_back(id);
  ruledOutFirst_.push_back(endOfText_);
}

void TokenRules::apply(float* row, const std::vector<int>& tokens) const {
  for (int id : ruledOut_) row[id] = kRuledOut;
  if (tokens.empty()) {
    for (int id : ruledOutFirst_) row[id] = kRuledOut;
  }
  if (timestampBegin_ < static_cast<int>(size_)) applyTimestampRules(row, tokens);
  compute::logSoftmax(row, size_);
  if (timestampBegin_ >= static_cast<int>(size_)) return;
  const float text = *std::max_element(row, row + timestampBegin_);
  const float timestamps = compute::logSumExp(row + timestampBegin_, size_ - timestampBegin_);
  if (timestamps > text) {
    // A timestamp it is: the timestamps' chances, taken among themselves,
    // are what the text's score goes on with.
    std::fill(row, row + timestampBegin_, kRuledOut);
    for (size_t id = static_cast<size_t>(timestampBegin_); id < size_; ++id) row[id] -= timestamps;
  }
}

void TokenRules::ruleOut(float* row, int from, int to) const {
  from = std::max(from, 0), to = std::min(to, static_cast<int>(size_));
  if (from < to) std::fill(row + from, row + to, kRuledOut);
}

void TokenRules::applyTimestampRules(float* row, const std::vector<int>& tokens) const {
  const int n = static_cast<int>(tokens.size());
  const int all = static_cast<int>(size_);
  if (n == 0) {
    ruleOut(row, 0, timestampBegin_);
    ruleOut(row, timestampBegin_ + kLatestFirstTimestamp + 1, all);
    return;
  }
  const bool lastWasTimestamp = isTimestamp(tokens[n - 1]);
  const bool closed = n < 2 || isTimestamp(tokens[n - 2]);
  if (lastWasTimestamp) {
    if (closed) ruleOut(row, timestampBegin_, all);  // text comes next
    else ruleOut(row, 0, endOfText_);                // the segment closes, or all ends
  }
  // Time never goes back; a segment may close, or the next open, at the
  // time the last timestamp says.
  const auto last = std::find_if(tokens.rbegin(), tokens.rend(),
                                 [this](int token) { return isTimestamp(token); });
  if (last != tokens.rend()) ruleOut(row, timestampBegin_, *last);
}

}  // namespace brevane::engine::whisper
