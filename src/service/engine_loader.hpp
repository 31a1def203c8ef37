#pragma once

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "engine/engine_module.hpp"

namespace brevane::service {

// Where the engine module installed with an executable in `folder` is:
// beside it (a build folder) or in ../lib/brevane/ (an installation). None
// where the folder cannot be told: a relative name would be looked for in
// the current folder, or on the library path.
std::vector<std::filesystem::path> engineModulePaths(
    const std::optional<std::filesystem::path>& folder);

// Loads the engine module installed with this executable. Loaded once.
std::variant<const engine::Engine*, engine::SpeechError> loadEngine();

}  // namespace brevane::service
