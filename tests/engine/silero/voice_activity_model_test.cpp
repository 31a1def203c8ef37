/*
 * Loads the voice activity weights from a safetensors file and checks the sizes read and the
 * message given for each kind of damage. Damage is done by cutting or prefixing the installed
 * file's bytes or by rewriting its JSON header; the result is written to a temporary folder and
 * loaded from there. The installed model must therefore be present.
 */
#include "engine/silero/voice_activity_model.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include <nlohmann/json.hpp>

#include "support/recordings.hpp"

namespace brevane::engine::silero {
namespace {

std::string installedBytes() {
  std::ifstream in(testing::voiceActivityModelPath(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installed file with its header changed by `change`.
std::string withHeader(const std::function<void(nlohmann::json&)>& change) {
  const std::string bytes = installedBytes();
  uint64_t size = 0;
  // The file begins with the header's length in eight little-endian bytes, so the loop goes from
  // the last byte down: 34 12 followed by six zeros gives 0x1234.
  for (int i = 7; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(bytes[i]);
  auto header = nlohmann::json::parse(bytes.substr(8, size));
  change(header);
  const std::string text = header.dump();
  std::string out(8, '\0');
  // The changed header may differ in length, so its prefix is written anew. Tensor offsets count
  // from the end of the header, which lets the data be copied as it is.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(static_cast<uint64_t>(text.size()) >> (8 * i));
  return out + text + bytes.substr(8 + size);
}

std::string outcomeOf(const std::string& bytes) {
  testing::TemporaryFolder folder;
  testing::writeFile(folder.file("vad.safetensors"), bytes);
  auto loaded = VoiceActivityModel::load(folder.file("vad.safetensors"));
  if (auto* error = std::get_if<SpeechError>(&loaded)) return error->localizedDescription;
  // No expected description equals this word, so a damaged file that loads after all fails its
  // case.
  return "loaded";
}

TEST(VoiceActivityModelTest, ReadsTheInstalledWeights) {
  auto loaded = VoiceActivityModel::load(testing::voiceActivityModelPath());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const VoiceActivityModel>>(loaded));
  const auto& model = *std::get<std::shared_ptr<const VoiceActivityModel>>(loaded);
  EXPECT_EQ(model.spectrum.weight.size(), 258u * 256u);
  EXPECT_EQ(model.convolutions[0].inputs, 3u * 129u);
  EXPECT_EQ(model.convolutions[3].outputs, 128u);
  EXPECT_EQ(model.lstmState.weight.size(), 512u * 128u);
}

TEST(VoiceActivityModelTest, ADamagedFileIsDescribed) {
  const std::string bytes = installedBytes();
  const std::string truncated = "语音活动检测模型文件不完整";
  const std::string malformed = "语音活动检测模型文件格式无效";
  const std::string missing = "语音活动检测模型文件缺少必需的数据";
  // The "{oops" case gives its length of 13, eight bytes of size and five of header, because a
  // plain literal would end at its first zero byte. Eight 0xff bytes claim a header of 2^64 - 1
  // bytes, a size to which not even the prefix's 8 can be added without wrapping.
  const struct {
    const char* what;
    std::string bytes;
    std::string description;
  } cases[] = {
      {"empty", "", truncated},
      {"cut inside its size", bytes.substr(0, 5), truncated},
      {"cut inside its header", bytes.substr(0, 100), truncated},
      {"cut inside its data", bytes.substr(0, bytes.size() / 2), truncated},
      {"a header that is not JSON", std::string("\x05\0\0\0\0\0\0\0{oops", 13) + bytes, malformed},
      {"an absurd header size", std::string(8, '\xff') + bytes, malformed},
      {"a tensor missing", withHeader([](auto& h) { h.erase("conv3.bias"); }), missing},
      {"a tensor of another shape",
       withHeader([](auto& h) { h["conv1.weight"]["shape"] = {128, 129, 5}; }), missing},
      {"half-precision weights", withHeader([](auto& h) { h["conv2.bias"]["dtype"] = "F16"; }), malformed},
      {"a byte range of the wrong size",
       withHeader([](auto& h) { h["final_conv.bias"]["data_offsets"][1] = 0; }), malformed},
      {"a byte range past the end",
       withHeader([](auto& h) {
         // The offsets stay 4 bytes apart, so what this case tests is their position far past the
         // data, not the length of the range.
         h["final_conv.bias"]["data_offsets"] = {uint64_t{1} << 40, (uint64_t{1} << 40) + 4};
       }),
       truncated},
  };
  for (const auto& c : cases) EXPECT_EQ(outcomeOf(c.bytes), c.description) << c.what;
  auto loaded = VoiceActivityModel::load("/nonexistent/silero_vad_16k.safetensors");
  ASSERT_TRUE(std::holds_alternative<SpeechError>(loaded));
  EXPECT_EQ(std::get<SpeechError>(loaded).localizedDescription, "无法打开语音活动检测模型文件");
}

}  // namespace
}  // namespace brevane::engine::silero
