#pragma once

#include <string>

namespace brevane::engine {

// Why a recognition failed, as the user reads it.
struct SpeechError {
  std::string localizedDescription;
};

}  // namespace brevane::engine
