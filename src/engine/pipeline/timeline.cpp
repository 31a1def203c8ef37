#include "engine/pipeline/timeline.hpp"

#include <algorithm>

namespace brevane::engine {

size_t Timeline::inRecording(size_t at) const {
  const auto after = std::upper_bound(stretches.begin(), stretches.end(), at,
                                      [](size_t sample, const Stretch& s) { return sample < s.at; });
  if (after == stretches.begin()) return at;
  const Stretch& stretch = *std::prev(after);
  return stretch.recording + (at - stretch.at);
}

std::optional<size_t> Timeline::speechStart() const {
  if (speech.empty()) return std::nullopt;
  return inRecording(speech.front().begin);
}

// The end is the sample after the last one heard, which may open the next
// stretch of the recording.
std::optional<size_t> Timeline::speechEnd() const {
  if (speech.empty()) return std::nullopt;
  return inRecording(speech.back().end - 1) + 1;
}

double Timeline::pauseAround(double from, double to, double margin, size_t length,
                             int sampleRate) const {
  if (speech.empty()) return std::max(0.0, to - from);
  const double rate = sampleRate;
  const double first = std::min(from, to) - margin, last = std::max(from, to) + margin;
  double longest = 0;
  // The silences between stretches of speech, before the first and after
  // the last, that reach into [first, last].
  for (size_t i = 0; i <= speech.size(); ++i) {
    const size_t quietFrom = i == 0 ? 0 : speech[i - 1].end;
    const size_t quietTo = i == speech.size() ? length : speech[i].begin;
    if (static_cast<double>(quietTo) / rate <= first || static_cast<double>(quietFrom) / rate >= last) {
      continue;
    }
    // Speech's end is the sample after it, and the utterance's the sample
    // after its last: neither need be in the recording's next stretch.
    const size_t recordedFrom = quietFrom == 0 ? inRecording(0) : inRecording(quietFrom - 1) + 1;
    const size_t recordedTo = i < speech.size() ? inRecording(quietTo)
                              : quietTo > quietFrom ? inRecording(quietTo - 1) + 1
                                                    : recordedFrom;
    if (recordedTo > recordedFrom) {
      longest = std::max(longest, static_cast<double>(recordedTo - recordedFrom) / rate);
    }
  }
  return longest;
}

}  // namespace brevane::engine
