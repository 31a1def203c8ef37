#include "engine/whisper/network/whisper_model.hpp"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/compute/matrix_products.hpp"
#include "engine/whisper/model/model_file.hpp"
#include "engine/whisper/network/log_mel_spectrogram.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr size_t kShortestTextContext = 16;
constexpr size_t kRowsBetweenReleases = 1024;

// The products over the audio's 1500 positions (the encoder's, and the
// decoder's keys and values of the audio) multiply their inputs' outliers
// apart: a few channels of each row run far past the rest (GELU's past 100
// in the later layers), and 7 bits over a row's whole range round the rest
// too coarsely (Mandarin errors up by a quarter where GELU's were rounded
// with them). The decoder's products over a step's few rows would read all
// their weights a second time for it.
constexpr bool kOutliersApart = true;
constexpr const char* kIncomplete = "语音模型文件缺少必需的数据";

// Builds the model's layers from the file's variables, checking each one's
// shape. Each variable's mapped pages are given back once it is read, so
// that the file and the model are never both in memory whole.
class Assembler {
 public:
  explicit Assembler(const ModelFile& file) : file_(file) {}

  bool failed() const { return failed_; }

  const Variable* find(const std::string& name) const { return file_.find(name); }

  // The values of `name`, which must have `shape`, as floats.
  std::vector<float> take(const std::string& name, std::initializer_list<size_t> shape) {
    const Variable* variable = checked(name, shape);
    if (!variable) return {};
    std::vector<float> values(variable->count);
    readValues(*variable, scalesOf(name, *shape.begin()), 0, values.size(), values.data());
    variable->release();
    return values;
  }

  // A product's weights as int8 (see Linear): taken as they are from an
  // int8 file, quantized a row at a time from any other. And its bias, if
  // it has one. Other precisions hold the weights as floats.
  Linear linear(const std::string& name, size_t outputs, size_t inputs,
                bool outliersApart = false) {
    const Variable* weight = checked(name + "/weight", {outputs, inputs});
    const std::vector<float> scales = scalesOf(name + "/weight", outputs);
    Linear layer;
    if (weight && products_ == Precision::Products::kFloat) {
      layer.inputs = inputs, layer.outputs = outputs;
      layer.weight.resize(outputs * inputs);
      readValues(*weight, scales, 0, layer.weight.size(), layer.weight.data());
    } else if (weight && weight->storage == Storage::kInt8 && scales.size() == outputs) {
      const auto* stored = reinterpret_cast<const int8_t*>(weight->bytes);
      std::vector<float> inverses(outputs);
      for (size_t o = 0; o < outputs; ++o) inverses[o] = 1.0f / scales[o];
      layer = Linear::fromInt8(outputs, inputs, std::vector<int8_t>(stored, stored + weight->count),
                               std::move(inverses));
    } else if (weight) {
      // The pages read are given back as it goes: the token embedding alone
      // maps 53 MB.
      layer = Linear::quantizedFrom(outputs, inputs, [&](size_t output, float* row) {
        readValues(*weight, scales, output * inputs, inputs, row);
        if ((output + 1) % kRowsBetweenReleases == 0) weight->release((output + 1) * inputs);
      });
    }
    if (weight) weight->release();
    if (layer.isQuantized() && products_ == Precision::Products::kInt8Weights) {
      layer.weight.resize(outputs * inputs);
      for (size_t o = 0; o < outputs; ++o) layer.row(o, &layer.weight[o * inputs]);
      layer.quantized = {}, layer.scales = {}, layer.sums = {};
    }
    layer.outliersApart = outliersApart;
    if (find(name + "/bias")) layer.bias = take(name + "/bias", {outputs});
    return layer;
  }

  // A convolution of `taps` taps, its weights reordered from
  // (output, input, tap) to (output, tap, input).
  Linear convolution(const std::string& name, size_t outputs, size_t inputs) {
    const std::vector<float> weight = take(name + "/weight", {outputs, inputs, compute::kTaps});
    std::vector<float> bias = take(name + "/bias", {outputs});
    if (failed_) return Linear{};
    return compute::convolutionLayer(weight, std::move(bias), outputs, inputs);
  }

  // How the products that follow hold their weights.
  void holdProducts(Precision::Products products) { products_ = products; }

