/*
 * Checks the options in turn and returns the first problem found, so a caller sees one message at
 * a time.
 */
#include "engine/pipeline/voice_activity_options.hpp"

#include "engine/pipeline/option_checks.hpp"

namespace brevane::engine {

std::string VoiceActivityOptions::validate() const {
  // The negated range test refuses NaN as well, since NaN fails both comparisons.
  if (!(threshold > 0 && threshold <= 1)) return "threshold must be in (0, 1]";
  if (!(negThreshold >= 0 && negThreshold <= threshold)) return "negThreshold must be in [0, threshold]";
  return firstProblem({{"minSilenceDuration", minSilenceDuration},
                       {"minSpeechDuration", minSpeechDuration},
                       {"speechPad", speechPad},
                       {"cutMargin", cutMargin}});
}

}  // namespace brevane::engine
