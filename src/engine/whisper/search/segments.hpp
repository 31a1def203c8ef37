#pragma once

#include <optional>
#include <vector>

namespace brevane::engine::whisper {

constexpr double kTimestampStep = 0.02;  // seconds between timestamp tokens

// A stretch of text and the seconds of the window it was heard in.
struct Segment {
  double start = 0, end = 0;
  std::vector<int> text;
  // Written without a closing timestamp: the model took it to run to the
  // window's end, and `end` is its start.
  bool closed = true;
};

// What the model wrote of a window: its finished segments, and how many
// seconds they cover when it stopped before the window's end, to go on from
// there.
struct Reading {
  std::vector<Segment> segments;
  std::optional<double> stoppedAt;

  // The text tokens of all segments, in order.
  std::vector<int> text() const;
};

// The segments of `tokens` (text tokens, and timestamps from the id
// `timestampBegin` on). Segments run from a timestamp to a timestamp; two
// timestamps in a row close one and open the next. A last segment that was
// opened and not closed was cut short by the window: it is left out, and
// the reading stops where it began.
Reading readSegments(const std::vector<int>& tokens, int timestampBegin);

}  // namespace brevane::engine::whisper
