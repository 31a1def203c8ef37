#pragma once

#include <stop_token>
#include <string>
#include <variant>

#include "engine/audio_settings.hpp"
#include "engine/engine.hpp"
#include "engine/parallel_decoding.hpp"
#include "engine/speech_model.hpp"
#include "engine/speech_service.hpp"
#include "engine/utterance_decoder.hpp"

namespace brevane::engine {

// Transcribes the audio file at `path`: decodes and converts it as it is
// read, cuts it into utterances, and decodes those on up to `workers`
// threads at once, joining the words in order. The transcript does not
// depend on the number of workers. Where a voice activity model hears no
// speech anywhere in the file, the file is read again, cut at pauses, for
// the recognizer to judge. Utterances after a pause follow the mark
// `marks` has for it. Returns it, or the error that ended
// the work; stops early, with an empty transcript, once a stop is requested
// through `cancel`.
// `progress` is told from any thread.
std::variant<std::string, SpeechError> transcribeFile(const DecoderFactory& decoders,
                                                      const AudioSettings& audio,
                                                      const SentenceMarks& marks,
                                                      const std::string& path,
                                                      std::stop_token cancel,
                                                      const Progress& progress = nullptr,
                                                      int workers = defaultWorkerCount());

// transcribeFile() with the recognizer `model` names.
std::variant<std::string, SpeechError> transcribeWithModel(const SpeechModel& model,
                                                           const std::string& path,
                                                           std::stop_token cancel,
                                                           const Progress& progress = nullptr,
                                                           int workers = defaultWorkerCount());

}  // namespace brevane::engine
