/*
 * Finds the speech model files for a locale on disk. A lookup walks the search folders in order,
 * compares each entry's locale key with the wanted one and reads the matching directory for its
 * three parts. The first complete set wins, so the order of folders and the sorting of entries
 * decide between duplicates.
 */
#include "engine/model_catalog.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/executable.hpp"

namespace brevane::engine {

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Directory iteration has no set order, so sorting makes the choice among several matches
// repeatable. A missing or unreadable folder gives an empty list, not an exception.
std::vector<fs::path> sortedEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Reads one language's folder; nothing unless all three parts are there.
std::optional<ModelPaths> readModelFolder(const fs::path& folder) {
  ModelPaths model;
  std::error_code error;
  for (const fs::path& entry : sortedEntries(folder)) {
    const std::string name = platform::Locale{entry.filename().string()}.key();
    if (fs::is_directory(entry, error)) {
      // A subfolder counts as the acoustic model only if it holds a file named mdef.
      if (model.acousticModel.empty() && fs::is_regular_file(entry / "mdef", error)) {
        model.acousticModel = entry.string();
      }
    } else if (name.find("phone") != std::string::npos) {
      // Tested before the suffixes: en-us-phone.lm.bin sorts ahead of en-us.lm.bin and would
      // otherwise be taken as the language model.
      continue;  // a phonetic language model, for phoneme decoding only
    } else if (model.languageModel.empty() &&
               (endsWith(name, ".lm.bin") || endsWith(name, ".lm") || endsWith(name, ".dmp"))) {
      model.languageModel = entry.string();
    } else if (model.dictionary.empty() && (endsWith(name, ".dict") || endsWith(name, ".dic"))) {
      model.dictionary = entry.string();
    }
  }
  if (model.acousticModel.empty() || model.languageModel.empty() || model.dictionary.empty()) {
    return std::nullopt;
  }
  return model;
}

}  // namespace

ModelCatalog::ModelCatalog(std::vector<std::string> searchFolders)
    : searchFolders_(std::move(searchFolders)) {}

ModelCatalog ModelCatalog::installed() {
  const fs::path prefix = platform::executableFolder().parent_path();
  return ModelCatalog({(prefix / "share" / "brevane" / "models").string(),
                       "/usr/share/pocketsphinx/model"});
}

std::optional<ModelPaths> ModelCatalog::find(const platform::Locale& locale) const {
  const std::string wanted = locale.key();
  // An empty key would otherwise match entries whose own key is empty.
  if (wanted.empty()) return std::nullopt;
  std::error_code error;
  for (const std::string& folder : searchFolders_) {
    for (const fs::path& entry : sortedEntries(folder)) {
      if (platform::Locale{entry.filename().string()}.key() != wanted) continue;
      if (!fs::is_directory(entry, error)) continue;
      // An incomplete folder does not end the search; later entries and search folders still get
      // their turn.
      if (auto model = readModelFolder(entry)) return model;
    }
  }
  return std::nullopt;
}

}  // namespace brevane::engine
