/*
 * Finds the longest silence that reaches into a span of time within an utterance.
 */
#include "engine/pipeline/utterance.hpp"

#include <algorithm>

#include "engine/pipeline/text_writer.hpp"

namespace brevane::engine {

double pauseAround(const Utterance& utterance, double from, double to, double margin,
                   int sampleRate) {
  const double rate = sampleRate;
  // The two ends may come in either order; the margin widens the range on both sides.
  const double first = std::min(from, to) - margin, last = std::max(from, to) + margin;
  // One such position in range settles the answer at kLongPause, before any silence is measured.
  for (size_t at : utterance.leftOut) {
    if (static_cast<double>(at) / rate >= first && static_cast<double>(at) / rate <= last) {
      return kLongPause;
    }
  }
  const std::vector<SampleSpan>& speech = utterance.speech;
  if (speech.empty()) return std::max(0.0, to - from);
  double longest = 0;
  // The silences between stretches of speech, before the first and after
  // the last, that reach into [first, last].
  for (size_t i = 0; i <= speech.size(); ++i) {
    const double quietFrom = i == 0 ? 0 : static_cast<double>(speech[i - 1].end) / rate;
    const double quietTo = i == speech.size() ? static_cast<double>(utterance.samples.size()) / rate
                                              : static_cast<double>(speech[i].begin) / rate;
    // A silence counts at its full length, not just the part in range: with speech at 0 to 1 s and
    // 3 to 4 s, a range of 0.9 to 1.4 gives 2.
    if (quietTo > first && quietFrom < last) longest = std::max(longest, quietTo - quietFrom);
  }
  return longest;
}

}  // namespace brevane::engine
