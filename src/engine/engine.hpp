#pragma once

#include <stop_token>
#include <string>
#include <variant>

#include "engine/speech_model.hpp"
#include "engine/speech_service.hpp"

namespace brevane::engine {

// The recognition engine: FFmpeg decoding, PocketSphinx and Whisper. It
// lives in a module of its own, loaded when the first recognition starts, so
// that a run that never recognizes (a rejected command line, an unsupported
// language) does not pay for loading those libraries and the hundred they
// pull in.
struct Engine {
  // The transcriber's transcribeWithModel(), with the default number of
  // workers.
  std::variant<std::string, SpeechError> (*transcribeWithModel)(const SpeechModel& model,
                                                                const std::string& path,
                                                                std::stop_token cancel,
                                                                const Progress& progress);
};

// Loads the engine module that was installed with this executable: beside it
// (a build folder) or in ../lib/brevane/ (an installation). Loaded once.
std::variant<const Engine*, SpeechError> loadEngine();

}  // namespace brevane::engine

// The module's entry point, also callable directly by code linked with the
// engine (tests, fuzzers).
extern "C" const brevane::engine::Engine* brevane_engine();
