#pragma once

#include "engine/pipeline/pause_options.hpp"
#include "engine/pipeline/speech_detector.hpp"
#include "engine/pipeline/utterance_segmenter.hpp"
#include "engine/pipeline/voice_activity_options.hpp"

namespace brevane::engine {

// What a recognizer reads: audio at one sample rate, cut into utterances
// of these lengths at pauses; or, with a speech detector (16 kHz), windows
// of up to the longest length made of the speech it hears.
struct AudioSettings {
  int sampleRate;
  UtteranceLengths lengths;
  SpeechDetectorFactory speechDetector = nullptr;  // none: cut at pauses
  VoiceActivityOptions voiceActivity{};            // with a detector
  PauseOptions pauses{};                           // where it hears none, or without one
};

}  // namespace brevane::engine
