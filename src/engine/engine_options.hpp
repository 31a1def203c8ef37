#pragma once

#include <string>

#include "engine/pipeline/pause_options.hpp"
#include "engine/pipeline/voice_activity_options.hpp"
#include "engine/whisper/transcription_options.hpp"

namespace brevane::engine {

// Every choice of the engine's own, with its defaults for each language in
// one place: how the speech detector makes windows, how audio is cut at
// pauses, and how Whisper reads a window.
struct EngineOptions {
  VoiceActivityOptions voiceActivity;
  PauseOptions pauses;
  whisper::TranscriptionOptions transcription;

  // The defaults for text in `language` (Whisper's code, such as "en").
  static EngineOptions forLanguage(const std::string& language);

  // What is wrong with these options, or "" where nothing is.
  std::string validate() const;
};

}  // namespace brevane::engine
