/*
 * Builds a very small Whisper model folder for tests and fuzzing. A list of named variables with
 * shapes and values is made first, then serialized in the chosen storage, and the resulting bytes
 * are written beside a matching configuration and vocabulary. Values derive from variable names,
 * so the same arguments give the same bytes each time. Variable order matters only in that the
 * scales of quantized matrices follow in the order of those matrices.
 */
#include "model_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace brevane::fuzz {

namespace {

// Two heads share the width of 8, 4 values each, so a changed width must stay divisible by the
// heads.
constexpr uint32_t kWidth = 8, kHeads = 2, kAudioContext = 1500,
                   kTextContext = 32;
// These follow the six text tokens in the vocabulary, so their ids run from 6 for <|endoftext|> to
// 13 for <|0.00|>.
const std::vector<std::string> kSpecialTokens = {
    "<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|zh|>", "<|transcribe|>",
    "<|nospeech|>", "<|notimestamps|>", "<|0.00|>"};
// The literal before "d" is split because a hex escape takes in every hex digit after it, and d is
// one.
const std::vector<std::string> kTextTokens = {"a", "b", "c", "\xC4\xA0" "d", "e", "\xC4\xA0"};

// Appends the value's bytes in the host's order. T sets the field's width in the file, so callers
// name it instead of leaving it to deduction.
template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The length counts the closing NUL: "abc" is written as 4 and then four bytes. It has 16 bits, so
// text must stay under 65535 bytes.
void putText(std::string& out, const std::string& text) {
  put<uint16_t>(out, static_cast<uint16_t>(text.size() + 1));
  out += text;
  out += '\0';
}

// Moves the exponent from a bias of 127 to one of 15 and keeps the top 10 mantissa bits, without
// rounding. For -0.5 the sign is 0x8000 and the exponent 126 - 127 + 15 = 14, which gives 0xB800.
uint16_t toHalf(float value) {
  // Values here are small and normal, or zero.
  if (value == 0) return 0;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t sign = (bits >> 16) & 0x8000;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  // Magnitudes below 2^-14 become a signed zero, not a subnormal.
  if (exponent <= 0) return static_cast<uint16_t>(sign);
  return static_cast<uint16_t>(sign | (exponent << 10) | ((bits >> 13) & 0x3FF));
}

// Values spread evenly over offset ± scale, each drawn from its index and
// the whole name (its FNV-1a hash), so that no two variables, two layers'
// included, hold the same values, and a matrix has full rank (a sine over
// the index would give it rank 2, which hides most faults of a product).
FileVariable weights(const std::string& name, std::vector<uint32_t> shape, float scale = 0.3f,
                     float offset = 0) {
  uint64_t hash = 14695981039346656037u;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211u;
  // An empty shape leaves the count at 1, a scalar.
  size_t count = 1;
  for (uint32_t d : shape) count *= d;
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) {
    // splitmix64 of the name and the index: 24 bits of it, in [-1, 1).
    uint64_t z = hash + (i + 1) * 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    // The top 24 bits fit a float exactly; dividing by 2^23 gives 0 up to just under 2, so 8388608
    // becomes 0.
    const float unit = static_cast<float>(z >> 40) / 8388608.0f - 1.0f;
    values[i] = offset + scale * unit;
  }
  return {name, std::move(shape), std::move(values)};
}

// Gains lie within 0.1 of 1 and offsets within 0.1 of 0, so the normalized values pass nearly
// unchanged.
void addNorm(std::vector<FileVariable>& out, const std::string& name) {
  out.push_back(weights(name + "/gamma", {kWidth}, 0.1f, 1.0f));
  out.push_back(weights(name + "/beta", {kWidth}, 0.1f));
}

// The weight has a row for each output, which is why quantizing by row gives each output its own
// scale.
void addLinear(std::vector<FileVariable>& out, const std::string& name, uint32_t outputs,
               uint32_t inputs) {
  out.push_back(weights(name + "/weight", {outputs, inputs}));
  out.push_back(weights(name + "/bias", {outputs}, 0.1f));
}

}  // namespace

