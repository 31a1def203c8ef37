#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine.hpp"
#include "engine/pocketsphinx/pocketsphinx_decoder.hpp"
#include "engine/speech_service.hpp"
#include "engine/utterance_decoder.hpp"
#include "engine/utterance_segmenter.hpp"

namespace brevane::engine {

// Makes the first worker's decoder; called on that worker's thread. Other
// workers decode with copies of it.
using DecoderFactory =
    std::function<std::variant<std::shared_ptr<UtteranceDecoder>, SpeechError>()>;

// A factory that loads `model` with `extraSettings` as
// PocketSphinxDecoder::load() takes them.
DecoderFactory loadingFactory(const PocketSphinxModel& model,
                              const std::vector<std::string>& extraSettings = {});

// How many decoders run side by side by default: one per core, at most two.
int defaultWorkerCount();

// What a recognizer reads: audio at one sample rate, cut into utterances
// of these lengths at pauses; or, with a voice activity model (16 kHz),
// windows of up to the longest length made of the speech it hears.
struct AudioSettings {
  int sampleRate;
  UtteranceLengths lengths;
  std::string voiceActivityModel = "";  // Silero VAD's weights, or ""
};

// Transcribes the audio file at `path`: decodes and converts it as it is
// read, cuts it into utterances, and decodes those on up to `workers`
// threads at once, joining the words in order. The transcript does not
// depend on the number of workers. Where a voice activity model hears no
// speech anywhere in the file, the file is read again, cut at pauses, for
// the recognizer to judge. Returns it, or the error that ended
// the work; stops early, with an empty transcript, once `cancelled`.
std::variant<std::string, SpeechError> transcribe(const DecoderFactory& decoders,
                                                  const AudioSettings& audio,
                                                  const std::string& path,
                                                  const std::atomic<bool>& cancelled,
                                                  const Progress& progress = nullptr,
                                                  int workers = defaultWorkerCount());

// The same with `model`, by the engine it names.
std::variant<std::string, SpeechError> transcribe(const SpeechModel& model,
                                                  const std::string& path,
                                                  const std::atomic<bool>& cancelled,
                                                  const Progress& progress = nullptr,
                                                  int workers = defaultWorkerCount());

}  // namespace brevane::engine
