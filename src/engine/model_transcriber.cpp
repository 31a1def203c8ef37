/*
 * Turns the kind of model held in the variant into the recognizer factory, audio settings and text
 * writer that transcribeFile() runs with, and returns its outcome unchanged.
 */
#include "engine/model_transcriber.hpp"

#include "engine/engine_options.hpp"
#include "engine/pipeline/transcriber.hpp"
#include "engine/pocketsphinx/pocketsphinx_recognizer.hpp"
#include "engine/silero/voice_activity_detector.hpp"
#include "engine/whisper/whisper_recognizer.hpp"

namespace brevane::engine {

std::variant<std::string, SpeechError> transcribeWithModel(const SpeechModel& model,
                                                           const std::string& path,
                                                           std::stop_token cancel,
                                                           const Progress& progress, int workers) {
  if (const auto* whisper = std::get_if<WhisperModelChoice>(&model)) {
    const EngineOptions options = EngineOptions::forLanguage(whisper->language);
    // Starts from the recognizer's own settings; only the window and pause choices are replaced by
    // those for the language.
    AudioSettings audio = whisper::WhisperRecognizer::audioSettings();
    audio.voiceActivity = options.voiceActivity;
    audio.pauses = options.pauses;
    // With an empty path, speechDetector stays as audioSettings() left it.
    if (!whisper->voiceActivityModel.empty()) {
      audio.speechDetector = silero::VoiceActivityDetector::factory(whisper->voiceActivityModel);
    }
    // The temporary that textWriter() returns lasts until transcribeFile() has returned, so the
    // writer must not be kept beyond this call.
    return transcribeFile(
        whisper::WhisperRecognizer::factory(*whisper, defaultWorkerCount(), options.transcription),
        audio, *whisper::WhisperRecognizer::textWriter(*whisper), path, std::move(cancel),
        progress, workers);
  }
  // std::get throws std::bad_variant_access for any other alternative, so a new kind of model
  // needs its own branch before this.
  const auto& pocketSphinx = std::get<PocketSphinxModel>(model);
  return transcribeFile(PocketSphinxRecognizer::factory(pocketSphinx),
                        PocketSphinxRecognizer::audioSettings(pocketSphinx), TextWriter(), path,
                        std::move(cancel), progress, workers);
}

}  // namespace brevane::engine
