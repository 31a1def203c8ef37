#pragma once

#include <stop_token>
#include <string>
#include <variant>

#include "engine/progress.hpp"
#include "engine/speech_error.hpp"
#include "engine/speech_model.hpp"

namespace brevane::engine {

// The recognition engine: FFmpeg decoding, PocketSphinx and Whisper. It
// lives in a module of its own, loaded when the first recognition starts, so
// that a run that never recognizes (a rejected command line, an unsupported
// language) does not pay for loading those libraries and the hundred they
// pull in. This is what the module offers.
struct Engine {
  // transcribeWithModel(), with the default number of workers; memory that
  // runs out is an error, never an exception that leaves the module.
  std::variant<std::string, SpeechError> (*transcribeWithModel)(const SpeechModel& model,
                                                                const std::string& path,
                                                                std::stop_token cancel,
                                                                const Progress& progress);
};

}  // namespace brevane::engine

// The module's entry point, also callable directly by code linked with the
// engine (tests, fuzzers).
extern "C" const brevane::engine::Engine* brevane_engine();
