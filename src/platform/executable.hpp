#pragma once

#include <filesystem>
#include <optional>

namespace brevane::platform {

// The folder holding the running executable, if it can be told (not where
// /proc is not mounted).
std::optional<std::filesystem::path> executableFolder();

}  // namespace brevane::platform
