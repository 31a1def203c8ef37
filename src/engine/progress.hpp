#pragma once

#include <functional>

namespace brevane::engine {

// Told how many seconds of audio have been recognized and how many there
// are in all (0 when the file does not say).
using Progress = std::function<void(double done, double total)>;

}  // namespace brevane::engine
