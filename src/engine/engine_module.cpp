// The entry point of the engine module.
#include "engine/engine_module.hpp"

#include "engine/model_transcriber.hpp"

namespace brevane::engine {

namespace {

std::variant<std::string, SpeechError> transcribeOrOutOfMemory(const SpeechModel& model,
                                                               const std::string& path,
                                                               std::stop_token cancel,
                                                               const Progress& progress) {
  using Result = std::variant<std::string, SpeechError>;
  return orOutOfMemory<Result>([&] { return transcribeWithModel(model, path, cancel, progress); });
}

}  // namespace

}  // namespace brevane::engine

// loadEngine() looks this name up as a string, so C linkage must keep it unmangled; a rename here
// still compiles but leaves the module without its entry point.
extern "C" const brevane::engine::Engine* brevane_engine() {
  // Static, because callers keep the pointer after this function has returned.
  static const brevane::engine::Engine engine{&brevane::engine::transcribeOrOutOfMemory};
  return &engine;
}
