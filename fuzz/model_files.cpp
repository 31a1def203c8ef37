#include "model_files.hpp"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace brevane::fuzz {

namespace {

constexpr uint32_t kWidth = 8, kHeads = 2, kMelBins = 80, kAudioContext = 1500,
                   kTextContext = 32;
const std::vector<std::string> kSpecialTokens = {
    "<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|zh|>", "<|transcribe|>",
    "<|nospeech|>", "<|notimestamps|>", "<|0.00|>"};
const std::vector<std::string> kTextTokens = {"a", "b", "c", "\xC4\xA0" "d", "e", "\xC4\xA0"};

template <typename T>
void put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, const std::string& text) {
  put<uint16_t>(out, static_cast<uint16_t>(text.size() + 1));
  out += text;
  out += '\0';
}

uint16_t toHalf(float value) {
  // Values here are small and normal, or zero.
  if (value == 0) return 0;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t sign = (bits >> 16) & 0x8000;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  if (exponent <= 0) return static_cast<uint16_t>(sign);
  return static_cast<uint16_t>(sign | (exponent << 10) | ((bits >> 13) & 0x3FF));
}

FileVariable weights(const std::string& name, std::vector<uint32_t> shape, float scale = 0.3f,
                     float offset = 0) {
  size_t count = 1;
  for (uint32_t d : shape) count *= d;
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) {
    values[i] = offset + scale * static_cast<float>(std::sin(static_cast<double>(i) * 1.7 + name.size()));
  }
  return {name, std::move(shape), std::move(values)};
}

void addNorm(std::vector<FileVariable>& out, const std::string& name) {
  out.push_back(weights(name + "/gamma", {kWidth}, 0.1f, 1.0f));
  out.push_back(weights(name + "/beta", {kWidth}, 0.1f));
}

void addLinear(std::vector<FileVariable>& out, const std::string& name, uint32_t outputs,
               uint32_t inputs) {
  out.push_back(weights(name + "/weight", {outputs, inputs}));
  out.push_back(weights(name + "/bias", {outputs}, 0.1f));
}

}  // namespace

std::string modelFileBytes(const std::vector<FileVariable>& variables) {
  std::string out;
  put<uint32_t>(out, 6);
  putText(out, "WhisperSpec");
  put<uint32_t>(out, 3);
  put<uint32_t>(out, static_cast<uint32_t>(variables.size()));
  for (const FileVariable& variable : variables) {
    putText(out, variable.name);
    put<uint8_t>(out, static_cast<uint8_t>(variable.shape.size()));
    for (uint32_t d : variable.shape) put<uint32_t>(out, d);
    put<uint8_t>(out, 4);  // float16
    put<uint32_t>(out, static_cast<uint32_t>(variable.values.size() * 2));
    for (float value : variable.values) put<uint16_t>(out, toHalf(value));
  }
  put<uint32_t>(out, 0);  // no aliases
  return out;
}

std::string tinyWhisperModel(uint32_t vocabularySize) {
  std::vector<FileVariable> v;
  v.push_back({"decoder/num_heads", {}, {static_cast<float>(kHeads)}});
  v.push_back(weights("decoder/embeddings/weight", {vocabularySize, kWidth}));
  for (const std::string stack : {"encoder", "decoder"}) {
    const std::string layer = stack + "/layer_0";
    addNorm(v, layer + "/self_attention/layer_norm");
    addLinear(v, layer + "/self_attention/linear_0", 3 * kWidth, kWidth);
    addLinear(v, layer + "/self_attention/linear_1", kWidth, kWidth);
    if (stack == "decoder") {
      addNorm(v, layer + "/attention/layer_norm");
      addLinear(v, layer + "/attention/linear_0", kWidth, kWidth);
      addLinear(v, layer + "/attention/linear_1", 2 * kWidth, kWidth);
      addLinear(v, layer + "/attention/linear_2", kWidth, kWidth);
    }
    addNorm(v, layer + "/ffn/layer_norm");
    addLinear(v, layer + "/ffn/linear_0", 4 * kWidth, kWidth);
    addLinear(v, layer + "/ffn/linear_1", kWidth, 4 * kWidth);
    addNorm(v, stack + "/layer_norm");
  }
  v.push_back(weights("decoder/position_encodings/encodings", {kTextContext, kWidth}));
  v.push_back(weights("encoder/conv1/weight", {kWidth, kMelBins, 3}, 0.05f));
  v.push_back(weights("encoder/conv1/bias", {kWidth}, 0.1f));
  v.push_back(weights("encoder/conv2/weight", {kWidth, kWidth, 3}));
  v.push_back(weights("encoder/conv2/bias", {kWidth}, 0.1f));
  v.push_back({"encoder/num_heads", {}, {static_cast<float>(kHeads)}});
  v.push_back(weights("encoder/position_encodings/encodings", {kAudioContext, kWidth}));
  return modelFileBytes(v);
}

std::string tinyVocabulary() {
  nlohmann::json tokens = kTextTokens;
  for (const std::string& token : kSpecialTokens) tokens.push_back(token);
  return tokens.dump();
}

void writeWhisperFolder(const std::string& folder, const std::string& modelBin,
                        size_t languageCount) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/model.bin", std::ios::binary) << modelBin;
  std::vector<int> languages(languageCount);
  for (size_t i = 0; i < languageCount; ++i) languages[i] = static_cast<int>(50259 + i);
  const nlohmann::json config = {
      {"lang_ids", languages}, {"suppress_ids", {1}}, {"suppress_ids_begin", {5}}};
  std::ofstream(folder + "/config.json") << config.dump();
  std::ofstream(folder + "/vocabulary.json") << tinyVocabulary();
}

}  // namespace brevane::fuzz
