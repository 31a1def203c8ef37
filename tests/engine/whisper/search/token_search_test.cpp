#include "engine/whisper/search/token_search.hpp"

#include <gtest/gtest.h>

namespace brevane::engine::whisper {
namespace {

TEST(TokenSearchTest, TextThatGoesRoundInCirclesIsKeptUpToItsFirstRound) {
  const struct {
    std::vector<int> tokens;
    size_t kept;  // all of them where no loop is found
  } cases[] = {
      {{}, 0},
      {{1, 2, 3, 4, 5}, 5},
      // Three times in a row is still speech ("对对对"); four is a loop.
      {{7, 7, 7}, 3},
      {{9, 7, 7, 7, 7, 7, 7}, 2},
      {{1, 2, 3, 1, 2, 3, 1, 2, 3}, 9},
      {{5, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}, 4},
      // The longest unit looked for is eight tokens.
      {{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}, 8},
      // A loop that starts late leaves what came before it whole.
      {{4, 5, 6, 8, 8, 9, 9, 9, 9}, 6},
      // Whichever loop starts first decides, whatever its unit.
      {{1, 2, 1, 2, 1, 2, 1, 2, 3, 3, 3, 3}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(beforeRepeats(c.tokens), c.kept) << ::testing::PrintToString(c.tokens);
    EXPECT_EQ(hasRunOfRepeats(c.tokens), c.kept < c.tokens.size()) << ::testing::PrintToString(c.tokens);
  }
}

}  // namespace
}  // namespace brevane::engine::whisper
