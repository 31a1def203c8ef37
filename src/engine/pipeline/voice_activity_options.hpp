#pragma once

#include <string>

namespace brevane::engine {

// How a voice activity detector's chances become the windows read (see
// VoiceActivitySegmenter). Times are in seconds.
struct VoiceActivityOptions {
  // A chunk this likely starts speech, and speech goes on while chunks stay
  // at least negThreshold likely.
  float threshold = 0.5f;
  float negThreshold = 0.35f;
  // A pause this long ends a stretch of speech; shorter ones stay in it.
  double minSilenceDuration = 2.0;
  // Shorter stretches are clicks and knocks.
  double minSpeechDuration = 0.25;
  // Audio kept each side of a stretch: the model reads speech better with
  // some of the room around it than cut close.
  double speechPad = 0.5;
  // Where a stretch too long for one window is cut, the next window starts
  // this long before the speech that follows the pause.
  double cutMargin = 0.4;
  // A recording no longer than a window is one window, whole, where speech
  // is heard in it: the detector only tells where.
  bool wholeShortRecordings = false;

  // What is wrong with these options, or "" where nothing is.
  std::string validate() const;
};

}  // namespace brevane::engine
