#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/speech_model.hpp"
#include "platform/locale.hpp"

namespace brevane::service {

// Finds installed models by language. A search folder may hold Whisper
// models (folders with model.bin, config.json and a vocabulary; the search
// folder itself may be one), which serve every language they know, and
// PocketSphinx models, one folder per language named for it (letter case
// and '-' versus '_' do not matter) holding an acoustic model folder, a
// language model and a dictionary. A Whisper model found comes with Silero
// VAD's weights (silero_vad_16k.safetensors, in a search folder or its
// silero-vad folder), the chosen folders first, when there are any.
// Finding one only reads folder listings and small metadata files: no model
// is loaded.
class ModelCatalog {
 public:
  // `chosen` folders are searched first, one at a time: the first holding
  // any model for a language serves it, whatever its engine. Then the
  // `standard` folders, together: a Whisper model in any of them, the
  // more accurate engine, serves before a PocketSphinx one.
  ModelCatalog(std::vector<std::string> chosen, std::vector<std::string> standard);

  // The folders of $BREVANE_MODELS (separated by colons) as chosen ones;
  // standardFolders of this executable's folder as standard ones.
  static ModelCatalog installed();
  // The brevane models folder of an installation with its executable in
  // `folder` (none where that cannot be told, rather than one in the
  // current folder), and Debian's PocketSphinx models.
  static std::vector<std::string> standardFolders(const std::optional<std::filesystem::path>& folder);

  std::optional<engine::SpeechModel> find(const platform::Locale& locale) const;

 private:
  std::vector<std::string> chosen_, standard_;
};

}  // namespace brevane::service
