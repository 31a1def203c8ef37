#pragma once

#include <string>
#include <variant>

namespace brevane::engine {

// The three files of a PocketSphinx model for one language.
struct PocketSphinxModel {
  std::string acousticModel;  // folder holding mdef, means, variances, ...
  std::string languageModel;  // *.lm.bin, *.lm or *.dmp
  std::string dictionary;     // *.dict or *.dic
};

// A Whisper model folder, and what to ask of it.
struct WhisperModelChoice {
  std::string folder;      // model.bin, config.json, vocabulary.json or .txt
  std::string language;    // the model's code for the language, such as "zh"
  std::string conversion;  // the OpenCC conversion of its Chinese text, or ""
  // Silero VAD's weights, to read only where speech is heard; "" to read
  // the recording whole, cut at pauses.
  std::string voiceActivityModel = "";
};

// A model found for a language: which engine recognizes it, and with what.
using SpeechModel = std::variant<PocketSphinxModel, WhisperModelChoice>;

}  // namespace brevane::engine
