/*
 * Finds the engine module, loads it and keeps the outcome for the life of the process. loadEngine
 * tries the paths from engineModulePaths in order and takes the first module that exports the
 * entry function. If none does, the error tells a lack of memory from an engine that is missing or
 * cannot be loaded.
 */
#include "service/engine_loader.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string_view>

#include "platform/executable.hpp"

namespace brevane::service {

using engine::Engine;
using engine::SpeechError;

namespace {

// Whether dlopen failed for want of memory (address space, under a limit)
// rather than for a missing or damaged file: glibc says so only in words.
bool isOutOfMemory(const char* error) {
  if (!error) return false;
  const std::string_view text(error);
  for (const char* words :
       {"failed to map segment", "cannot map zero-fill pages", "cannot allocate memory",
        "Cannot allocate memory", "out of memory"}) {
    if (text.find(words) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<std::filesystem::path> engineModulePaths(
    const std::optional<std::filesystem::path>& folder) {
  if (!folder) return {};
  // For the folder /opt/app/bin, the second path is /opt/app/lib/brevane/libbrevane-engine.so.
  return {*folder / "libbrevane-engine.so",
          folder->parent_path() / "lib" / "brevane" / "libbrevane-engine.so"};
}

std::variant<const Engine*, SpeechError> loadEngine() {
  // Initialized once, even with several threads calling; a failure is kept too, and not tried
  // again.
  static const std::variant<const Engine*, SpeechError> loaded =
      [] () -> std::variant<const Engine*, SpeechError> {
    bool outOfMemory = false;
    for (const auto& candidate : engineModulePaths(platform::executableFolder())) {
      void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        // Remembered across candidates, so that a later path that is merely absent does not hide
        // it.
        outOfMemory = outOfMemory || isOutOfMemory(::dlerror());
        continue;
      }
      auto* entry = reinterpret_cast<const Engine* (*)()>(::dlsym(module, "brevane_engine"));
      // The module stays open, since the engine's code lives in it.
      if (entry) return entry();
      ::dlclose(module);
    }
    return SpeechError{outOfMemory ? engine::kOutOfMemory : "语音识别引擎未安装或无法加载"};
  }();
  return loaded;
}

}  // namespace brevane::service
