#include "engine/whisper/search/token_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "model_files.hpp"
#include "support/recordings.hpp"

namespace brevane::engine::whisper {
namespace {

TEST(LoopTest, TextThatGoesRoundInCirclesIsKeptUpToItsFirstRound) {
  const struct {
    std::vector<int> tokens;
    size_t kept;  // all of them where no loop is found
    size_t shortest = kShortestLoop;
  } cases[] = {
      {{}, 0},
      {{1, 2, 3, 4, 5}, 5},
      // A word said over a few times is speech ("对对对对", "words, words,
      // words, words, words"); twelve times, a loop.
      {{9, 7, 7, 7, 7, 7, 7}, 7},
      {{9, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, 11},
      {{9, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 2},
      // Three times in a row is not a loop, however long; four is.
      {{1, 2, 3, 1, 2, 3, 1, 2, 3}, 9},
      {{5, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}, 4},
      {{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}, 8},
      // A loop that starts late leaves what came before it whole.
      {{4, 5, 6, 8, 8, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, 8},
      // Whichever loop starts first decides, whatever its unit.
      {{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 2},
      // Counted however short, as text made up where no speech is heard.
      {{9, 7, 7, 7}, 4, 0},
      {{9, 7, 7, 7, 7}, 2, 0},
      {{9, 1, 2, 1, 2, 1, 2, 1, 2}, 3, 0},
  };
  // A sentence of any length said over and over, as to a token budget.
  for (size_t length : {9, 12, 30}) {
    std::vector<int> sentence(length);
    for (size_t i = 0; i < length; ++i) sentence[i] = 100 + static_cast<int>(i);
    std::vector<int> tokens = {1, 2};
    while (tokens.size() < 224) tokens.insert(tokens.end(), sentence.begin(), sentence.end());
    EXPECT_EQ(beforeRepeats(tokens), 2 + length) << length;
    // Three times is not yet a loop.
    tokens.resize(2 + 3 * length);
    EXPECT_EQ(beforeRepeats(tokens), tokens.size()) << length;
  }
  for (const auto& c : cases) {
    EXPECT_EQ(beforeRepeats(c.tokens, c.shortest), c.kept) << ::testing::PrintToString(c.tokens);
    EXPECT_EQ(hasRunOfRepeats(c.tokens, c.shortest), c.kept < c.tokens.size())
        << ::testing::PrintToString(c.tokens);
  }
}

// The tiny vocabulary's tokens: text 0-5, then the special ones.
constexpr int kA = 0, kB = 1, kC = 2, kEnd = 6, kStart = 7, kNoSpeech = 11;

// Scores from a table: the probabilities of what follows each sequence
// of tokens after the prompt; a token it does not list gets a millionth.
class FakeScorer : public TokenScorer {
 public:
  using Table = std::map<std::vector<int>, std::map<int, double>>;
  FakeScorer(Table table, size_t size) : table_(std::move(table)), size_(size) {}

  void restart() override { sequences_.assign(1, {}); }

  void feed(const std::vector<Token>& tokens, compute::ComputeThreads&,
            std::vector<float>& logits) override {
    ++feeds;
    logits.clear();
    for (const Token& token : tokens) {
      if (sequences_.size() <= token.sequence) sequences_.resize(token.sequence + 1);
      std::vector<int>& sequence = sequences_[token.sequence];
      sequence.push_back(token.id);
      // The prompt's own tokens are left out of the table's keys.
      const std::vector<int> said(sequence.begin() + std::min<size_t>(1, sequence.size()), sequence.end());
      if (!token.scored) continue;
      const auto row = table_.find(said);
      for (size_t id = 0; id < size_; ++id) {
        double p = 1e-6;
        if (row != table_.end() && row->second.count(static_cast<int>(id))) p = row->second.at(static_cast<int>(id));
        logits.push_back(static_cast<float>(std::log(p)));
      }
    }
  }

  size_t feeds = 0;

  void reorder(const std::vector<size_t>& sources) override {
    std::vector<std::vector<int>> next;
    for (size_t source : sources) next.push_back(sequences_.at(source));
    sequences_ = std::move(next);
  }

 private:
  Table table_;
  size_t size_;
  std::vector<std::vector<int>> sequences_;
};

class TokenSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fuzz::writeWhisperFolder(folder_.path(), "");
    auto read = Vocabulary::read(folder_.path());
    ASSERT_TRUE(std::holds_alternative<Vocabulary>(read));
    model_.vocabulary = std::get<Vocabulary>(std::move(read));
    model_.textContext = 64;
  }

  // `steps`, if given: how many times the scorer was fed.
  SearchOutcome search(const FakeScorer::Table& table, size_t beams, float temperature = 0,
                       size_t* steps = nullptr, const std::vector<int>& prompt = {kStart},
                       std::function<bool(const std::vector<int>&)> unwanted = {},
                       const std::vector<int>& begun = {}) {
    FakeScorer scorer(table, model_.vocabulary.size());
    // Two threads, as the tool runs: the hypotheses of a step are split
    // between them.
    compute::ComputeThreads threads(2);
    SearchOutcome outcome = searchTokens(model_, scorer, prompt, std::nullopt,
                                         {beams, temperature, true, std::move(unwanted), begun},
                                         threads);
    if (steps) *steps = scorer.feeds;
    return outcome;
  }

  testing::TemporaryFolder folder_;
  WhisperModel model_;
};

TEST_F(TokenSearchTest, BeamsFindTheLikelierTextThatStartsLessLikely) {
  // "a" is likelier at first, but what follows it is not sure. Without the
  // mark of no speech, which may not be written: "a" then the end is
  // 0.5 / 0.9 x 1 / 3, "b" then the end 0.4 / 0.9 x 1.
  const FakeScorer::Table table = {
      {{}, {{kA, 0.5}, {kB, 0.4}, {kNoSpeech, 0.1}}},
      {{kA}, {{kEnd, 0.3}, {kA, 0.2}, {kB, 0.2}, {kC, 0.2}}},
      {{kB}, {{kEnd, 1.0}}},
  };
  const SearchOutcome greedy = search(table, 1);
  EXPECT_EQ(greedy.tokens, std::vector<int>{kA});
  const SearchOutcome beams = search(table, 2);
  EXPECT_EQ(beams.tokens, std::vector<int>{kB});
  EXPECT_FALSE(beams.endless);
  // Per token, the end included.
  EXPECT_NEAR(beams.averageLogProbability, std::log(0.4 / 0.9) / 2, 1e-4);
  // The mark of no speech is read from the first row, before any rule.
  EXPECT_NEAR(beams.noSpeechProbability, 0.1, 1e-4);
}

TEST_F(TokenSearchTest, WithAnInitialPromptTheMarkOfNoSpeechIsReadAfterTheStartToken) {
  // The prompt is an initial prompt (c) then the start: the fake keys the rows by
  // what follows the prompt's first token, so the start's row is {kStart},
  // and the initial prompt's own row, {}, says no speech for sure.
  const FakeScorer::Table table = {
      {{}, {{kNoSpeech, 0.9}}},
      {{kStart}, {{kB, 0.8}, {kNoSpeech, 0.2}}},
      {{kStart, kB}, {{kEnd, 1.0}}},
  };
  const SearchOutcome outcome = search(table, 2, 0, nullptr, {kC, kStart});
  EXPECT_EQ(outcome.tokens, std::vector<int>{kB});
  EXPECT_NEAR(outcome.noSpeechProbability, 0.2, 1e-4);
  // With more after the start token, the text goes on from the prompt's end.
  FakeScorer::Table goesOn = table;
  goesOn[{kStart, kB}] = {{kC, 1.0}};
  goesOn[{kStart, kB, kC}] = {{kEnd, 1.0}};
  const SearchOutcome after = search(goesOn, 2, 0, nullptr, {kC, kStart, kB});
  EXPECT_EQ(after.tokens, std::vector<int>{kC});
  EXPECT_NEAR(after.noSpeechProbability, 0.2, 1e-4);
}

// Gone on with from text already written, the search reads that text after
// the prompt, and does not end before it writes more.
TEST_F(TokenSearchTest, TextBegunGoesOnAfterItsTokens) {
  const FakeScorer::Table table = {
      {{}, {{kA, 0.9}, {kB, 0.1}}},
      {{kA}, {{kEnd, 0.6}, {kB, 0.3}, {kC, 0.1}}},
      {{kA, kB}, {{kEnd, 1.0}}},
  };
  for (size_t beams : {1, 2}) {
    SCOPED_TRACE(beams);
    EXPECT_EQ(search(table, beams).tokens, std::vector<int>{kA});
    const SearchOutcome outcome = search(table, beams, 0, nullptr, {kStart}, {}, {kA});
    EXPECT_EQ(outcome.tokens, (std::vector<int>{kA, kB}));
    // Per token after those it began with, the end included: b is 0.3 of
    // the 0.4 left once the end is ruled out.
    EXPECT_NEAR(outcome.averageLogProbability, std::log(0.75) / 2, 1e-3);
  }
}

TEST_F(TokenSearchTest, TextThatGoesRoundInCirclesStopsLongBeforeTheBudget) {
  // "a" over and over, never ending; the budget is 32 tokens.
  FakeScorer::Table loop = {{{}, {{kA, 0.9}}}};
  std::vector<int> said;
  for (int i = 0; i < 40; ++i) {
    said.push_back(kA);
    loop[said] = {{kA, 0.9}};
  }
  // The same, or "b" and the end.
  FakeScorer::Table loopOrEnd = loop;
  loopOrEnd[{}] = {{kA, 0.6}, {kB, 0.4}};
  loopOrEnd[{kB}] = {{kEnd, 1.0}};
  const struct {
    const char* what;
    const FakeScorer::Table& table;
    size_t beams;
    float temperature;
    std::vector<int> text;  // empty: the loop, cut short
  } cases[] = {
      {"beams that all loop", loop, 2, 0.0f, {}},
      {"drawn text that all loops", loop, 5, 1.0f, {}},
      {"beams that loop beside one that ended", loopOrEnd, 2, 0.0f, {kB}},
      {"drawn text that loops beside some that ended", loopOrEnd, 5, 1.0f, {kB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t steps = 0;
    const SearchOutcome outcome = search(c.table, c.beams, c.temperature, &steps);
    EXPECT_LE(steps, kShortestLoop + 4);
    if (c.text.empty()) {
      EXPECT_TRUE(outcome.endless);
      EXPECT_TRUE(hasRunOfRepeats(outcome.tokens));
      EXPECT_LE(outcome.tokens.size(), kShortestLoop + 4);
    } else {
      EXPECT_FALSE(outcome.endless);
      EXPECT_EQ(outcome.tokens, c.text);
    }
  }
}

TEST_F(TokenSearchTest, TheSearchStopsOnceNoTextItHoldsIsWanted) {
  // Text with "b" in it is not wanted. Two beams: "b a" and "c b", each then
  // the end; or, in the second table, "c" ends first.
  const FakeScorer::Table table = {
      {{}, {{kB, 0.6}, {kC, 0.4}}},
      {{kB}, {{kA, 1.0}}},
      {{kC}, {{kB, 1.0}}},
      {{kB, kA}, {{kEnd, 1.0}}},
      {{kC, kB}, {{kEnd, 1.0}}},
  };
  FakeScorer::Table endedFirst = table;
  endedFirst[{kC}] = {{kEnd, 0.6}, {kB, 0.4}};
  const auto holdsB = [](const std::vector<int>& tokens) {
    return std::find(tokens.begin(), tokens.end(), kB) != tokens.end();
  };
  const struct {
    const char* what;
    const FakeScorer::Table& table;
    size_t steps;  // feeds of the scorer, the prompt's included
  } cases[] = {
      // Once both beams hold "b", neither is read to its end.
      {"every beam unwanted", table, 2},
      // "c" could still win: the search goes on.
      {"one that ended is wanted", endedFirst, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t whole = 0, stopped = 0;
    const SearchOutcome all = search(c.table, 2, 0, &whole);
    const SearchOutcome some = search(c.table, 2, 0, &stopped, {kStart}, holdsB);
    EXPECT_EQ(whole, 3u);
    EXPECT_EQ(stopped, c.steps);
    // What it stops with is as unwanted as what it would have ended with.
    EXPECT_EQ(all.tokens, (std::vector<int>{kB, kA}));
    EXPECT_EQ(some.tokens, all.tokens);
  }
}

TEST_F(TokenSearchTest, DrawnTextIsTheSameOnEveryCall) {
  const FakeScorer::Table table = {
      {{}, {{kA, 0.4}, {kB, 0.3}, {kC, 0.3}}},
      {{kA}, {{kEnd, 0.5}, {kB, 0.5}}},
      {{kB}, {{kEnd, 0.5}, {kC, 0.5}}},
      {{kC}, {{kEnd, 0.5}, {kA, 0.5}}},
  };
  const SearchOutcome first = search(table, 5, 1.0f);
  const SearchOutcome second = search(table, 5, 1.0f);
  EXPECT_FALSE(first.tokens.empty());
  EXPECT_EQ(first.tokens, second.tokens);
  EXPECT_EQ(first.averageLogProbability, second.averageLogProbability);
}

}  // namespace
}  // namespace brevane::engine::whisper
