// The entry point of the engine module.
#include "engine/engine.hpp"
#include "engine/transcriber.hpp"

namespace {

// Memory that runs out is an error here, never an exception that leaves the module.
std::variant<std::string, brevane::engine::SpeechError> transcribeOrOutOfMemory(
    const brevane::engine::SpeechModel& model, const std::string& path,
    std::stop_token cancel, const brevane::engine::Progress& progress) {
  using Result = std::variant<std::string, brevane::engine::SpeechError>;
  return brevane::engine::orOutOfMemory<Result>(
      [&] { return brevane::engine::transcribeWithModel(model, path, cancel, progress); });
}

}  // namespace

extern "C" const brevane::engine::Engine* brevane_engine() {
  static const brevane::engine::Engine engine{&transcribeOrOutOfMemory};
  return &engine;
}
