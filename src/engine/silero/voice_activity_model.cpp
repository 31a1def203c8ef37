/*
 * Loads the weights of the voice activity network into a VoiceActivityModel. TensorFile::open()
 * must succeed before any tensor is asked for, as it sets the header and the start of the data
 * that tensor() relies on; read() then fills the layers in turn. Each step returns null on success
 * or a description of what is wrong, and load() turns the first such description into a
 * SpeechError, so no half-filled model gets out.
 */
#include "engine/silero/voice_activity_model.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "engine/compute/matrix_products.hpp"

namespace brevane::engine::silero {

namespace {

constexpr const char* kUnreadable = "无法打开语音活动检测模型文件";
constexpr const char* kTruncated = "语音活动检测模型文件不完整";
constexpr const char* kMalformed = "语音活动检测模型文件格式无效";
constexpr const char* kMissing = "语音活动检测模型文件缺少必需的数据";
constexpr size_t kLargestHeader = 1 << 20;

// A safetensors file: an 8-byte little-endian header size, a JSON header
// naming each tensor's type, shape and byte range, then the data.
class TensorFile {
 public:
  // Null description: read; otherwise why not.
  const char* open(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return kUnreadable;
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes_.size() < 8) return kTruncated;
    uint64_t headerSize = 0;
    // From the highest byte down: bytes 10 01 (hex) and six zeros give 0x0110, or 272. Without the
    // cast, a byte of 0x80 or more would be sign-extended where char is signed and set all the
    // bits above it.
    for (int i = 7; i >= 0; --i) headerSize = headerSize << 8 | static_cast<unsigned char>(bytes_[i]);
    // Checked before 8 is added to the size, so that sum cannot wrap round.
    if (headerSize > kLargestHeader) return kMalformed;
    if (bytes_.size() < 8 + headerSize) return kTruncated;
    // With exceptions off, bad JSON comes back as a discarded value, which is tested next.
    header_ = nlohmann::json::parse(bytes_.begin() + 8, bytes_.begin() + 8 + static_cast<long>(headerSize),
                                    nullptr, false);
    if (header_.is_discarded() || !header_.is_object()) return kMalformed;
    data_ = 8 + headerSize;
    return nullptr;
  }

  // The float32 tensor `name` of `shape`; null description when read.
  const char* tensor(const std::string& name, const std::vector<uint64_t>& shape,
                     std::vector<float>& values) const {
    const auto entry = header_.find(name);
    if (entry == header_.end() || !entry->is_object()) return kMissing;
    const auto dtype = entry->find("dtype");
    const auto dims = entry->find("shape");
    const auto range = entry->find("data_offsets");
    // The order counts: each iterator is compared with end() before it is read. Requiring unsigned
    // offsets keeps a negative number from turning into a huge one below.
    if (dtype == entry->end() || *dtype != "F32" || dims == entry->end() ||
        !dims->is_array() || range == entry->end() || !range->is_array() || range->size() != 2 ||
        !(*range)[0].is_number_unsigned() || !(*range)[1].is_number_unsigned()) {
      return kMalformed;
    }
    if (*dims != nlohmann::json(shape)) return kMissing;
    uint64_t count = 1;
    for (uint64_t dim : shape) count *= dim;
    const uint64_t begin = (*range)[0], end = (*range)[1];
    if (end < begin || end - begin != count * sizeof(float)) return kMalformed;
    // open() made sure that data_ lies within the file, so the subtraction cannot wrap; as begin
    // <= end, this one test bounds the whole copy.
    if (end > bytes_.size() - data_) return kTruncated;
    values.resize(count);
    std::memcpy(values.data(), bytes_.data() + data_ + begin, end - begin);
    return nullptr;
  }

 private:
  std::string bytes_;
  nlohmann::json header_;
  size_t data_ = 0;
};

// A 3-tap convolution [outputs, inputs, 3] as a product over rows of three
// frames.
const char* convolution(const TensorFile& file, const std::string& name, size_t outputs,
                        size_t inputs, Linear& layer) {
  std::vector<float> weight, bias;
  if (const char* error = file.tensor(name + ".weight", {outputs, inputs, compute::kTaps}, weight)) {
    return error;
  }
  if (const char* error = file.tensor(name + ".bias", {outputs}, bias)) return error;
  // The file's order is output, input, tap and the layer's is output, tap, input, so the weights
  // are rearranged here rather than read straight into the layer.
  layer = compute::convolutionLayer(weight, std::move(bias), outputs, inputs);
  return nullptr;
}

const char* read(const TensorFile& file, VoiceActivityModel& m) {
  using M = VoiceActivityModel;
  m.spectrum.inputs = M::kFrameSamples, m.spectrum.outputs = 2 * M::kBins;
  // No bias is read for the spectrum; 258 zeros stand in for it.
  m.spectrum.bias.assign(2 * M::kBins, 0.0f);
  if (const char* error = file.tensor("stft_conv.weight", {2 * M::kBins, 1, M::kFrameSamples},
                                      m.spectrum.weight)) {
    return error;
  }
  // Entry c feeds entry c + 1: conv1 takes 129 channels to 128, conv2 takes 128 to 64.
  const size_t channels[] = {M::kBins, 128, 64, 64, 128};
  for (size_t c = 0; c < 4; ++c) {
    if (const char* error = convolution(file, "conv" + std::to_string(c + 1), channels[c + 1],
                                        channels[c], m.convolutions[c])) {
      return error;
    }
  }
  const uint64_t gates = 4 * M::kHidden;
  // Both weights are 512 by 128, because conv4 puts out as many channels as the state holds.
  // `layer` is a pointer, so the loop fills the model itself.
  for (auto [layer, kind] : {std::pair{&m.lstmInput, "ih"}, std::pair{&m.lstmState, "hh"}}) {
    layer->inputs = M::kHidden, layer->outputs = gates;
    if (const char* error = file.tensor(std::string("lstm_cell.weight_") + kind, {gates, M::kHidden},
                                        layer->weight)) {
      return error;
    }
    if (const char* error = file.tensor(std::string("lstm_cell.bias_") + kind, {gates}, layer->bias)) {
      return error;
    }
  }
  m.output.inputs = M::kHidden, m.output.outputs = 1;
  if (const char* error = file.tensor("final_conv.weight", {1, M::kHidden, 1}, m.output.weight)) {
    return error;
  }
  return file.tensor("final_conv.bias", {1}, m.output.bias);
}

}  // namespace

std::variant<std::shared_ptr<const VoiceActivityModel>, SpeechError> VoiceActivityModel::load(
    const std::string& path) {
  compute::prepareProducts();
  TensorFile file;
  if (const char* error = file.open(path)) return SpeechError{error};
  auto model = std::make_shared<VoiceActivityModel>();
  if (const char* error = read(file, *model)) return SpeechError{error};
  return std::shared_ptr<const VoiceActivityModel>(std::move(model));
}

}  // namespace brevane::engine::silero
