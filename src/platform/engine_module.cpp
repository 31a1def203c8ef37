// The entry point of the engine module.
#include "platform/engine.hpp"
#include "platform/transcriber.hpp"

namespace {

std::variant<std::string, brevane::platform::SpeechError> transcribeFile(
    const brevane::platform::ModelPaths& model, const std::string& path,
    const std::atomic<bool>& cancelled) {
  return brevane::platform::transcribe(model, path, cancelled);
}

}  // namespace

// C linkage leaves the symbol unmangled, so a loader can find it by name; the engine returned is
// static, and callers must not free it.
extern "C" const brevane::platform::Engine* brevane_engine() {
  static const brevane::platform::Engine engine{&transcribeFile};
  return &engine;
}
