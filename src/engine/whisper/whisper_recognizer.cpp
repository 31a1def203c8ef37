#include "engine/whisper/whisper_recognizer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/pipeline/text_writer.hpp"
#include "engine/whisper/chinese_script.hpp"
#include "engine/whisper/model/languages.hpp"
#include "engine/whisper/search/segments.hpp"
#include "engine/whisper/search/token_search.hpp"

namespace brevane::engine::whisper {

namespace {

// Given to the model as the text said before a Mandarin transcript, a token
// a piece: "What follows are sentences in Mandarin." Told so in simplified
// characters with a full stop, the model misreads fewer characters, and
// writes simplified characters and punctuation (on read, telephone, noisy,
// reverberant, fast, quiet, loud and tightly cut speech together, 581
// errors in 3,745 characters against 613). Given only with short windows
// of speech (see TranscriptionOptions::longestPromptedWindow).
constexpr std::array<std::string_view, 11> kMandarinPrompt = {
    " ", "以", "下", "是", "普", "通", "话", "的", "句", "子", "。"};
// A reading that begins as the initial prompt does says it back.
constexpr std::string_view kPromptStart = "以下是";

// The initial prompt for transcripts in `language`: none but for Mandarin, and
// none where the vocabulary cannot write it.
std::vector<int> initialPromptFor(const Vocabulary& vocabulary, const std::string& language) {
  const auto previous = vocabulary.find("<|startofprev|>");
  if (language != "zh" || !previous) return {};
  std::vector<int> prompt = {*previous};
  for (std::string_view piece : kMandarinPrompt) {
    const auto id = vocabulary.findText(piece);
    if (!id) return {};
    prompt.push_back(*id);
  }
  return prompt;
}

// The initial prompt, if any, then the start of the transcript.
std::variant<std::vector<int>, SpeechError> promptFor(const Vocabulary& vocabulary,
                                                      const std::string& language) {
  const bool multilingual = vocabulary.size() >= kMultilingualVocabulary;
  std::vector<int> prompt = multilingual ? initialPromptFor(vocabulary, language) : std::vector<int>{};
  const std::vector<std::string> tokens =
      multilingual ? std::vector<std::string>{"<|startoftranscript|>", "<|" + language + "|>",
                                              "<|transcribe|>"}
                   : std::vector<std::string>{"<|startoftranscript|>"};
  for (const std::string& token : tokens) {
    const auto id = vocabulary.find(token);
    if (!id) return SpeechError{"语音模型的词表缺少必需的标记"};
    prompt.push_back(*id);
  }
  return prompt;
}

}  // namespace

std::variant<std::unique_ptr<WhisperRecognizer>, SpeechError> WhisperRecognizer::load(
    const WhisperModelChoice& choice, int threads, const TranscriptionOptions& options,
    const Precision& precision) {
  auto loaded = WhisperModel::load(choice.folder, precision);
  if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
  auto model = std::get<std::shared_ptr<const WhisperModel>>(std::move(loaded));
  auto prompt = promptFor(model->vocabulary, choice.language);
  if (auto* error = std::get_if<SpeechError>(&prompt)) return *error;
  if (!model->vocabulary.find("<|0.00|>")) return SpeechError{"语音模型的词表缺少必需的标记"};
  return std::unique_ptr<WhisperRecognizer>(new WhisperRecognizer(
      std::move(model), std::get<std::vector<int>>(std::move(prompt)), options, threads));
}

RecognizerFactory WhisperRecognizer::factory(const WhisperModelChoice& choice, int threads,
                                             const TranscriptionOptions& options,
                                             const Precision& precision) {
  return recognizerFactory(
      [choice, threads, options, precision] { return load(choice, threads, options, precision); });
}

// Where OpenCC cannot load the conversion, the text stays as the model
// wrote it, with Chinese marks.
std::unique_ptr<TextWriter> WhisperRecognizer::textWriter(const WhisperModelChoice& choice) {
  if (choice.conversion.empty()) return std::make_unique<TextWriter>();
  if (auto script = ChineseScript::open(choice.conversion)) return script;
  return std::make_unique<TextWriter>(chineseMarks());
}

// The longer its windows, the more the model has to go on.
AudioSettings WhisperRecognizer::audioSettings() {
  return {LogMelSpectrogram::kSampleRate, {20, 30}};
}

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const WhisperModel> model, std::vector<int> prompt,
                                     const TranscriptionOptions& options, int threads)
    : model_(std::move(model)),
      prompt_(std::move(prompt)),
      start_(static_cast<size_t>(
          std::find(prompt_.begin(), prompt_.end(),
                    *model_->vocabulary.find("<|startoftranscript|>")) -
          prompt_.begin())),
      options_(options),
      timestampBegin_(*model_->vocabulary.find("<|0.00|>")),
      threads_(std::make_unique<compute::ComputeThreads>(threads)),
      spectrogram_(model_->melBins),
      encoder_(*model_),
      text_(*model_, options_.beamSize) {
  if (start_ == 0) options_.longestPromptedWindow = 0;  // no initial prompt to give, nor to read without
}

