#pragma once

#include <atomic>
#include <string>
#include <variant>

#include "platform/model_catalog.hpp"
#include "platform/speech_service.hpp"

namespace brevane::platform {

// Transcribes the audio file at `path` with `model`: decodes, converts and
// recognizes it chunk by chunk. Returns the transcript, or the error that
// ended the work. Stops early, with an empty transcript, once `cancelled`.
std::variant<std::string, SpeechError> transcribe(const ModelPaths& model,
                                                  const std::string& path,
                                                  const std::atomic<bool>& cancelled);

}  // namespace brevane::platform
