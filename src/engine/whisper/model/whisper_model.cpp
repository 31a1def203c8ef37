/*
 * Builds a model in memory from a folder. The vocabulary is read first, then model.bin, and
 * config.json last, because its token ids are checked against the vocabulary's size. The layer
 * sizes come from the shapes of three arrays and the stored head count, and each array taken after
 * that must fit them. The helpers that take arrays return no errors: they share one failure flag,
 * which the load tests once the sizes are known and again after the last array, before the model
 * is handed out.
 */
#include "engine/whisper/model/whisper_model.hpp"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/whisper/network/log_mel_spectrogram.hpp"
#include "engine/whisper/model/model_file.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr size_t kShortestTextContext = 16;
constexpr const char* kIncomplete = "语音模型文件缺少必需的数据";

// Takes the model's variables out of the file, checking each one's shape.
class Assembler {
 public:
  // Keeps a reference, so the file must outlive the assembler.
  explicit Assembler(ModelFile& file) : file_(file) {}

  // Once set, the flag is never cleared, so a long run of takes needs a single test at its end.
  // Until then a result may be empty.
  bool failed() const { return failed_; }

  // Leaves the failure flag alone: a missing name is an answer here, which lets callers probe for
  // optional arrays.
  const Variable* find(const std::string& name) const { return file_.find(name); }

  // The values of `name`, which must have `shape`. Quantized weights (of
  // products and embeddings) come with a scale a row, or one for all:
  // value = stored / scale.
  std::vector<float> take(const std::string& name, std::initializer_list<size_t> shape) {
    const Variable* variable = file_.find(name);
    // With both ends given, std::equal compares the number of dimensions too, so {80, 3} does not
    // match {80, 3, 1}.
    if (!variable || !std::equal(shape.begin(), shape.end(), variable->shape.begin(),
                                 variable->shape.end())) {
      failed_ = true;
      return {};
    }
    std::vector<float> values = file_.take(name);
    const Variable* scale = file_.find(name + "_scale");
    if (!scale) return values;
    const size_t rows = scale->values.size();
    // An empty scale is refused here, before its size is used as a divisor.
    if (rows == 0 || (rows != 1 && rows != *shape.begin())) {
      failed_ = true;
      return {};
    }
    // Weights of shape {4, 6} with 4 scales have 6 values a row, so value 13 is divided by scale
    // 2. With one scale, perRow is all 24 values and every index comes to 0.
    const size_t perRow = rows == 1 ? values.size() : values.size() / rows;
    for (size_t i = 0; i < values.size(); ++i) values[i] /= scale->values[i / perRow];
    return values;
  }

  Linear linear(const std::string& name, size_t outputs, size_t inputs) {
    // Linear takes its inputs before its outputs, the reverse of this method's parameters. A
    // weight row holds one output, so a scale a row is a scale an output.
    return Linear{inputs, outputs, take(name + "/weight", {outputs, inputs}),
                  take(name + "/bias", {outputs})};
  }

  // A convolution of `taps` taps, its weights reordered from
  // (output, input, tap) to (output, tap, input).
  Linear convolution(const std::string& name, size_t outputs, size_t inputs) {
    const std::vector<float> weight = take(name + "/weight", {outputs, inputs, compute::kTaps});
    std::vector<float> bias = take(name + "/bias", {outputs});
    // After a failure the weights may be empty, and reordering them would read past their end.
    if (failed_) return Linear{};
    return compute::convolutionLayer(weight, std::move(bias), outputs, inputs);
  }

  LayerNorm norm(const std::string& name, size_t width) {
    return {take(name + "/gamma", {width}), take(name + "/beta", {width})};
  }

  // Reads a count stored as a single number, dropping any fraction. Returns 0 on failure, so the
  // flag must be tested before dividing by the result.
  size_t scalar(const std::string& name) {
    const Variable* variable = file_.find(name);
    // Written as a negated comparison so that NaN is refused along with values below 1.
    if (!variable || variable->values.size() != 1 || !(variable->values[0] >= 1)) {
      failed_ = true;
      return 0;
    }
    return static_cast<size_t>(variable->values[0]);
  }

 private:
  ModelFile& file_;
  bool failed_ = false;
};

// Probes layer_0, layer_1 and so on until a name is missing, so layers after a gap are not
// counted. A stack without layers gives 0 and no failure; the load refuses that itself.
size_t countLayers(const Assembler& model, const std::string& stack) {
  size_t count = 0;
  while (model.find(stack + "/layer_" + std::to_string(count) + "/ffn/linear_0/bias")) ++count;
  return count;
}

EncoderLayer encoderLayer(Assembler& model, const std::string& name, size_t width,
                          size_t hidden) {
  // Filled by position, so the order must follow the members of EncoderLayer. The first projection
  // yields query, key and value side by side, hence 3 * width outputs.
  return {model.norm(name + "/self_attention/layer_norm", width),
          model.linear(name + "/self_attention/linear_0", 3 * width, width),
          model.linear(name + "/self_attention/linear_1", width, width),
          model.norm(name + "/ffn/layer_norm", width),
          model.linear(name + "/ffn/linear_0", hidden, width),
          model.linear(name + "/ffn/linear_1", width, hidden)};
}

