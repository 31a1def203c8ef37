/*
 * Splits a window's tokens into timed segments in two passes: one settles how many tokens to keep,
 * the next cuts those at their timestamps.
 */
#include "engine/whisper/search/segments.hpp"

namespace brevane::engine::whisper {

std::vector<int> Reading::text() const {
  std::vector<int> all;
  for (const Segment& segment : segments) all.insert(all.end(), segment.text.begin(), segment.text.end());
  return all;
}

Reading readSegments(const std::vector<int>& tokens, int timestampBegin) {
  const auto isTimestamp = [&](size_t i) { return tokens[i] >= timestampBegin; };
  const auto seconds = [&](size_t i) { return (tokens[i] - timestampBegin) * kTimestampStep; };
  const size_t n = tokens.size();
  size_t lastClosed = 0;  // one past the last timestamp pair between two segments
  for (size_t i = 1; i < n; ++i) {
    if (isTimestamp(i - 1) && isTimestamp(i)) lastClosed = i;
  }
  const bool endsClosed = n >= 2 && !isTimestamp(n - 2) && isTimestamp(n - 1);
  // With timestampBegin 100, {100, 7, 110, 110, 8} gives lastClosed 3, so 8 is dropped and
  // stoppedAt is 10 * 0.02 = 0.2 s.
  const size_t kept = lastClosed > 0 && !endsClosed ? lastClosed : n;
  Reading reading;
  Segment segment;
  for (size_t i = 0; i < kept; ++i) {
    if (!isTimestamp(i)) {
      segment.text.push_back(tokens[i]);
    } else if (segment.text.empty()) {
      segment.start = seconds(i);
    } else {
      segment.end = seconds(i);
      reading.segments.push_back(std::move(segment));
      segment = Segment();
      // Stands as the next start if text follows directly; a second timestamp overwrites it.
      segment.start = seconds(i);
    }
  }
  // Text is left over only when no timestamp pair was found, since a cut at lastClosed ends on a
  // timestamp.
  if (!segment.text.empty()) {
    segment.end = segment.start;
    segment.closed = false;
    reading.segments.push_back(std::move(segment));
  }
  if (kept < n) reading.stoppedAt = seconds(lastClosed - 1);
  return reading;
}

}  // namespace brevane::engine::whisper
