// Damaged and mismatched model folders are described errors, never crashes.
#include "engine/whisper/network/whisper_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "model_files.hpp"
#include "support/recordings.hpp"

namespace brevane::engine::whisper {
namespace {

// The undamaged bytes, with a vocabulary of 14 tokens. The helpers below change copies, so each
// case starts from a model that loads.
const std::string kModel = fuzz::tinyWhisperModel(14);

// Returns an empty string when the folder loads, so a damaged model that is accepted shows up as a
// mismatch with the expected description.
std::string loadError(const std::string& folder) {
  const auto loaded = WhisperModel::load(folder);
  if (const auto* error = std::get_if<SpeechError>(&loaded)) return error->localizedDescription;
  return "";
}

std::string withFirstWord(uint32_t word) {
  std::string bytes = kModel;
  // Overwrites the first four bytes in the machine's own byte order and leaves the rest of the
  // model as it was.
  std::memcpy(bytes.data(), &word, sizeof word);
  return bytes;
}

std::string renamed(const std::string& from, const std::string& to) {
  std::string bytes = kModel;
  const size_t at = bytes.find(from);
  // Only the first occurrence changes. `from` must occur in the model, since replace throws when
  // given npos, and `to` should be as long as `from`, so that the bytes after the name stay where
  // they were and the name is the only damage.
  return bytes.replace(at, from.size(), to);
}

// The tiny model with both head counts `heads`, stored as floats.
std::string withHeads(float heads) {
  std::vector<fuzz::FileVariable> variables = fuzz::tinyWhisperVariables(14);
  for (fuzz::FileVariable& v : variables) {
    if (v.name.ends_with("/num_heads")) v.values = {heads};
  }
  // Float32 keeps 1e30 a finite number; in float16 it would overflow to infinity and repeat the
  // other case.
  return fuzz::modelFileBytes(variables, fuzz::Storage::kFloat32);
}

TEST(WhisperModelTest, TheTinyModelLoads) {
  testing::TemporaryFolder folder;
  fuzz::writeWhisperFolder(folder.path(), kModel);
  const auto loaded = WhisperModel::load(folder.path());
  // The message is evaluated only on failure, when the folder is loaded a second time to get its
  // error.
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const WhisperModel>>(loaded))
      << loadError(folder.path());
  const WhisperModel& model = *std::get<std::shared_ptr<const WhisperModel>>(loaded);
  EXPECT_EQ(model.width, 8u);
  EXPECT_EQ(model.heads, 2u);
  EXPECT_EQ(model.encoderLayers.size(), 1u);
  EXPECT_EQ(model.decoderLayers.size(), 1u);
  EXPECT_EQ(model.vocabulary.size(), 14u);
}

TEST(WhisperModelTest, EveryStorageLoadsTheSameWeights) {
  using fuzz::Storage;
  // 128 mel bins, 2 encoder layers and 4 decoder layers, as the loaded model is checked to have
  // below.
  const fuzz::TinyShape shape{128, 2, 4};
  const auto variables = fuzz::tinyWhisperVariables(14, shape);
  const auto valuesOf = [&](const std::string& name) {
    for (const fuzz::FileVariable& v : variables) {
      if (v.name == name) return v.values;
    }
    return std::vector<float>();
  };
  // Between 0.25 and 0.5, neighbouring float16 values lie about 2.4e-4 apart and bfloat16 values
  // about 2e-3, so each tolerance is wider than a whole step. With a tolerance of 0, a bias must
  // come back exactly.
  const struct {
    Storage storage;
    float tolerance;  // of a weight below 0.3 in magnitude, as all here are
    bool int8;        // products' weights stored as int8
  } cases[] = {{Storage::kFloat32, 0, false},     {Storage::kFloat16, 4e-4f, false},
               {Storage::kBFloat16, 3e-3f, false}, {Storage::kInt8, 0, true},
               {Storage::kInt8Float16, 4e-4f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.storage));
    testing::TemporaryFolder folder;
    fuzz::writeWhisperFolder(folder.path(), fuzz::tinyWhisperModel(14, shape, c.storage));
    const auto loaded = WhisperModel::load(folder.path());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const WhisperModel>>(loaded))
        << loadError(folder.path());
    const WhisperModel& model = *std::get<std::shared_ptr<const WhisperModel>>(loaded);
    EXPECT_EQ(model.melBins, 128u);
    EXPECT_EQ(model.encoderLayers.size(), 2u);
    EXPECT_EQ(model.decoderLayers.size(), 4u);
    const auto expectNear = [](const std::vector<float>& got, const std::vector<float>& want,
                               float tolerance) {
      // A failed ASSERT in a lambda leaves only the lambda, so the test goes on to its next check.
      // The sizes are compared first because the loop indexes both vectors.
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tolerance) << i;
    };
    // Products held as int8: within half a step of 0.3 / 127 of the stored
    // value, or for an int8 file, the very bytes it stores.
    const auto expectInt8 = [&](const compute::Linear& layer, const std::string& name) {
      ASSERT_TRUE(layer.isQuantized());
      const std::vector<float> want = valuesOf(name);
      std::vector<float> got(want.size());
      // Writes the weights of output `o` back as floats, `inputs` of them, so `got` is laid out
      // row after row like the stored variable.
      for (size_t o = 0; o < layer.outputs; ++o) layer.row(o, &got[o * layer.inputs]);
      // Half a step is 0.3 / 254, about 0.0012. The storage's own rounding adds to it, and 1e-6
      // allows for float arithmetic.
      expectNear(got, want, c.tolerance + 0.3f / 254 + 1e-6f);
      if (!c.int8) return;
      for (size_t o = 0; o < layer.outputs; ++o) {
        const float* row = &want[o * layer.inputs];
        // Each row has its own scale, which takes its largest magnitude to 127. With a top of
        // 0.25, a weight of 0.1 is 50.8 and is stored as 51. The division below needs a row with
        // at least one weight other than zero.
        float top = 0;
        for (size_t i = 0; i < layer.inputs; ++i) top = std::max(top, std::fabs(row[i]));
        for (size_t i = 0; i < layer.inputs; ++i) {
          ASSERT_EQ(layer.quantized[o * layer.inputs + i], std::lround(row[i] * 127 / top));
        }
      }
    };
    expectInt8(model.tokenEmbedding, "decoder/embeddings/weight");
    // Layer 3 is the last of the four, so this also checks that numbered layers are matched to the
    // right names.
    expectInt8(model.decoderLayers[3].mlpIn, "decoder/layer_3/ffn/linear_0/weight");
    expectNear(model.decoderLayers[3].mlpIn.bias, valuesOf("decoder/layer_3/ffn/linear_0/bias"),
               c.tolerance);
    // Products over the audio's positions multiply their inputs' outliers
    // apart; those over a decoding step's few rows do not.
    expectInt8(model.encoderLayers[1].mlpOut, "encoder/layer_1/ffn/linear_1/weight");
    EXPECT_TRUE(model.encoderLayers[1].mlpOut.outliersApart);
    EXPECT_TRUE(model.encoderLayers[0].queryKeyValue.outliersApart);
    // These belong to a decoder layer, but cross-attention takes its keys and values from the
    // audio, so they count among the products over its positions.
    EXPECT_TRUE(model.decoderLayers[3].crossKeyValue.outliersApart);
    EXPECT_FALSE(model.decoderLayers[3].mlpOut.outliersApart);
    EXPECT_FALSE(model.decoderLayers[3].selfQueryKeyValue.outliersApart);
  }
}