DecoderLayer decoderLayer(Assembler& model, const std::string& name, size_t width,
                          size_t hidden) {
  // Also filled by position. Attention to the audio has its query projected apart from its keys
  // and values, since the query comes from the text and the other two from the encoder's output.
  return {model.norm(name + "/self_attention/layer_norm", width),
          model.linear(name + "/self_attention/linear_0", 3 * width, width),
          model.linear(name + "/self_attention/linear_1", width, width),
          model.norm(name + "/attention/layer_norm", width),
          model.linear(name + "/attention/linear_0", width, width),
          model.linear(name + "/attention/linear_1", 2 * width, width),
          model.linear(name + "/attention/linear_2", width, width),
          model.norm(name + "/ffn/layer_norm", width),
          model.linear(name + "/ffn/linear_0", hidden, width),
          model.linear(name + "/ffn/linear_1", width, hidden)};
}

// The token lists of config.json that keep tokens out of transcripts.
std::optional<SpeechError> readConfiguration(const std::filesystem::path& path,
                                             WhisperModel& model) {
  std::ifstream in(path);
  // With exceptions off, a missing or malformed file parses to a discarded value, which is not an
  // object and fails the next test.
  const auto config = nlohmann::json::parse(in, nullptr, false);
  if (!config.is_object()) return SpeechError{"语音模型的配置文件无效"};
  const auto ids = [&](const char* key, std::vector<int>& out) {
    const auto list = config.find(key);
    // A list that is absent or not an array stays empty; it does not fail the load.
    if (list == config.end() || !list->is_array()) return;
    for (const auto& id : *list) {
      // Ids outside the vocabulary are dropped without an error: with 1000 tokens, 999 is kept, -1
      // and 1000 are not.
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
    const std::string& folder) {
  const std::filesystem::path base(folder);
  auto vocabulary = Vocabulary::read(folder);
  if (auto* error = std::get_if<SpeechError>(&vocabulary)) return *error;
  auto read = ModelFile::read((base / "model.bin").string());
  if (auto* error = std::get_if<SpeechError>(&read)) return *error;
  ModelFile& file = std::get<ModelFile>(read);
  if (file.modelKind() != "WhisperSpec") return SpeechError{"语音模型不是 Whisper 模型"};

  try {
    auto model = std::make_shared<WhisperModel>();
    model->vocabulary = std::move(std::get<Vocabulary>(vocabulary));
    Assembler in(file);
    const Variable* conv1 = in.find("encoder/conv1/weight");
    const Variable* audio = in.find("encoder/position_encodings/encodings");
    const Variable* text = in.find("decoder/position_encodings/encodings");
    // The numbers of dimensions are tested before any shape is indexed below.
    if (!conv1 || conv1->shape.size() != 3 || !audio || audio->shape.size() != 2 || !text ||
        text->shape.size() != 2) {
      return SpeechError{kIncomplete};
    }
    // The convolution's shape is (output, input, tap): {512, 80, 3} gives a width of 512 and 80
    // mel bins.
    const size_t width = model->width = conv1->shape[0];
    const size_t hidden = 4 * width;
    model->melBins = conv1->shape[1];
    model->audioContext = audio->shape[0];
    model->textContext = text->shape[0];
    model->heads = in.scalar("encoder/num_heads");
    const size_t vocabularySize = model->vocabulary.size();
    // The order matters: a failed head count is 0, and testing the flag first keeps it out of the
    // remainder. If the decoder's count fails, its 0 cannot equal the encoder's, which is at least
    // 1. The width must split evenly: 512 over 8 heads gives 64 each.
    if (in.failed() || width == 0 || width % model->heads != 0 || model->melBins == 0 ||
        in.scalar("decoder/num_heads") != model->heads) {
      return SpeechError{kIncomplete};
    }
    // The encoder reads 30 s windows, two feature frames a position; the
    // decoder needs room for its prompt and a transcript.
    if (model->audioContext != LogMelSpectrogram::kFrames / 2 ||
        model->textContext < kShortestTextContext) {
      return SpeechError{"语音模型的结构不受支持"};
    }

    // Failures from here on are only noticed after the last array is taken, so nothing in between
    // may compute with the values unless it tests the flag, as convolution does.
    model->convolution1 = in.convolution("encoder/conv1", width, model->melBins);
    model->convolution2 = in.convolution("encoder/conv2", width, width);
    model->audioPositions = in.take("encoder/position_encodings/encodings",
                                    {model->audioContext, width});
    for (size_t i = 0, n = countLayers(in, "encoder"); i < n; ++i) {
      model->encoderLayers.push_back(
          encoderLayer(in, "encoder/layer_" + std::to_string(i), width, hidden));
    }
    model->encoderNorm = in.norm("encoder/layer_norm", width);

    // Needs a row for each token, so a vocabulary of another size than the model's fails here.
    model->tokenEmbedding = in.take("decoder/embeddings/weight", {vocabularySize, width});
    model->textPositions = in.take("decoder/position_encodings/encodings",
                                   {model->textContext, width});
    for (size_t i = 0, n = countLayers(in, "decoder"); i < n; ++i) {
      model->decoderLayers.push_back(
          decoderLayer(in, "decoder/layer_" + std::to_string(i), width, hidden));
    }
    model->decoderNorm = in.norm("decoder/layer_norm", width);
    // The empty stacks need their own test, as counting no layers does not set the flag.
    if (in.failed() || model->encoderLayers.empty() || model->decoderLayers.empty()) {
      return SpeechError{kIncomplete};
    }
    if (auto error = readConfiguration(base / "config.json", *model)) return *error;
    return std::shared_ptr<const WhisperModel>(std::move(model));
  } catch (const std::bad_alloc&) {
    return SpeechError{"内存不足"};
  }
}

}  // namespace brevane::engine::whisper
