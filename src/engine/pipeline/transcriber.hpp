#pragma once

#include <stop_token>
#include <string>
#include <variant>

#include "engine/pipeline/audio_settings.hpp"
#include "engine/pipeline/parallel_decoding.hpp"
#include "engine/pipeline/text_writer.hpp"
#include "engine/pipeline/utterance_recognizer.hpp"
#include "engine/progress.hpp"
#include "engine/speech_error.hpp"

namespace brevane::engine {

// Transcribes the audio file at `path`: decodes and converts it as it is
// read, cuts it into utterances, and decodes those on up to `workers`
// threads at once, `writer` writing their text in order. The transcript
// does not depend on the number of workers. Where the speech detector
// `audio` names hears no speech anywhere in the file, the file is read
// again, cut at pauses, for the recognizer to judge. Returns it, or the
// error that ended the work; stops early, with an empty transcript, once a
// stop is requested through `cancel`. `progress` is told from any thread.
std::variant<std::string, SpeechError> transcribeFile(const RecognizerFactory& recognizers,
                                                      const AudioSettings& audio,
                                                      const TextWriter& writer,
                                                      const std::string& path,
                                                      std::stop_token cancel,
                                                      const Progress& progress = nullptr,
                                                      int workers = defaultWorkerCount());

}  // namespace brevane::engine
