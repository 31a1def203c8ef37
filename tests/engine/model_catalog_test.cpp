/*
 * Checks how ModelCatalog turns a locale id into the file paths of a PocketSphinx model found on
 * disk. The tests lay out small model folders under a temporary root, hand that root to a catalog
 * and look ids up with find. The last test also reads the model installed under
 * /usr/share/pocketsphinx/model, so it needs that on the machine.
 */
#include "engine/model_catalog.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/recordings.hpp"

namespace brevane::engine {
namespace {

namespace fs = std::filesystem;

// Lays out a model folder with the given files ("dir/" makes a folder).
void makeModel(const std::string& folder, const std::vector<std::string>& entries) {
  fs::create_directories(folder);
  for (const std::string& entry : entries) {
    // Entries are made in order, so "am/" goes before "am/mdef"; none may be empty, as back()
    // needs a character.
    if (entry.back() == '/') {
      fs::create_directories(folder + "/" + entry);
    } else {
      testing::writeFile(folder + "/" + entry, "x");
    }
  }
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
  // A bare language or a longer tag must not fall back to zh_CN, nor may an id with a slash act as
  // a path, though zh_CN/am does exist.
  for (const char* id : {"", "zh", "zh-CN-x", "../zh_CN", "zh_CN/am"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(catalog.find(platform::Locale{id}));
  }
}

TEST(ModelCatalogTest, IncompleteFoldersAreNotModels) {
  testing::TemporaryFolder root;
  makeModel(root.file("no-am"), {"am/", "x.lm", "x.dict"});  // no mdef
  // The phone model is the only .lm.bin here, and it must not pass for the language model.
  makeModel(root.file("no-lm"), {"am/", "am/mdef", "x-phone.lm.bin", "x.dict"});
  makeModel(root.file("no-dict"), {"am/", "am/mdef", "x.lm"});
  testing::writeFile(root.file("a-file"), "x");
  const ModelCatalog catalog({}, {root.path(), root.file("missing-folder")});
  for (const char* id : {"no-am", "no-lm", "no-dict", "a-file"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(catalog.find(platform::Locale{id}));
  }
}

TEST(ModelCatalogTest, EarlierFoldersWinAndDebianEnglishIsFound) {
  testing::TemporaryFolder root;
  // Other names than in the first test: hmm for am, .lm for .lm.bin, .dict for .dic. Were they not
  // accepted, the second folder's model would be returned instead.
  makeModel(root.file("en-US"), {"hmm/", "hmm/mdef", "own.lm", "own.dict"});
  const ModelCatalog catalog({}, {root.path(), "/usr/share/pocketsphinx/model"});
  EXPECT_EQ(std::get<PocketSphinxModel>(*catalog.find(platform::Locale{"en-us"})).languageModel,
            root.file("en-US/own.lm"));

  const auto debian = ModelCatalog({}, {"/usr/share/pocketsphinx/model"}).find(platform::Locale{"en-US"});
  ASSERT_TRUE(debian);
  EXPECT_EQ(std::get<PocketSphinxModel>(*debian).languageModel,
            "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin");
}

}  // namespace
}  // namespace brevane::engine
