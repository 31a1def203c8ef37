// The entry point of the engine module.
#include "engine/engine.hpp"
#include "engine/transcriber.hpp"

namespace {

std::variant<std::string, brevane::engine::SpeechError> transcribeFile(
    const brevane::engine::SpeechModel& model, const std::string& path,
    const std::atomic<bool>& cancelled, const brevane::engine::Progress& progress) {
  using Result = std::variant<std::string, brevane::engine::SpeechError>;
  return brevane::engine::orOutOfMemory<Result>(
      [&] { return brevane::engine::transcribe(model, path, cancelled, progress); });
}

}  // namespace

extern "C" const brevane::engine::Engine* brevane_engine() {
  static const brevane::engine::Engine engine{&transcribeFile};
  return &engine;
}
