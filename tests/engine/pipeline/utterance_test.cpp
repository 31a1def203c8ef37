/*
 * Checks how pauseAround measures the silence at a break in the text, using one hand-built
 * ten-second utterance with speech spans and one without.
 */
#include "engine/pipeline/utterance.hpp"

#include <gtest/gtest.h>

namespace brevane::engine {
namespace {

constexpr int kRate = 16000;

size_t at(double seconds) { return static_cast<size_t>(seconds * kRate); }

TEST(UtteranceTest, ThePauseAroundWhereTextBreaks) {
  Utterance heard;
  heard.samples.resize(at(10));
  // The gaps between these spans are 0.1 s from 2.0, 0.8 s from 4.0 and 0.4 s from 7.0. The last
  // also has audio left out at 7.2, so 1.5 is expected there rather than 0.4.
  heard.speech = {{at(0.2), at(2.0)}, {at(2.1), at(4.0)}, {at(4.8), at(7.0)}, {at(7.4), at(9.8)}};
  heard.leftOut = {at(7.2)};
  Utterance unheard;  // no detector listened
  unheard.samples.resize(at(10));
  const struct {
    const char* what;
    const Utterance& utterance;
    double from, to, pause;
  } cases[] = {
      {"the silence the detector heard at the break", heard, 4.1, 4.6, 0.8},
      {"found within the margin of rough timestamps", heard, 3.8, 3.8, 0.8},
      {"the longest of the silences there", heard, 2.0, 4.0, 0.8},
      {"none inside speech", heard, 5.5, 5.6, 0.0},
      {"a short one", heard, 2.0, 2.1, 0.1},
      {"a long one where audio was left out", heard, 7.1, 7.3, 1.5},
      {"without a detector, the stretch between the texts", unheard, 3.0, 3.5, 0.5},
      {"without a detector, none where they meet", unheard, 3.0, 3.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The margin of 0.3 s is why a break at 3.8 finds the gap that starts at 4.0: the search
    // reaches 4.1.
    EXPECT_NEAR(pauseAround(c.utterance, c.from, c.to, 0.3, kRate), c.pause, 1e-3);
  }
}

}  // namespace
}  // namespace brevane::engine
