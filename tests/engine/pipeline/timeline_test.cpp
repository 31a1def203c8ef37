/*
 * Checks that sample positions in an utterance map back to the recording, and that the pause at a
 * text break is measured from detected speech. Both tests use one fixture with audio missing in
 * the middle. An empty timeline covers the fallback, where positions map to themselves and the
 * pause comes from the text times alone.
 */
#include "engine/pipeline/timeline.hpp"

#include <gtest/gtest.h>

namespace brevane::engine {
namespace {

constexpr int kRate = 16000;

size_t at(double seconds) { return static_cast<size_t>(seconds * kRate); }

// 10 s of a recording in two stretches, the second from 30 s on: 7.2 s in,
// 21.8 s of audio were left out.
Timeline heard() {
  Timeline timeline;
  timeline.speech = {{at(0.2), at(2.0)}, {at(2.1), at(4.0)}, {at(4.8), at(7.0)}, {at(7.4), at(9.8)}};
  // Pairs a position in the utterance with one in the recording. The first stretch ends at 1.0 +
  // 7.2 = 8.2 s, hence the gap of 30.0 - 8.2 = 21.8 s.
  timeline.stretches = {{0, at(1.0)}, {at(7.2), at(30.0)}};
  return timeline;
}

TEST(TimelineTest, TheUtterancesSamplesStandWhereTheyWereInTheRecording) {
  const Timeline timeline = heard();
  EXPECT_EQ(timeline.inRecording(0), at(1.0));
  EXPECT_EQ(timeline.inRecording(at(7.2) - 1), at(8.2) - 1);
  EXPECT_EQ(timeline.inRecording(at(7.2)), at(30.0));
  EXPECT_EQ(timeline.inRecording(at(9.8)), at(32.6));
  EXPECT_EQ(timeline.speechStart(), at(1.2));
  EXPECT_EQ(timeline.speechEnd(), at(32.6));
  // None told: the recording's own samples; no speech heard, no speech's ends.
  EXPECT_EQ(Timeline{}.inRecording(at(3.0)), at(3.0));
  EXPECT_EQ(Timeline{}.speechStart(), std::nullopt);
  EXPECT_EQ(Timeline{}.speechEnd(), std::nullopt);
}

TEST(TimelineTest, ThePauseAroundWhereTextBreaks) {
  const Timeline timeline = heard();
  const Timeline unheard;  // no detector listened
  const struct {
    const char* what;
    // Refers to the locals above, which must outlive the table.
    const Timeline& timeline;
    double from, to, pause;
  } cases[] = {
      {"the silence the detector heard at the break", timeline, 4.1, 4.6, 0.8},
      {"found within the margin of rough timestamps", timeline, 3.8, 3.8, 0.8},
      {"the longest of the silences there", timeline, 2.0, 4.0, 0.8},
      {"none inside speech", timeline, 5.5, 5.6, 0.0},
      {"a short one", timeline, 2.0, 2.1, 0.1},
      {"audio left out counts in full", timeline, 7.1, 7.3, 0.4 + 21.8},
      {"the silence after the last speech", timeline, 9.9, 10.0, 0.2},
      {"without a detector, the stretch between the texts", unheard, 3.0, 3.5, 0.5},
      {"without a detector, none where they meet", unheard, 3.0, 3.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 0.3 s margin lets a break at 3.8 reach 4.1, past the speech ending at 4.0. The 10 s
    // length bounds the final silence: 10.0 - 9.8 = 0.2.
    EXPECT_NEAR(c.timeline.pauseAround(c.from, c.to, 0.3, at(10.0), kRate), c.pause, 1e-3);
  }
}

}  // namespace
}  // namespace brevane::engine
