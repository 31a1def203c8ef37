#include "engine/whisper/search/token_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace brevane::engine::whisper {
namespace {

// Text tokens 0-9, the end of text 10, two other special tokens, and seven
// timestamps from 13 (0.00 s) to 19 (0.12 s). The model suppresses token 3
// everywhere and token 4 at the start.
constexpr int kEnd = 10, kT0 = 13, kSize = 20;

std::vector<int> allowedAfter(const TokenRules& rules, const std::vector<int>& tokens,
                              std::vector<float> row) {
  rules.apply(row.data(), tokens);
  std::vector<int> allowed;
  double total = 0;
  for (size_t id = 0; id < row.size(); ++id) {
    if (row[id] == kRuledOut) continue;
    allowed.push_back(static_cast<int>(id));
    total += std::exp(row[id]);
  }
  // Log probabilities over what may come: where a timestamp must, the
  // timestamps' chances are taken among themselves.
  EXPECT_NEAR(total, 1.0, 1e-5);
  return allowed;
}

TEST(TokenRulesTest, WhatMayComeNext) {
  // Text token 1 far likelier than the rest, unless the row says otherwise.
  std::vector<float> textFirst(kSize, 0.0f);
  textFirst[1] = 10;
  std::vector<float> endFirst(kSize, 0.0f);
  endFirst[kEnd] = 10;
  const std::vector<float> even(kSize, 0.0f);
  const TokenRules timed(kEnd, kT0, kSize, {3}, {4});
  const TokenRules untimed(kEnd, std::nullopt, kT0, {3}, {4});
  const struct {
    const char* what;
    const TokenRules& rules;
    std::vector<int> tokens;
    const std::vector<float>& row;
    std::vector<int> allowed;
  } cases[] = {
      {"no timestamps, at the start: not the end nor what the start rules out",
       untimed, {}, textFirst, {0, 1, 2, 5, 6, 7, 8, 9}},
      {"no timestamps, later: text or the end", untimed, {1}, textFirst, {0, 1, 2, 4, 5, 6, 7, 8, 9, kEnd}},
      {"the start: a timestamp", timed, {}, textFirst, {13, 14, 15, 16, 17, 18, 19}},
      {"after the opening timestamp: text", timed, {kT0}, textFirst, {0, 1, 2, 4, 5, 6, 7, 8, 9, kEnd}},
      {"inside a segment: text, or a timestamp not before its start",
       timed, {kT0 + 1, 5}, textFirst, {0, 1, 2, 4, 5, 6, 7, 8, 9, kEnd, 14, 15, 16, 17, 18, 19}},
      {"inside a segment, timestamps likelier than any text: a timestamp",
       timed, {kT0 + 1, 5}, even, {14, 15, 16, 17, 18, 19}},
      {"after a closing timestamp: the same or a later one, or the end",
       timed, {kT0, 5, kT0 + 2}, endFirst, {kEnd, 15, 16, 17, 18, 19}},
      {"after a pair of timestamps: text", timed, {kT0, 5, kT0 + 2, kT0 + 2}, textFirst,
       {0, 1, 2, 4, 5, 6, 7, 8, 9, kEnd}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> row = c.row;
    row.resize(&c.rules == &untimed ? kT0 : kSize);
    EXPECT_EQ(allowedAfter(c.rules, c.tokens, row), c.allowed);
  }
}

}  // namespace
}  // namespace brevane::engine::whisper
