#pragma once

#include <string>

#include "engine/utterance_segmenter.hpp"

namespace brevane::engine {

// What a recognizer reads: audio at one sample rate, cut into utterances
// of these lengths at pauses; or, with a voice activity model (16 kHz),
// windows of up to the longest length made of the speech it hears.
struct AudioSettings {
  int sampleRate;
  UtteranceLengths lengths;
  std::string voiceActivityModel = "";  // Silero VAD's weights, or ""
};

}  // namespace brevane::engine