TEST(WhisperModelTest, DamagedModelFilesAreDescribed) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* description;
  };
  const char* kTruncated = "语音模型文件不完整";
  const char* kMalformed = "语音模型文件格式无效";
  const char* kIncomplete = "语音模型文件缺少必需的数据";
  // The cases go from the file's start inwards. Three bytes are too few for the first four-byte
  // word. Plain text fails as an unknown version because its opening bytes are taken for that
  // word. A head count that is infinite or too large for an integer is reported like one that is
  // absent.
  const std::vector<Case> cases = {
      {"empty", "", kTruncated},
      {"cut in the first word", kModel.substr(0, 3), kTruncated},
      {"cut in a header", kModel.substr(0, 40), kMalformed},
      {"cut in the values", kModel.substr(0, kModel.size() / 2), kTruncated},
      {"a version from the future", withFirstWord(99), "不支持这个版本的语音模型文件"},
      {"text", "this is not a model\n", "不支持这个版本的语音模型文件"},
      {"another kind of model", renamed("WhisperSpec", "WhisperSpek"),
       "语音模型不是 Whisper 模型"},
      {"a variable missing", renamed("decoder/layer_norm/beta", "decoder/layer_norm/bata"),
       kIncomplete},
      {"no head count", renamed("encoder/num_heads", "encoder/num_headz"), kIncomplete},
      {"infinitely many heads", withHeads(INFINITY), kIncomplete},
      {"more heads than any count", withHeads(1e30f), kIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder folder;
    fuzz::writeWhisperFolder(folder.path(), c.bytes);
    EXPECT_EQ(loadError(folder.path()), c.description);
  }
}

TEST(WhisperModelTest, MissingOrMismatchedFilesBesideTheModelAreDescribed) {
  struct Case {
    const char* name;
    // Called with the path of a complete, loadable folder, in which it removes or replaces one
    // file.
    std::function<void(const std::string& folder)> damage;
    const char* description;
  };
  const auto write = [](const std::string& path, const std::string& text) {
    // Opening the stream empties the existing file, and the temporary closes it before the model
    // is loaded.
    std::ofstream(path) << text;
  };
  const std::vector<Case> cases = {
      {"no model file", [](const std::string& f) { std::filesystem::remove(f + "/model.bin"); },
       "无法打开语音模型文件"},
      {"no vocabulary",
       [](const std::string& f) { std::filesystem::remove(f + "/vocabulary.json"); },
       "语音模型缺少可用的词表"},
      {"a vocabulary that is not JSON",
       [&](const std::string& f) { write(f + "/vocabulary.json", "[\"a\", "); },
       "语音模型缺少可用的词表"},
      {"a vocabulary without its end token",
       [&](const std::string& f) { write(f + "/vocabulary.json", "[\"a\", \"b\"]"); },
       "语音模型的词表不完整"},
      {"a vocabulary of the wrong size",
       [&](const std::string& f) {
         // This vocabulary is valid by itself, but it has 3 tokens where the model has 14, so the
         // error is the model file's and not the vocabulary's.
         write(f + "/vocabulary.json", "[\"a\", \"<|endoftext|>\", \"<|startoftranscript|>\"]");
       },
       "语音模型文件缺少必需的数据"},
      {"a text token outside the byte alphabet",
       [&](const std::string& f) { write(f + "/vocabulary.json", "[\"\\u0001\", \"<|endoftext|>\"]"); },
       "语音模型的词表格式无效"},
      {"a configuration that is not JSON",
       [&](const std::string& f) { write(f + "/config.json", "{"); }, "语音模型的配置文件无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder folder;
    fuzz::writeWhisperFolder(folder.path(), kModel);
    // The damage has to come after the folder is written, or writing it would put the good file
    // back.
    c.damage(folder.path());
    EXPECT_EQ(loadError(folder.path()), c.description);
  }
}

}  // namespace
}  // namespace brevane::engine::whisper
