/*
 * Feeds token lists to readSegments and checks the segments it finds, their joined text and the
 * time to read on from. Ids from kTimestampBegin up are timestamps, made here by at, and the small
 * ids are text. A segment runs from one timestamp to the next with its text between; what happens
 * to an unclosed one depends on whether a closed one came before it.
 */
#include "engine/whisper/search/segments.hpp"

#include <gtest/gtest.h>

namespace brevane::engine::whisper {
namespace {

constexpr int kTimestampBegin = 1000;

// The timestamp token of `seconds`.
int at(double seconds) { return kTimestampBegin + static_cast<int>(seconds / kTimestampStep + 0.5); }

// Times are in seconds. A segment that is kept without a closing timestamp ends where it starts.
struct Expected {
  double start, end;
  std::vector<int> text;
};

TEST(SegmentsTest, TimestampsSplitTheTextIntoSegments) {
  // stoppedAt is set when a closed segment is followed by an opened, unfinished one, and is the
  // time the closed one ended: 1.0, even where the next opens at 1.1.
  const struct {
    const char* what;
    std::vector<int> tokens;
    std::vector<Expected> segments;
    std::optional<double> stoppedAt;
  } cases[] = {
      {"nothing", {}, {}, std::nullopt},
      {"one segment", {at(0), 1, 2, at(1.5)}, {{0, 1.5, {1, 2}}}, std::nullopt},
      {"two, a pair of timestamps between them",
       {at(0), 1, at(1), at(1.2), 2, at(2)}, {{0, 1, {1}}, {1.2, 2, {2}}}, std::nullopt},
      {"two, one timestamp between them",
       {at(0.5), 1, at(1), 2, at(2)}, {{0.5, 1, {1}}, {1, 2, {2}}}, std::nullopt},
      {"the last opened and cut short: left out, read on from its start",
       {at(0), 1, at(1), at(1.1), 2, 3}, {{0, 1, {1}}}, 1.0},
      {"the last opened with no text", {at(0), 1, at(1), at(1)}, {{0, 1, {1}}}, 1.0},
      {"text without timestamps", {1, 2, 3}, {{0, 0, {1, 2, 3}}}, std::nullopt},
      {"never closed, nothing before it", {at(0.4), 1, 2}, {{0.4, 0.4, {1, 2}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading reading = readSegments(c.tokens, kTimestampBegin);
    ASSERT_EQ(reading.segments.size(), c.segments.size());
    std::vector<int> all;
    for (size_t i = 0; i < c.segments.size(); ++i) {
      EXPECT_NEAR(reading.segments[i].start, c.segments[i].start, 1e-9);
      EXPECT_NEAR(reading.segments[i].end, c.segments[i].end, 1e-9);
      EXPECT_EQ(reading.segments[i].text, c.segments[i].text);
      all.insert(all.end(), c.segments[i].text.begin(), c.segments[i].text.end());
    }
    // The joined text leaves out the tokens of a dropped segment, such as 2 and 3 in the cut-short
    // case.
    EXPECT_EQ(reading.text(), all);
    // Both must be set or both empty before either is dereferenced.
    ASSERT_EQ(reading.stoppedAt.has_value(), c.stoppedAt.has_value());
    if (c.stoppedAt) {
      EXPECT_NEAR(*reading.stoppedAt, *c.stoppedAt, 1e-9);
    }
  }
}

}  // namespace
}  // namespace brevane::engine::whisper
