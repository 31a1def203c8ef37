#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

namespace brevane::engine {

// The first of `durations` (name, seconds) that is negative, infinite or not
// a number, as a message; "" where none is. (A very long time stands for
// "never": durations become counts of samples.)
inline std::string firstProblem(std::initializer_list<std::pair<const char*, double>> durations) {
  for (const auto& [name, seconds] : durations) {
    if (!(seconds >= 0 && std::isfinite(seconds))) return std::string(name) + " must be a time of at least 0";
  }
  return "";
}

}  // namespace brevane::engine