std::variant<std::vector<TextPiece>, SpeechError> WhisperRecognizer::recognize(
    const Utterance& utterance) {
  const std::vector<int16_t>& samples = utterance.samples;
  samples_.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) samples_[i] = samples[i] / 32768.0f;
  const std::vector<Segment> segments =
      WindowPolicy(options_, timestampBegin_, *this).readWindow(utterance, samples_);
  std::vector<TextPiece> pieces;
  for (size_t i = 0; i < segments.size(); ++i) {
    const double pause = i == 0 ? 0
                                : pauseAround(utterance, segments[i - 1].end, segments[i].start,
                                              options_.timestampMargin,
                                              LogMelSpectrogram::kSampleRate);
    pieces.push_back({model_->vocabulary.text(segments[i].text), pause});
  }
  return pieces;
}

void WhisperRecognizer::listen(const float* samples, size_t count, size_t before, size_t after) {
  if (before + after > 0) {
    padded_.assign(before, 0.0f);
    padded_.insert(padded_.end(), samples, samples + count);
    padded_.resize(padded_.size() + after, 0.0f);
    samples = padded_.data(), count = padded_.size();
  }
  text_.forget();
  spectrogram_.compute(samples, count, *threads_, features_);
  encoder_.encode(features_, *threads_, audio_);
  text_.listen(audio_, *threads_);
}

Attempt WhisperRecognizer::search(float temperature, bool withPrompt, bool giveUpLoops) {
  const std::vector<int> prompt =
      withPrompt ? prompt_
              : std::vector<int>(prompt_.begin() + static_cast<long>(start_), prompt_.end());
  Attempt attempt;
  attempt.outcome = searchTokens(*model_, text_, prompt, timestampBegin_,
                                 {options_.beamSize, temperature, giveUpLoops}, *threads_);
  attempt.reading = readSegments(attempt.outcome.tokens, timestampBegin_);
  const std::vector<int> text = attempt.reading.text();
  const std::string written = model_->vocabulary.text(text);
  attempt.compression = compression(written);
  attempt.loops = attempt.outcome.endless || hasRunOfRepeats(text);
  const size_t echo = written.find(kPromptStart);
  attempt.echoesPrompt = withPrompt && start_ > 0 && echo != std::string::npos &&
                         echo == written.find_first_not_of(' ');
  return attempt;
}

double WhisperRecognizer::compression(const std::string& written) {
  uLongf size = compressBound(written.size());
  std::vector<Bytef> compressed(size);
  if (written.empty() || compress(compressed.data(), &size,
                                  reinterpret_cast<const Bytef*>(written.data()),
                                  written.size()) != Z_OK) {
    return 1.0;
  }
  return static_cast<double>(written.size()) / static_cast<double>(size);
}

std::unique_ptr<UtteranceRecognizer> WhisperRecognizer::splitInTwo() {
  threads_ = std::make_unique<compute::ComputeThreads>(1);
  return std::unique_ptr<UtteranceRecognizer>(
      new WhisperRecognizer(model_, prompt_, options_, 1));
}

}  // namespace brevane::engine::whisper