// Writes the header, the variable count, the variables, the scales of quantized matrices and last
// the alias count. Readers find each field by the sizes before it, so a change in order or width
// shifts everything after it.
std::string modelFileBytes(const std::vector<FileVariable>& variables, Storage storage) {
  // These numbers go into the file as each variable's type byte.
  enum Type : uint8_t { kFloat32 = 0, kInt8 = 1, kFloat16 = 4, kBFloat16 = 5 };
  std::string out;
  put<uint32_t>(out, 6);
  putText(out, "WhisperSpec");
  put<uint32_t>(out, 3);
  std::vector<FileVariable> scales;
  // Picks matrices named ".../weight", the embeddings included; convolution weights have three
  // dimensions and stay floating point. The length test keeps size() - 7 from wrapping on short
  // names.
  const auto quantized = [&](const FileVariable& v) {
    return (storage == Storage::kInt8 || storage == Storage::kInt8Float16) && v.shape.size() == 2 &&
           v.name.size() > 7 && v.name.compare(v.name.size() - 7, 7, "/weight") == 0;
  };
  // The count below includes the scales, so their entries are made now, with values filled in as
  // each matrix is written.
  for (const FileVariable& variable : variables) {
    if (quantized(variable)) scales.push_back({variable.name + "_scale", {variable.shape[0]}, {}});
  }
  put<uint32_t>(out, static_cast<uint32_t>(variables.size() + scales.size()));
  const auto header = [&](const FileVariable& variable, Type type, size_t bytes) {
    putText(out, variable.name);
    put<uint8_t>(out, static_cast<uint8_t>(variable.shape.size()));
    for (uint32_t d : variable.shape) put<uint32_t>(out, d);
    put<uint8_t>(out, type);
    // Size of the data in bytes, so `bytes` must match the width of what the caller puts next.
    put<uint32_t>(out, static_cast<uint32_t>(variable.values.size() * bytes));
  };
  size_t scale = 0;
  for (const FileVariable& variable : variables) {
    if (quantized(variable)) {
      // A scale a row: the row's largest magnitude becomes 127.
      FileVariable& rowScales = scales[scale++];
      const size_t width = variable.values.size() / variable.shape[0];
      header(variable, kInt8, 1);
      for (size_t row = 0; row < variable.shape[0]; ++row) {
        float top = 0;
        for (size_t i = 0; i < width; ++i) top = std::max(top, std::fabs(variable.values[row * width + i]));
        // For a row of 0.1 and -0.25 the factor is 127 / 0.25 = 508, and the stored values are 51
        // and -127. A row of zeros takes 1 to avoid dividing by zero.
        const float factor = top > 0 ? 127.0f / top : 1.0f;
        rowScales.values.push_back(factor);
        for (size_t i = 0; i < width; ++i) {
          put<int8_t>(out, static_cast<int8_t>(std::lround(variable.values[row * width + i] * factor)));
        }
      }
      continue;
    }
    // What is not quantized still follows the storage: half precision for kInt8Float16, full
    // floats for kInt8.
    switch (storage) {
      case Storage::kFloat16:
      case Storage::kInt8Float16:
        header(variable, kFloat16, 2);
        for (float value : variable.values) put<uint16_t>(out, toHalf(value));
        break;
      case Storage::kBFloat16:
        header(variable, kBFloat16, 2);
        for (float value : variable.values) {
          uint32_t bits;
          std::memcpy(&bits, &value, sizeof bits);
          // A bfloat16 is the upper half of the float, cut off without rounding: 1.0 is 0x3F80.
          put<uint16_t>(out, static_cast<uint16_t>(bits >> 16));
        }
        break;
      case Storage::kFloat32:
      case Storage::kInt8:
        header(variable, kFloat32, 4);
        for (float value : variable.values) put<float>(out, value);
        break;
    }
  }
  // Scales are full floats in both int8 storages.
  for (const FileVariable& rowScales : scales) {
    header(rowScales, kFloat32, 4);
    for (float value : rowScales.values) put<float>(out, value);
  }
  put<uint32_t>(out, 0);  // no aliases
  return out;
}

