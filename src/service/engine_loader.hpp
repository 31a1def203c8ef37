#pragma once

#include <variant>

#include "engine/engine_module.hpp"

namespace brevane::service {

// Loads the engine module that was installed with this executable: beside it
// (a build folder) or in ../lib/brevane/ (an installation). Loaded once.
std::variant<const engine::Engine*, engine::SpeechError> loadEngine();

}  // namespace brevane::service
