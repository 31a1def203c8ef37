#pragma once

#include <filesystem>

namespace brevane::platform {

// The folder holding the running executable; empty if it cannot be told.
std::filesystem::path executableFolder();

}  // namespace brevane::platform
