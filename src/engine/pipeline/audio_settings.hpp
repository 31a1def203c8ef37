#pragma once

#include "engine/pipeline/speech_detector.hpp"
#include "engine/pipeline/utterance_segmenter.hpp"

namespace brevane::engine {

// What a recognizer reads: audio at one sample rate, cut into utterances
// of these lengths at pauses; or, with a speech detector (16 kHz), windows
// of up to the longest length made of the speech it hears.
struct AudioSettings {
  int sampleRate;
  UtteranceLengths lengths;
  SpeechDetectorFactory speechDetector = nullptr;  // none: cut at pauses
  // With a detector, a recording no longer than the longest length is one
  // window, whole, where it hears speech in it: the detector only tells
  // where.
  bool wholeShortRecordings = false;
};

}  // namespace brevane::engine
