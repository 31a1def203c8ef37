/*
 * Picks the speech model on disk that serves a locale, judging each folder by its files' names,
 * sizes and small headers. find() goes through the chosen folders one by one, then the standard
 * ones as a group, and hands each group to findIn, which tries Whisper before PocketSphinx. A
 * folder that cannot be read or lacks a part counts as holding no model, so the search moves on
 * instead of failing. Nothing is remembered between calls: each find() reads the folders again.
 */
#include "service/model_catalog.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/whisper/model/languages.hpp"
#include "engine/whisper/model/model_file.hpp"
#include "platform/executable.hpp"

namespace brevane::service {

using engine::PocketSphinxModel;
using engine::SpeechModel;
using engine::WhisperModelChoice;
namespace whisper = engine::whisper;

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kMaxConfigSize = 1 << 20;
constexpr const char* kVoiceActivityFolder = "silero-vad";
constexpr const char* kVoiceActivityFile = "silero_vad_16k.safetensors";

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Directory order is unspecified, so sorting makes the "first match wins" choices of the callers
// repeatable. A missing or unreadable folder gives an empty list; an error midway keeps the
// entries read so far.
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
std::optional<PocketSphinxModel> readPocketSphinxFolder(const fs::path& folder) {
  PocketSphinxModel model;
  std::error_code error;
  // The empty() tests make the first match in sorted order win for each part. The phone test has
  // to precede the language model test: "en-us-phone.lm.bin" sorts before "en-us.lm.bin" and would
  // otherwise be taken.
  for (const fs::path& entry : sortedEntries(folder)) {
    const std::string name = platform::Locale{entry.filename().string()}.key();
    if (fs::is_directory(entry, error)) {
      if (model.acousticModel.empty() && fs::is_regular_file(entry / "mdef", error)) {
        model.acousticModel = entry.string();
      }
    } else if (name.find("phone") != std::string::npos) {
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

std::optional<PocketSphinxModel> findPocketSphinx(const std::vector<std::string>& folders,
                                                  const platform::Locale& locale) {
  const std::string wanted = locale.key();
  // An empty key would match any entry whose own key is empty.
  if (wanted.empty()) return std::nullopt;
  std::error_code error;
  for (const std::string& folder : folders) {
    for (const fs::path& entry : sortedEntries(folder)) {
      if (platform::Locale{entry.filename().string()}.key() != wanted) continue;
      if (!fs::is_directory(entry, error)) continue;
      // An incomplete folder does not end the search; a later one with the same key may still
      // serve.
      if (auto model = readPocketSphinxFolder(entry)) return model;
    }
  }
  return std::nullopt;
}

// How many languages the model in `folder` knows: those of its language
// tokens, or English alone; nothing if the folder holds no Whisper model.
std::optional<size_t> whisperLanguageCount(const fs::path& folder) {
  // Passed to choose the overloads that do not throw. A failed file_size returns the largest
  // uintmax_t, so it too exceeds kMaxConfigSize and rejects the folder.
  std::error_code error;
  const fs::path config = folder / "config.json";
  if (!fs::is_regular_file(folder / "model.bin", error) ||
      !fs::is_regular_file(config, error) || fs::file_size(config, error) > kMaxConfigSize ||
      !(fs::is_regular_file(folder / "vocabulary.json", error) ||
        fs::is_regular_file(folder / "vocabulary.txt", error))) {
    return std::nullopt;
  }
  const auto shape =
      whisper::ModelFile::shapeOf((folder / "model.bin").string(), "decoder/embeddings/weight");
  if (!shape || shape->size() != 2) return std::nullopt;
  // The first dimension of the embeddings is the vocabulary size; below the multilingual one, the
  // config is not parsed at all.
  if ((*shape)[0] < whisper::kMultilingualVocabulary) return 1;
  std::ifstream in(config);
  // With exceptions off, malformed JSON gives a discarded value, which is not an object, so the
  // lookup yields end() and the folder is refused.
  const auto parsed = nlohmann::json::parse(in, nullptr, false);
  const auto languages = parsed.is_object() ? parsed.find("lang_ids") : parsed.end();
  if (languages == parsed.end() || !languages->is_array()) return std::nullopt;
  return languages->size();
}

// The most accurate Whisper model in `folders` that knows the language:
// the largest, as a larger model of this family recognizes better.
std::optional<WhisperModelChoice> findWhisper(const std::vector<std::string>& folders,
                                              const platform::Locale& locale) {
  std::optional<WhisperModelChoice> best;
  uintmax_t bestSize = 0;
  for (const std::string& folder : folders) {
    std::vector<fs::path> candidates = {fs::path(folder)};
    for (const fs::path& entry : sortedEntries(folder)) candidates.push_back(entry);
    for (const fs::path& candidate : candidates) {
      const auto count = whisperLanguageCount(candidate);
      if (!count) continue;
      const auto language = whisper::languageOf(locale, *count);
      std::error_code error;
      const uintmax_t size = fs::file_size(candidate / "model.bin", error);
      // The error is tested before the size, since a failed file_size would look like the largest
      // model of all. On equal sizes the earlier candidate stays.
      if (!language || error || (best && size <= bestSize)) continue;
      best = WhisperModelChoice{candidate.string(), language->code, language->conversion};
      bestSize = size;
    }
  }
  return best;
}

// Whisper is looked for in all the given folders before PocketSphinx in any, so how many folders a
// caller passes at once decides which takes precedence, folder order or engine.
std::optional<SpeechModel> findIn(const std::vector<std::string>& folders,
                                  const platform::Locale& locale) {
  if (auto whisper = findWhisper(folders, locale)) return *whisper;
  if (auto pocketSphinx = findPocketSphinx(folders, locale)) return *pocketSphinx;
  return std::nullopt;
}

// Silero VAD's weights in the first of `folders` that holds them, itself or
// in its silero-vad folder.
std::string findVoiceActivity(const std::vector<std::string>& folders) {
  std::error_code error;
  for (const std::string& folder : folders) {
    for (const fs::path& path : {fs::path(folder) / kVoiceActivityFile,
                                 fs::path(folder) / kVoiceActivityFolder / kVoiceActivityFile}) {
      if (fs::is_regular_file(path, error)) return path.string();
    }
  }
  return "";
}

// A null list, as from an unset variable, gives no folders, and empty parts are dropped: "/a::/b:"
// gives "/a" and "/b".
std::vector<std::string> splitFolders(const char* list) {
  std::vector<std::string> folders;
  std::string folder;
  for (const char* c = list; c && *c; ++c) {
    if (*c != ':') {
      folder += *c;
    } else if (!folder.empty()) {
      folders.push_back(std::move(folder));
      // A moved-from string has an unspecified value, so it is cleared before the next part is
      // gathered.
      folder.clear();
    }
  }
  if (!folder.empty()) folders.push_back(std::move(folder));
  return folders;
}

}  // namespace

ModelCatalog::ModelCatalog(std::vector<std::string> chosen, std::vector<std::string> standard)
    : chosen_(std::move(chosen)), standard_(std::move(standard)) {}

ModelCatalog ModelCatalog::installed() {
  return ModelCatalog(splitFolders(std::getenv("BREVANE_MODELS")),
                      standardFolders(platform::executableFolder()));
}

std::vector<std::string> ModelCatalog::standardFolders(const std::optional<fs::path>& folder) {
  std::vector<std::string> folders;
  // An executable in /usr/bin gives /usr/share/brevane/models.
  if (folder) folders.push_back((folder->parent_path() / "share" / "brevane" / "models").string());
  folders.push_back("/usr/share/pocketsphinx/model");
  return folders;
}

std::optional<SpeechModel> ModelCatalog::find(const platform::Locale& locale) const {
  std::optional<SpeechModel> model;
  for (const std::string& folder : chosen_) {
    if ((model = findIn({folder}, locale))) break;
  }
  if (!model) model = findIn(standard_, locale);
  // The pointer refers into `model`, so the weights' path is filled in on the value returned. The
  // weights are searched for separately and may come from another folder than the model: a
  // standard Whisper model can use weights from a chosen folder.
  if (auto* whisper = model ? std::get_if<WhisperModelChoice>(&*model) : nullptr) {
    whisper->voiceActivityModel = findVoiceActivity(chosen_);
    if (whisper->voiceActivityModel.empty()) whisper->voiceActivityModel = findVoiceActivity(standard_);
  }
  return model;
}

}  // namespace brevane::service
