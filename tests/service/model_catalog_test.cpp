/*
 * Each test builds folders under a temporary root, makes a ModelCatalog from a list of chosen
 * folders and a list of standard ones, and checks which model find() returns for a locale. The
 * answer is an optional variant holding either a PocketSphinxModel with its three paths or a
 * WhisperModelChoice. makeModel and makeWhisper lay out the two kinds of folder with just enough
 * content to be recognized, so nothing here does any recognition. Tests that name
 * /usr/share/pocketsphinx/model can also see what the machine has installed there.
 */
#include "service/model_catalog.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "model_files.hpp"
#include "support/recordings.hpp"

namespace brevane::service {
namespace {

using engine::PocketSphinxModel;
using engine::SpeechModel;
using engine::WhisperModelChoice;

namespace fs = std::filesystem;

// Lays out a model folder with the given files ("dir/" makes a folder).
void makeModel(const std::string& folder, const std::vector<std::string>& entries) {
  fs::create_directories(folder);
  for (const std::string& entry : entries) {
    // Entries are made in list order, so a folder such as "am/" is listed before the "am/mdef"
    // inside it. An entry must not be empty, since back() needs a character.
    if (entry.back() == '/') {
      fs::create_directories(folder + "/" + entry);
    } else {
      testing::writeFile(folder + "/" + entry, "x");
    }
  }
}

// Where the executable's folder cannot be told (no /proc), no models folder
// is looked for in the current one.
TEST(ModelCatalogTest, StandardFoldersNeverLieInTheCurrentFolder) {
  EXPECT_EQ(ModelCatalog::standardFolders(std::nullopt),
            std::vector<std::string>{"/usr/share/pocketsphinx/model"});
  // The models folder is a sibling of the executable's: /opt/brevane/bin gives
  // /opt/brevane/share/brevane/models, searched ahead of the system's.
  EXPECT_EQ(ModelCatalog::standardFolders(fs::path("/opt/brevane/bin")),
            (std::vector<std::string>{"/opt/brevane/share/brevane/models",
                                      "/usr/share/pocketsphinx/model"}));
}

TEST(ModelCatalogTest, FindsAModelWhateverTheCaseAndSeparator) {
  testing::TemporaryFolder root;
  makeModel(root.file("zh_CN"), {"am/", "am/mdef", "zh.lm.bin", "zh.dic"});
  const ModelCatalog catalog({}, {root.path()});
  for (const char* id : {"zh-CN", "zh_cn", "ZH-cn", "zh-cn"}) {
    SCOPED_TRACE(id);
    const auto model = catalog.find(platform::Locale{id});
    ASSERT_TRUE(model);
    const auto& paths = std::get<PocketSphinxModel>(*model);
    EXPECT_EQ(paths.acousticModel, root.file("zh_CN/am"));
    EXPECT_EQ(paths.languageModel, root.file("zh_CN/zh.lm.bin"));
    EXPECT_EQ(paths.dictionary, root.file("zh_CN/zh.dic"));
  }
  // None of these names the folder zh_CN as a whole: a bare language or a longer tag must not
  // match it, and an identifier must not act as a path, even "zh_CN/am", which does exist.
  for (const char* id : {"", "zh", "zh-CN-x", "../zh_CN", "zh_CN/am"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(catalog.find(platform::Locale{id}));
  }
}

TEST(ModelCatalogTest, IncompleteFoldersAreNotModels) {
  testing::TemporaryFolder root;
  makeModel(root.file("no-am"), {"am/", "x.lm", "x.dict"});  // no mdef
  // The only language model here is x-phone.lm.bin, which must not count as one.
  makeModel(root.file("no-lm"), {"am/", "am/mdef", "x-phone.lm.bin", "x.dict"});
  makeModel(root.file("no-dict"), {"am/", "am/mdef", "x.lm"});
  testing::writeFile(root.file("a-file"), "x");
  // A listed folder that does not exist must not make the lookup fail.
  const ModelCatalog catalog({}, {root.path(), root.file("missing-folder")});
  for (const char* id : {"no-am", "no-lm", "no-dict", "a-file"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(catalog.find(platform::Locale{id}));
  }
}

TEST(ModelCatalogTest, EarlierFoldersWinAndDebianEnglishIsFound) {
  testing::TemporaryFolder root;
  // This layout differs from the zh_CN one above: hmm for am, .lm for .lm.bin and .dict for .dic.
  // Both must be accepted.
  makeModel(root.file("en-US"), {"hmm/", "hmm/mdef", "own.lm", "own.dict"});
  const ModelCatalog catalog({}, {root.path(), "/usr/share/pocketsphinx/model"});
  EXPECT_EQ(std::get<PocketSphinxModel>(*catalog.find(platform::Locale{"en-us"})).languageModel,
            root.file("en-US/own.lm"));

  // Without the temporary root only the system folder can answer, so this part needs the English
  // model installed there.
  const auto debian = ModelCatalog({}, {"/usr/share/pocketsphinx/model"}).find(platform::Locale{"en-US"});
  ASSERT_TRUE(debian);
  EXPECT_EQ(std::get<PocketSphinxModel>(*debian).languageModel,
            "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin");
}

// A Whisper model folder as the catalog sees it: a model.bin whose
// vocabulary has `vocabularySize` tokens, padded to `size` bytes, which
// stands for how large (and so how accurate) the model is.
void makeWhisper(const std::string& folder, uint32_t vocabularySize, size_t languages,
                 size_t size = 0) {
  std::string bytes = fuzz::modelFileBytes(
      {{"decoder/embeddings/weight", {vocabularySize, 1}, std::vector<float>(vocabularySize)}});
  // The maximum lets `size` only lengthen the file. With the default of 0 the bytes stay as they
  // are, where a plain resize would empty them.
  bytes.resize(std::max(bytes.size(), size));
  fuzz::writeWhisperFolder(folder, bytes, languages);
}

// Null when there is no model or it is a PocketSphinx one. The pointer leads into `model`, so with
// a temporary from find() it must be used within the same full expression, as the EXPECT_EQ calls
// below do.
const std::string* whisperFolder(const std::optional<SpeechModel>& model) {
  const auto* whisper = model ? std::get_if<WhisperModelChoice>(&*model) : nullptr;
  return whisper ? &whisper->folder : nullptr;
}

TEST(ModelCatalogTest, AWhisperModelServesEveryLanguageItKnowsBeforePocketSphinx) {
  testing::TemporaryFolder root;
  makeWhisper(root.file("whisper-base"), 51865, 99);
  makeModel(root.file("en-US"), {"hmm/", "hmm/mdef", "own.lm", "own.dict"});
  makeModel(root.file("xx-YY"), {"hmm/", "hmm/mdef", "own.lm", "own.dict"});
  const ModelCatalog catalog({}, {root.path(), "/usr/share/pocketsphinx/model"});
  // en-US also has a complete PocketSphinx folder under the same root, and Whisper must still win.
  for (const char* id : {"zh-CN", "en-US", "ja-JP", "zh-TW"}) {
    SCOPED_TRACE(id);
    const auto model = catalog.find(platform::Locale{id});
    ASSERT_NE(whisperFolder(model), nullptr);
    EXPECT_EQ(*whisperFolder(model), root.file("whisper-base"));
  }
  // The locale is split: the language becomes "zh", while the region shows in the conversion,
  // s2tw.json.
  const auto zh = std::get<WhisperModelChoice>(*catalog.find(platform::Locale{"zh-TW"}));
  EXPECT_EQ(zh.language, "zh");
  EXPECT_EQ(zh.conversion, "s2tw.json");
  EXPECT_TRUE(std::holds_alternative<PocketSphinxModel>(*catalog.find(platform::Locale{"xx-YY"})))
      << "a language Whisper does not know";
}

TEST(ModelCatalogTest, TheLargestWhisperModelThatKnowsTheLanguageWins) {
  testing::TemporaryFolder root;
  makeWhisper(root.file("base"), 51865, 99, 200000);
  makeWhisper(root.file("small"), 51865, 99, 300000);
  // The largest file of the three, yet it may win for English alone: zh-CN must go to small, the
  // larger of the other two.
  makeWhisper(root.file("tiny.en"), 51864, 98, 400000);
  const ModelCatalog catalog({}, {root.path()});
  EXPECT_EQ(*whisperFolder(catalog.find(platform::Locale{"zh-CN"})), root.file("small"));
  EXPECT_EQ(*whisperFolder(catalog.find(platform::Locale{"en-US"})), root.file("tiny.en"));
  EXPECT_EQ(std::get<WhisperModelChoice>(*catalog.find(platform::Locale{"en-US"})).language, "en");
}

TEST(ModelCatalogTest, ChosenFoldersComeFirstWhateverTheirEngine) {
  testing::TemporaryFolder root;
  makeWhisper(root.file("standard/whisper"), 51865, 99);
  makeModel(root.file("chosen/en-us"), {"hmm/", "hmm/mdef", "own.lm", "own.dict"});
  makeWhisper(root.file("direct"), 51865, 99);
  // en-US is found in the chosen folder although standard has a Whisper model for it; zh-CN is not
  // there, so the search goes on to standard. The folder "direct" is in neither list and plays no
  // part yet.
  const ModelCatalog catalog({root.file("missing"), root.file("chosen")}, {root.file("standard")});
  EXPECT_TRUE(std::holds_alternative<PocketSphinxModel>(*catalog.find(platform::Locale{"en-US"})));
  EXPECT_EQ(*whisperFolder(catalog.find(platform::Locale{"zh-CN"})), root.file("standard/whisper"));
  // A chosen folder may be a model folder itself.
  const ModelCatalog direct({root.file("direct")}, {root.file("standard")});
  EXPECT_EQ(*whisperFolder(direct.find(platform::Locale{"en-US"})), root.file("direct"));
}

TEST(ModelCatalogTest, AWhisperModelComesWithTheFirstVoiceActivityModelFound) {
  testing::TemporaryFolder root;
  makeWhisper(root.file("standard/whisper"), 51865, 99);
  // The file holds just "x", so the catalog has to choose it by name and place without loading it.
  makeModel(root.file("standard/silero-vad"), {"silero_vad_16k.safetensors"});
  makeModel(root.file("chosen"), {"silero_vad_16k.safetensors"});
  makeModel(root.file("other/silero-vad"), {"silero_vad_16k.safetensors"});
  makeModel(root.file("other/en-us"), {"hmm/", "hmm/mdef", "own.lm", "own.dict"});
  const auto voiceActivity = [](const ModelCatalog& catalog, const char* locale) {
    const auto model = catalog.find(platform::Locale{locale});
    const auto* whisper = model ? std::get_if<WhisperModelChoice>(&*model) : nullptr;
    // "not Whisper" keeps a missing or PocketSphinx model apart from a Whisper model whose voice
    // activity path is empty.
    return whisper ? whisper->voiceActivityModel : "not Whisper";
  };
  EXPECT_EQ(voiceActivity(ModelCatalog({}, {root.file("standard")}), "zh-CN"),
            root.file("standard/silero-vad/silero_vad_16k.safetensors"));
  // Chosen folders first, whichever holds the Whisper model; a folder may
  // hold the file itself.
  EXPECT_EQ(voiceActivity(ModelCatalog({root.file("none"), root.file("chosen")}, {root.file("standard")}),
                          "zh-CN"),
            root.file("chosen/silero_vad_16k.safetensors"));
  // The two halves come from different folders: the Whisper model from standard, the voice
  // activity model from other, which has no Whisper model itself.
  EXPECT_EQ(voiceActivity(ModelCatalog({root.file("other")}, {root.file("standard")}), "zh-CN"),
            root.file("other/silero-vad/silero_vad_16k.safetensors"));
  // None installed: windows are cut at pauses.
  EXPECT_EQ(voiceActivity(ModelCatalog({}, {root.file("standard/whisper")}), "zh-CN"), "");
  // PocketSphinx takes none.
  EXPECT_EQ(voiceActivity(ModelCatalog({root.file("other")}, {root.file("standard")}), "en-US"),
            "not Whisper");
}

TEST(ModelCatalogTest, IncompleteWhisperFoldersAreNotModels) {
  testing::TemporaryFolder root;
  // Each folder is named after the file it lacks, so config.json/config.json is the one removed
  // from the folder config.json.
  for (const char* missing : {"model.bin", "config.json", "vocabulary.json"}) {
    makeWhisper(root.file(missing), 51865, 99);
    std::filesystem::remove(root.file(std::string(missing) + "/" + missing));
  }
  makeWhisper(root.file("not-a-model"), 51865, 99);
  // All three file names are present here, so only the content of model.bin can rule the folder
  // out.
  testing::writeFile(root.file("not-a-model/model.bin"), "not a model");
  // One lookup covers all four folders, as any that passed for a model would be returned.
  EXPECT_FALSE(ModelCatalog({}, {root.path()}).find(platform::Locale{"en-US"}));
}

TEST(ModelCatalogTest, BrevaneModelsListsChosenFolders) {
  testing::TemporaryFolder root;
  makeModel(root.file("one/en-us"), {"hmm/", "hmm/mdef", "own.lm", "own.dict"});
  // Empty entries and missing folders are passed over.
  const std::string list = std::string(":") += root.file("none") + "::" + root.file("one") + ":";
  ::setenv("BREVANE_MODELS", list.c_str(), 1);
  // The list splits into "", none, "", one, "". Both installed() and find() run while the variable
  // is set.
  const auto model = ModelCatalog::installed().find(platform::Locale{"en-US"});
  ::unsetenv("BREVANE_MODELS");
  // A failed ASSERT leaves the test at once, so the variable is unset before it and cannot leak
  // into later tests.
  ASSERT_TRUE(model);
  EXPECT_EQ(std::get<PocketSphinxModel>(*model).languageModel, root.file("one/en-us/own.lm"));
}

}  // namespace
}  // namespace brevane::service
