#include "engine/whisper/whisper_decoder.hpp"

#include "engine/whisper/token_search.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr size_t kBeams = 5;
// A window is taken for no speech when the model says so with this
// confidence and its best text is unlikely.
constexpr double kNoSpeechProbability = 0.6;
constexpr double kUnlikelyText = -1.0;  // average log probability per token

// Only multilingual vocabularies have a token for the language after the
// start token; English-only ones go straight to the transcript.
constexpr size_t kMultilingualVocabulary = 51865;

std::variant<std::vector<int>, SpeechError> promptFor(const Vocabulary& vocabulary,
                                                      const std::string& language) {
  std::vector<int> prompt;
  const bool multilingual = vocabulary.size() >= kMultilingualVocabulary;
  const std::vector<std::string> tokens =
      multilingual ? std::vector<std::string>{"<|startoftranscript|>", "<|" + language + "|>",
                                              "<|transcribe|>", "<|notimestamps|>"}
                   : std::vector<std::string>{"<|startoftranscript|>", "<|notimestamps|>"};
  for (const std::string& token : tokens) {
    const auto id = vocabulary.find(token);
    if (!id) return SpeechError{"语音模型的词表缺少必需的标记"};
    prompt.push_back(*id);
  }
  return prompt;
}

}  // namespace

std::variant<std::unique_ptr<WhisperDecoder>, SpeechError> WhisperDecoder::load(
    const WhisperModelChoice& choice, int threads) {
  auto loaded = WhisperModel::load(choice.folder);
  if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
  auto model = std::get<std::shared_ptr<const WhisperModel>>(std::move(loaded));
  auto prompt = promptFor(model->vocabulary, choice.language);
  if (auto* error = std::get_if<SpeechError>(&prompt)) return *error;
  return std::unique_ptr<WhisperDecoder>(new WhisperDecoder(
      std::move(model), std::get<std::vector<int>>(std::move(prompt)), choice.conversion,
      threads));
}

WhisperDecoder::WhisperDecoder(std::shared_ptr<const WhisperModel> model, std::vector<int> prompt,
                               std::string conversion, int threads)
    : model_(std::move(model)),
      prompt_(std::move(prompt)),
      conversion_(std::move(conversion)),
      script_(conversion_.empty() ? nullptr : ChineseScript::open(conversion_)),
      threads_(std::make_unique<ComputeThreads>(threads)),
      spectrogram_(model_->melBins),
      encoder_(*model_),
      text_(*model_, kBeams) {}

std::variant<std::string, SpeechError> WhisperDecoder::decodeUtterance(
    const std::vector<int16_t>& samples) {
  samples_.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) samples_[i] = samples[i] / 32768.0f;
  spectrogram_.compute(samples_.data(), samples_.size(), *threads_, features_);
  encoder_.encode(features_, *threads_, audio_);
  text_.listen(audio_, *threads_);
  const SearchOutcome outcome = searchTokens(*model_, text_, prompt_, kBeams, *threads_);
  if (outcome.noSpeechProbability > kNoSpeechProbability &&
      outcome.averageLogProbability < kUnlikelyText) {
    return std::string();
  }
  const std::string text = model_->vocabulary.text(outcome.tokens);
  return script_ ? script_->convert(text) : text;
}

std::unique_ptr<UtteranceDecoder> WhisperDecoder::sibling() {
  threads_ = std::make_unique<ComputeThreads>(1);
  return std::unique_ptr<UtteranceDecoder>(
      new WhisperDecoder(model_, prompt_, conversion_, 1));
}

}  // namespace brevane::engine::whisper