std::vector<FileVariable> tinyWhisperVariables(uint32_t vocabularySize, const TinyShape& shape) {
  std::vector<FileVariable> v;
  v.push_back({"decoder/num_heads", {}, {static_cast<float>(kHeads)}});
  // One row per token id, so vocabularySize has to cover the 14 tokens of tinyVocabulary for each
  // to have a row.
  v.push_back(weights("decoder/embeddings/weight", {vocabularySize, kWidth}));
  for (const std::string stack : {"encoder", "decoder"}) {
    const uint32_t layers = stack == "encoder" ? shape.encoderLayers : shape.decoderLayers;
    for (uint32_t i = 0; i < layers; ++i) {
      const std::string layer = stack + "/layer_" + std::to_string(i);
      addNorm(v, layer + "/self_attention/layer_norm");
      // One product yields queries, keys and values side by side, 24 outputs from 8 inputs.
      addLinear(v, layer + "/self_attention/linear_0", 3 * kWidth, kWidth);
      addLinear(v, layer + "/self_attention/linear_1", kWidth, kWidth);
      if (stack == "decoder") {
        addNorm(v, layer + "/attention/layer_norm");
        addLinear(v, layer + "/attention/linear_0", kWidth, kWidth);
        // Attention to the audio takes its queries from the text in linear_0, so only keys and
        // values are joined here, 16 outputs.
        addLinear(v, layer + "/attention/linear_1", 2 * kWidth, kWidth);
        addLinear(v, layer + "/attention/linear_2", kWidth, kWidth);
      }
      addNorm(v, layer + "/ffn/layer_norm");
      addLinear(v, layer + "/ffn/linear_0", 4 * kWidth, kWidth);
      addLinear(v, layer + "/ffn/linear_1", kWidth, 4 * kWidth);
    }
    addNorm(v, stack + "/layer_norm");
  }
  v.push_back(weights("decoder/position_encodings/encodings", {kTextContext, kWidth}));
  // Each output sums melBins x 3 products, 240 for 80 bins, and the smaller scale keeps those sums
  // moderate.
  v.push_back(weights("encoder/conv1/weight", {kWidth, shape.melBins, 3}, 0.05f));
  v.push_back(weights("encoder/conv1/bias", {kWidth}, 0.1f));
  v.push_back(weights("encoder/conv2/weight", {kWidth, kWidth, 3}));
  v.push_back(weights("encoder/conv2/bias", {kWidth}, 0.1f));
  v.push_back({"encoder/num_heads", {}, {static_cast<float>(kHeads)}});
  v.push_back(weights("encoder/position_encodings/encodings", {kAudioContext, kWidth}));
  return v;
}

std::string tinyWhisperModel(uint32_t vocabularySize, const TinyShape& shape, Storage storage) {
  return modelFileBytes(tinyWhisperVariables(vocabularySize, shape), storage);
}

std::string tinyVocabulary() {
  // Position in this array is the token's id, so text tokens must stay first for the special ids
  // to hold.
  nlohmann::json tokens = kTextTokens;
  for (const std::string& token : kSpecialTokens) tokens.push_back(token);
  return tokens.dump();
}

void writeWhisperFolder(const std::string& folder, const std::string& modelBin,
                        size_t languageCount) {
  std::filesystem::create_directories(folder);
  // Each temporary stream closes at the end of its statement, so the files are complete when this
  // returns.
  std::ofstream(folder + "/model.bin", std::ios::binary) << modelBin;
  std::vector<int> languages(languageCount);
  // Ids count up from 50259, well past the tiny vocabulary's 14; a count of 0 writes an empty
  // list.
  for (size_t i = 0; i < languageCount; ++i) languages[i] = static_cast<int>(50259 + i);
  const nlohmann::json config = {
      {"lang_ids", languages}, {"suppress_ids", {1}}, {"suppress_ids_begin", {5}}};
  std::ofstream(folder + "/config.json") << config.dump();
  std::ofstream(folder + "/vocabulary.json") << tinyVocabulary();
}

}  // namespace brevane::fuzz
