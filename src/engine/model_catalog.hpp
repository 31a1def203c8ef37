#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/locale.hpp"

namespace brevane::engine {

// The three files of a PocketSphinx model for one language.
struct ModelPaths {
  std::string acousticModel;  // folder holding mdef, means, variances, ...
  std::string languageModel;  // *.lm.bin, *.lm or *.dmp
  std::string dictionary;     // *.dict or *.dic
};

// Finds installed models by language. A language's model is a folder named
// for it (letter case and '-' versus '_' do not matter) in one of the search
// folders, holding an acoustic model folder, a language model and a
// dictionary. Finding one only lists folders: nothing is loaded.
class ModelCatalog {
 public:
  explicit ModelCatalog(std::vector<std::string> searchFolders);

  // The brevane models folder of this installation, then Debian's own.
  static ModelCatalog installed();

  std::optional<ModelPaths> find(const platform::Locale& locale) const;

 private:
  std::vector<std::string> searchFolders_;
};

}  // namespace brevane::engine
