/*
 * Checks the options one group after another and stops at the first that fails, so the text
 * returned names one problem even where several options are wrong.
 */
#include "engine/whisper/transcription_options.hpp"

#include <algorithm>
#include <cmath>

#include "engine/pipeline/option_checks.hpp"

namespace brevane::engine::whisper {

std::string TranscriptionOptions::validate() const {
  if (beamSize == 0) return "beamSize must be at least 1";
  // Written as a negated range so that NaN fails too: every comparison with NaN is false, and the
  // negation turns that into the error.
  if (!(noSpeechThreshold >= 0 && noSpeechThreshold <= 1)) return "noSpeechThreshold must be in [0, 1]";
  // Only NaN is refused here: -infinity is logProbThreshold's default and stands for never.
  if (std::isnan(noSpeechLogProbThreshold) || std::isnan(logProbThreshold)) {
    return "noSpeechLogProbThreshold and logProbThreshold must be numbers";
  }
  if (!(compressionRatioThreshold > 0) || !(noSpeechCompressionRatioThreshold > 0)) {
    return "compressionRatioThreshold and noSpeechCompressionRatioThreshold must be above 0";
  }
  if (!(sparsestText >= 0) || !(moreInParts > 0)) {
    return "sparsestText must be at least 0 and moreInParts above 0";
  }
  // is_sorted alone lets NaN through, as in {0.2, NaN, 0.4}; t > 0 is what catches it. Zero is
  // refused since searchTokens draws text only above 0.
  if (!std::is_sorted(temperatures.begin(), temperatures.end()) ||
      !std::all_of(temperatures.begin(), temperatures.end(), [](float t) { return t > 0 && std::isfinite(t); })) {
    return "temperatures must rise, each above 0";
  }
  return firstProblem({{"speechHeard", speechHeard},
                       {"shortestRest", shortestRest},
                       {"shortestSplit", shortestSplit},
                       {"unreadSpeech", unreadSpeech},
                       {"timestampMargin", timestampMargin},
                       {"sparsePause", sparsePause},
                       {"shortestSparseSplit", shortestSparseSplit},
                       {"readOnMargin", readOnMargin},
                       {"silenceAround", silenceAround},
                       {"longestPromptedWindow", longestPromptedWindow}});
}

}  // namespace brevane::engine::whisper
