// A model file's variables read back as the file stores them, widened to
// float from every storage type, whole and in part; and the header-only look
// at a model.
#include "engine/whisper/model/model_file.hpp"

#include <gtest/gtest.h>

#include "model_files.hpp"
#include "support/recordings.hpp"

namespace brevane::engine::whisper {
namespace {

// Eighths from -2.25 to 2.25: exact in every storage type, and 37 of them,
// so that widening eight at a time leaves a tail.
std::vector<float> eighths() {
  std::vector<float> values;
  for (int k = -18; k <= 18; ++k) values.push_back(static_cast<float>(k) / 8);
  return values;
}

TEST(ModelFileTest, VariablesWidenToTheirValuesWholeAndInPart) {
  const std::vector<float> values = eighths();
  for (fuzz::Storage storage : {fuzz::Storage::kFloat32, fuzz::Storage::kFloat16,
                                fuzz::Storage::kBFloat16}) {
    SCOPED_TRACE(static_cast<int>(storage));
    testing::TemporaryFolder folder;
    const std::string path = folder.file("model.bin");
    testing::writeFile(path, fuzz::modelFileBytes(
                                 {{"first", {1}, {3}}, {"values", {37}, values}}, storage));
    auto read = ModelFile::read(path);
    ASSERT_TRUE(std::holds_alternative<ModelFile>(read));
    const Variable* variable = std::get<ModelFile>(read).find("values");
    ASSERT_NE(variable, nullptr);
    EXPECT_EQ(variable->shape, (std::vector<uint32_t>{37}));
    EXPECT_EQ(variable->floats(), values);
    std::vector<float> part(19);
    variable->floats(5, 19, part.data());
    EXPECT_EQ(part, std::vector<float>(values.begin() + 5, values.begin() + 24));
    EXPECT_EQ(std::get<ModelFile>(read).find("missing"), nullptr);

    EXPECT_EQ(ModelFile::shapeOf(path, "values"), (std::vector<uint32_t>{37}));
    EXPECT_EQ(ModelFile::shapeOf(path, "missing"), std::nullopt);
  }
}

TEST(ModelFileTest, TheLookAtAModelFindsShapesInWholeFilesOnly) {
  testing::TemporaryFolder folder;
  const std::string bytes =
      fuzz::modelFileBytes({{"first", {2, 3}, std::vector<float>(6)}, {"second", {4}, {1, 2, 3, 4}}},
                           fuzz::Storage::kFloat16);
  const struct {
    const char* name;
    size_t keep;  // bytes of the file kept
    std::optional<std::vector<uint32_t>> second;
  } cases[] = {
      {"whole", bytes.size(), std::vector<uint32_t>{4}},
      {"the last values cut", bytes.size() - 10, std::nullopt},
      {"cut in the first header", 30, std::nullopt},
      {"empty", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(folder.file("model.bin"), bytes.substr(0, c.keep));
    EXPECT_EQ(ModelFile::shapeOf(folder.file("model.bin"), "second"), c.second);
  }
  EXPECT_EQ(ModelFile::shapeOf(folder.file("none.bin"), "second"), std::nullopt);
}

}  // namespace
}  // namespace brevane::engine::whisper
