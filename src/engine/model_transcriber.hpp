#pragma once

#include <stop_token>
#include <string>
#include <variant>

#include "engine/pipeline/parallel_decoding.hpp"
#include "engine/progress.hpp"
#include "engine/speech_error.hpp"
#include "engine/speech_model.hpp"

namespace brevane::engine {

// transcribeFile() with the recognizer `model` names: PocketSphinx, or
// Whisper reading only the speech Silero VAD hears where the model comes
// with its weights.
std::variant<std::string, SpeechError> transcribeWithModel(const SpeechModel& model,
                                                           const std::string& path,
                                                           std::stop_token cancel,
                                                           const Progress& progress = nullptr,
                                                           int workers = defaultWorkerCount());

}  // namespace brevane::engine