  LayerNorm norm(const std::string& name, size_t width) {
    return {take(name + "/gamma", {width}), take(name + "/beta", {width})};
  }

  size_t scalar(const std::string& name) {
    const Variable* variable = file_.find(name);
    const float value = variable && variable->count == 1 ? variable->floats()[0] : 0;
    // A count: an infinite or huge value would not convert to one.
    constexpr float kLargest = 1 << 20;
    if (!(value >= 1 && value <= kLargest)) {
      failed_ = true;
      return 0;
    }
    return static_cast<size_t>(value);
  }

 private:
  // The variable `name` if it has `shape`; otherwise null, and the model
  // fails.
  const Variable* checked(const std::string& name, std::initializer_list<size_t> shape) {
    const Variable* variable = file_.find(name);
    if (!variable || !std::equal(shape.begin(), shape.end(), variable->shape.begin(),
                                 variable->shape.end())) {
      failed_ = true;
      return nullptr;
    }
    return variable;
  }

  // Values [first, first + n) of `variable` as floats: as stored, or
  // divided by their scale, `scales` holding one for all or one a row.
  static void readValues(const Variable& variable, const std::vector<float>& scales,
                         size_t first, size_t n, float* out) {
    variable.floats(first, n, out);
    if (scales.empty()) return;
    const size_t perScale = variable.count / scales.size();
    for (size_t i = 0; i < n; ++i) out[i] /= scales[(first + i) / perScale];
  }

  // The scales a quantized variable comes with (value = stored / scale),
  // one a row of `rows` or one for all; none for a variable stored as is.
  std::vector<float> scalesOf(const std::string& name, size_t rows) {
    const Variable* scale = file_.find(name + "_scale");
    if (!scale) return {};
    if (scale->count != 1 && scale->count != rows) {
      failed_ = true;
      return {};
    }
    return scale->floats();
  }

  const ModelFile& file_;
  Precision::Products products_ = Precision::Products::kInt8;
  bool failed_ = false;
};

size_t countLayers(const Assembler& model, const std::string& stack) {
  size_t count = 0;
  while (model.find(stack + "/layer_" + std::to_string(count) + "/ffn/linear_0/bias")) ++count;
  return count;
}

EncoderLayer encoderLayer(Assembler& model, const std::string& name, size_t width,
                          size_t hidden) {
  return {model.norm(name + "/self_attention/layer_norm", width),
          model.linear(name + "/self_attention/linear_0", 3 * width, width, kOutliersApart),
          model.linear(name + "/self_attention/linear_1", width, width, kOutliersApart),
          model.norm(name + "/ffn/layer_norm", width),
          model.linear(name + "/ffn/linear_0", hidden, width, kOutliersApart),
          model.linear(name + "/ffn/linear_1", width, hidden, kOutliersApart)};
}

DecoderLayer decoderLayer(Assembler& model, const std::string& name, size_t width,
                          size_t hidden) {
  return {model.norm(name + "/self_attention/layer_norm", width),
          model.linear(name + "/self_attention/linear_0", 3 * width, width),
          model.linear(name + "/self_attention/linear_1", width, width),
          model.norm(name + "/attention/layer_norm", width),
          model.linear(name + "/attention/linear_0", width, width),
          model.linear(name + "/attention/linear_1", 2 * width, width, kOutliersApart),
          model.linear(name + "/attention/linear_2", width, width),
          model.norm(name + "/ffn/layer_norm", width),
          model.linear(name + "/ffn/linear_0", hidden, width),
          model.linear(name + "/ffn/linear_1", width, hidden)};
}

// The model's sizes, from the shapes of its first variables; an error
// when they are missing or not ones this code reads.
std::optional<SpeechError> readDimensions(Assembler& in, WhisperModel& model) {
  const Variable* conv1 = in.find("encoder/conv1/weight");
  const Variable* audio = in.find("encoder/position_encodings/encodings");
  const Variable* text = in.find("decoder/position_encodings/encodings");
  if (!conv1 || conv1->shape.size() != 3 || !audio || audio->shape.size() != 2 || !text ||
      text->shape.size() != 2) {
    return SpeechError{kIncomplete};
  }
  model.width = conv1->shape[0];
  model.melBins = conv1->shape[1];
  model.audioContext = audio->shape[0];
  model.textContext = text->shape[0];
  model.heads = in.scalar("encoder/num_heads");
  if (in.failed() || model.width == 0 || model.width % model.heads != 0 || model.melBins == 0 ||
      in.scalar("decoder/num_heads") != model.heads) {
    return SpeechError{kIncomplete};
  }
  // The encoder reads 30 s windows, two feature frames a position; the
  // decoder needs room for its prompt and a transcript.
  if (model.audioContext != LogMelSpectrogram::kFrames / 2 ||
      model.textContext < kShortestTextContext) {
    return SpeechError{"语音模型的结构不受支持"};
  }
  return std::nullopt;
}

