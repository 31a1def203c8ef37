#include "engine/model_transcriber.hpp"

#include "engine/pipeline/transcriber.hpp"
#include "engine/pocketsphinx/pocketsphinx_decoder.hpp"
#include "engine/silero/voice_activity_detector.hpp"
#include "engine/whisper/whisper_decoder.hpp"

namespace brevane::engine {

std::variant<std::string, SpeechError> transcribeWithModel(const SpeechModel& model,
                                                           const std::string& path,
                                                           std::stop_token cancel,
                                                           const Progress& progress, int workers) {
  if (const auto* whisper = std::get_if<WhisperModelChoice>(&model)) {
    AudioSettings audio = whisper::WhisperDecoder::audioSettings(*whisper);
    if (!whisper->voiceActivityModel.empty()) {
      audio.speechDetector = silero::VoiceActivityDetector::factory(whisper->voiceActivityModel);
    }
    return transcribeFile(whisper::WhisperDecoder::factory(*whisper, defaultWorkerCount()), audio,
                          whisper::WhisperDecoder::sentenceMarks(*whisper), path,
                          std::move(cancel), progress, workers);
  }
  const auto& pocketSphinx = std::get<PocketSphinxModel>(model);
  return transcribeFile(PocketSphinxDecoder::factory(pocketSphinx),
                        PocketSphinxDecoder::audioSettings(pocketSphinx), {}, path,
                        std::move(cancel), progress, workers);
}

}  // namespace brevane::engine
