/*
 * Finds the engine's shared library near the executable, opens it and hands out the function table
 * that its entry point returns.
 */
#include "engine/engine.hpp"

#include <dlfcn.h>

#include <filesystem>

#include "platform/executable.hpp"

namespace brevane::engine {

std::variant<const Engine*, SpeechError> loadEngine() {
  // Failure is kept as well: the static then holds null, and later calls return the error without
  // searching again.
  static const Engine* const engine = [] () -> const Engine* {
    const std::filesystem::path folder = platform::executableFolder();
    for (const auto& candidate : {folder / "libbrevane-engine.so",
                                  folder.parent_path() / "lib" / "brevane" / "libbrevane-engine.so"}) {
      void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) continue;
      auto* entry = reinterpret_cast<const Engine* (*)()>(::dlsym(module, "brevane_engine"));
      if (entry) return entry();
      ::dlclose(module);
    }
    return nullptr;
  }();
  if (!engine) return SpeechError{"语音识别引擎未安装或无法加载"};
  return engine;
}

}  // namespace brevane::engine