// Every layer of a model whose sizes are read; `in` fails where one is
// missing or of another shape.
void assemble(Assembler& in, WhisperModel& model) {
  const size_t width = model.width, hidden = 4 * width;
  in.holdProducts(model.precision.encoder);
  model.convolution1 = in.convolution("encoder/conv1", width, model.melBins);
  model.convolution2 = in.convolution("encoder/conv2", width, width);
  model.audioPositions =
      in.take("encoder/position_encodings/encodings", {model.audioContext, width});
  for (size_t i = 0, n = countLayers(in, "encoder"); i < n; ++i) {
    model.encoderLayers.push_back(
        encoderLayer(in, "encoder/layer_" + std::to_string(i), width, hidden));
  }
  model.encoderNorm = in.norm("encoder/layer_norm", width);

  in.holdProducts(model.precision.decoder);
  model.tokenEmbedding = in.linear("decoder/embeddings", model.vocabulary.size(), width);
  model.textPositions =
      in.take("decoder/position_encodings/encodings", {model.textContext, width});
  for (size_t i = 0, n = countLayers(in, "decoder"); i < n; ++i) {
    model.decoderLayers.push_back(
        decoderLayer(in, "decoder/layer_" + std::to_string(i), width, hidden));
  }
  model.decoderNorm = in.norm("decoder/layer_norm", width);
}

// The token lists of config.json that keep tokens out of transcripts.
std::optional<SpeechError> readConfiguration(const std::filesystem::path& path,
                                             WhisperModel& model) {
  std::ifstream in(path);
  const auto config = nlohmann::json::parse(in, nullptr, false);
  if (!config.is_object()) return SpeechError{"语音模型的配置文件无效"};
  const auto ids = [&](const char* key, std::vector<int>& out) {
    const auto list = config.find(key);
    if (list == config.end() || !list->is_array()) return;
    for (const auto& id : *list) {
      if (id.is_number_integer() && id.get<int64_t>() >= 0 &&
          id.get<uint64_t>() < model.vocabulary.size()) {
        out.push_back(id.get<int>());
      }
    }
  };
  ids("suppress_ids", model.suppressed);
  ids("suppress_ids_begin", model.suppressedAtBegin);
  return std::nullopt;
}

}  // namespace

std::variant<std::shared_ptr<const WhisperModel>, SpeechError> WhisperModel::load(
    const std::string& folder, const Precision& precision) {
  compute::prepareProducts();
  const std::filesystem::path base(folder);
  auto vocabulary = Vocabulary::read(folder);
  if (auto* error = std::get_if<SpeechError>(&vocabulary)) return *error;
  auto read = ModelFile::read((base / "model.bin").string());
  if (auto* error = std::get_if<SpeechError>(&read)) return *error;
  const ModelFile& file = std::get<ModelFile>(read);
  if (file.modelKind() != "WhisperSpec") return SpeechError{"语音模型不是 Whisper 模型"};

  try {
    auto model = std::make_shared<WhisperModel>();
    model->vocabulary = std::move(std::get<Vocabulary>(vocabulary));
    model->precision = precision;
    Assembler in(file);
    if (auto error = readDimensions(in, *model)) return *error;
    assemble(in, *model);
    if (in.failed() || model->encoderLayers.empty() || model->decoderLayers.empty()) {
      return SpeechError{kIncomplete};
    }
    if (auto error = readConfiguration(base / "config.json", *model)) return *error;
    return std::shared_ptr<const WhisperModel>(std::move(model));
  } catch (const std::bad_alloc&) {
    return SpeechError{kOutOfMemory};
  }
}

}  // namespace brevane::engine::whisper
