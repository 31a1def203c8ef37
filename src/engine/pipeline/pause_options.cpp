/*
 * Checks the options for cutting at pauses and words the first problem found.
 */
#include "engine/pipeline/pause_options.hpp"

#include <cmath>

#include "engine/pipeline/option_checks.hpp"

namespace brevane::engine {

std::string PauseOptions::validate() const {
  // Negative decibel levels pass here, unlike negative durations below.
  if (!std::isfinite(speechAboveFloor) || !std::isfinite(quietest)) {
    return "speechAboveFloor and quietest must be numbers of decibels";
  }
  return firstProblem({{"minPauseDuration", minPauseDuration}, {"quietSearch", quietSearch}});
}

}  // namespace brevane::engine
