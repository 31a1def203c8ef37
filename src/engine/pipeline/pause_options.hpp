#pragma once

#include <string>

namespace brevane::engine {

// How audio is cut at pauses where no detector tells speech (see
// UtteranceSegmenter): a 10-ms frame is speech when it is this much louder
// than the noise floor and above the quietest level; a pause is this long.
struct PauseOptions {
  float speechAboveFloor = 10;     // dB
  float quietest = 30;             // dB: below this is never speech
  double minPauseDuration = 0.3;   // seconds: a pause between phrases
  // An utterance that must be cut where it does not pause is cut at its
  // quietest frame in this last stretch of it (seconds).
  double quietSearch = 5;

  // What is wrong with these options, or "" where nothing is.
  std::string validate() const;
};

}  // namespace brevane::engine
