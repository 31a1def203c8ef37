#include "engine/whisper/whisper_recognizer.hpp"

#include <zlib.h>

#include <algorithm>

#include "engine/pipeline/text_writer.hpp"
#include "engine/whisper/chinese_script.hpp"
#include "engine/whisper/model/languages.hpp"
#include "engine/whisper/search/segments.hpp"
#include "engine/whisper/search/token_search.hpp"
#include "platform/utf8.hpp"

namespace brevane::engine::whisper {

namespace {

// A reading after the text before says it back where the two have this
// many bytes in a row in common.
constexpr size_t kEchoedBytes = 24;

// `text` as the text said before the transcript: <|startofprev|>, then the
// tokens that spell it, its last `most` where there are more; empty where
// it has nothing but blanks or the vocabulary cannot spell it.
std::vector<int> saidBefore(const Vocabulary& vocabulary, const std::string& text, size_t most) {
  const auto previous = vocabulary.find("<|startofprev|>");
  if (!previous || text.find_first_not_of(' ') == std::string::npos) return {};
  const auto spelt = vocabulary.encode(text);
  if (!spelt) return {};
  const size_t kept = std::min(spelt->size(), most);
  std::vector<int> prompt = {*previous};
  prompt.insert(prompt.end(), spelt->end() - static_cast<long>(kept), spelt->end());
  return prompt;
}

// Half the decoder's positions, less <|startofprev|>, as Whisper was trained.
size_t longestSaidBefore(const WhisperModel& model) { return model.textContext / 2 - 1; }

// A reading says the initial prompt back where it begins with the text of
// the prompt's first four tokens (the first may be its space alone).
std::string echoOf(const Vocabulary& vocabulary, const std::vector<int>& prompt, size_t start) {
  const size_t end = std::min<size_t>(start, 5);  // and <|startofprev|>
  std::string echo =
      vocabulary.text(std::vector<int>(prompt.begin(), prompt.begin() + static_cast<long>(end)));
  echo.erase(0, echo.find_first_not_of(' '));
  return echo;
}

// Every run of `length` bytes in `text`.
std::unordered_set<std::string_view> runsOf(const std::string& text, size_t length) {
  std::unordered_set<std::string_view> runs;
  for (size_t i = 0; i + length <= text.size(); ++i) {
    runs.insert(std::string_view(text).substr(i, length));
  }
  return runs;
}

// The initial prompt, if any, a blank before it as Whisper was trained,
// then the start of the transcript.
std::variant<std::vector<int>, SpeechError> promptFor(const WhisperModel& model,
                                                      const std::string& language,
                                                      const std::string& initialPrompt) {
  const Vocabulary& vocabulary = model.vocabulary;
  const bool multilingual = vocabulary.size() >= kMultilingualVocabulary;
  std::vector<int> prompt = multilingual ? saidBefore(vocabulary, " " + initialPrompt, longestSaidBefore(model))
                                         : std::vector<int>{};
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
  auto prompt = promptFor(*model, choice.language, options.initialPrompt);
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
                                     const TranscriptionOptions& options, int threads,
                                     std::shared_ptr<compute::SpareCore> spare)
    : model_(std::move(model)),
      prompt_(std::move(prompt)),
      start_(static_cast<size_t>(
          std::find(prompt_.begin(), prompt_.end(),
                    *model_->vocabulary.find("<|startoftranscript|>")) -
          prompt_.begin())),
      echo_(echoOf(model_->vocabulary, prompt_, start_)),
      options_(options),
      timestampBegin_(*model_->vocabulary.find("<|0.00|>")),
      spare_(std::move(spare)),
      threads_(spare_ ? std::make_unique<compute::ComputeThreads>(spare_)
                      : std::make_unique<compute::ComputeThreads>(threads)),
      spectrogram_(model_->melBins),
      encoder_(*model_),
      text_(*model_, options_.beamSize) {
  if (start_ == 0) options_.longestPromptedWindow = 0;  // no initial prompt to give, nor to read without
}

std::variant<std::vector<TextPiece>, SpeechError> WhisperRecognizer::recognize(
    const Utterance& utterance, const TextBefore& before) {
  const std::vector<int16_t>& samples = utterance.samples;
  samples_.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) samples_[i] = samples[i] / 32768.0f;
  before_ = &before;
  textBefore_.reset();
  const std::vector<Segment> segments =
      WindowPolicy(options_, timestampBegin_, *this).readWindow(utterance, samples_);
  before_ = nullptr;
  std::vector<TextPiece> pieces;
  for (size_t i = 0; i < segments.size(); ++i) {
    const double pause = i == 0 ? 0
                                : utterance.timeline.pauseAround(
                                      segments[i - 1].end, segments[i].start, options_.timestampMargin,
                                      samples.size(), LogMelSpectrogram::kSampleRate);
    // Text cut where it went round, or where the model stopped, may end
    // within a character.
    const std::string words = model_->vocabulary.text(segments[i].text);
    pieces.push_back({std::string(platform::withoutCutCharacter(words)), pause});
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
  // The decoder keeps what it needs of them: while this window is read,
  // the other worker's encoder may come to its peak.
  for (std::vector<float>* done : {&padded_, &features_, &audio_}) std::vector<float>().swap(*done);
}

bool WhisperRecognizer::hasTextBefore() {
  if (!textBefore_) {
    std::string written;
    if (before_ && *before_) {
      for (const TextPiece& piece : (*before_)()) written += piece.words;
    }
    textBefore_ = saidBefore(model_->vocabulary, written, longestSaidBefore(*model_));
    echoRuns_.clear();  // before the text its runs point into goes
    textBeforeWritten_ = model_->vocabulary.text(*textBefore_);
    echoRuns_ = runsOf(textBeforeWritten_, kEchoedBytes);
  }
  return !textBefore_->empty();
}

Attempt WhisperRecognizer::search(float temperature, Prompt given, bool giveUpLoops, size_t beams,
                                  const std::vector<int>& begun) {
  const bool afterText = given == Prompt::textBefore && hasTextBefore();
  std::vector<int> prompt = afterText ? *textBefore_ : std::vector<int>{};
  const bool initial = given == Prompt::initial && start_ > 0;
  prompt.insert(prompt.end(), prompt_.begin() + static_cast<long>(initial ? 0 : start_), prompt_.end());
  SearchSettings settings{beams, temperature, giveUpLoops, {}, begun};
  // An echo is read again without its prompt, whatever else it says: the
  // search stops once every hypothesis is one.
  if (afterText || initial) {
    settings.unwanted = [this, afterText](const std::vector<int>& tokens) {
      const std::vector<int> text = readSegments(tokens, timestampBegin_).text();
      return echoesPrompt(model_->vocabulary.text(text), afterText);
    };
  }
  Attempt attempt;
  attempt.outcome = searchTokens(*model_, text_, prompt, timestampBegin_, settings, *threads_);
  attempt.reading = readSegments(attempt.outcome.tokens, timestampBegin_);
  const std::vector<int> text = attempt.reading.text();
  const std::string written = model_->vocabulary.text(text);
  attempt.compression = compression(written);
  attempt.loops = attempt.outcome.endless || hasRunOfRepeats(text);
  attempt.repeats = hasRunOfRepeats(text, 0);
  attempt.echoesPrompt = (afterText || initial) && echoesPrompt(written, afterText);
  return attempt;
}

// After the text before: where the two have kEchoedBytes bytes in a row in
// common. After the initial prompt: where the text begins as it does.
bool WhisperRecognizer::echoesPrompt(const std::string& written, bool afterText) const {
  if (afterText) {
    for (size_t i = 0; i + kEchoedBytes <= written.size(); ++i) {
      if (echoRuns_.count(std::string_view(written).substr(i, kEchoedBytes))) return true;
    }
    return false;
  }
  const size_t first = written.find_first_not_of(' ');
  return !echo_.empty() && first != std::string::npos &&
         written.compare(first, echo_.size(), echo_) == 0;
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

void WhisperRecognizer::lendCore(bool lent) {
  if (!lent) {
    lent_.reset();
  } else if (spare_ && !lent_) {
    lent_.emplace(spare_.get());
  }
}

std::unique_ptr<UtteranceRecognizer> WhisperRecognizer::splitInTwo() {
  spare_ = std::make_shared<compute::SpareCore>();
  threads_ = std::make_unique<compute::ComputeThreads>(spare_);
  return std::unique_ptr<UtteranceRecognizer>(
      new WhisperRecognizer(model_, prompt_, options_, 1, spare_));
}

}  // namespace brevane::engine::whisper
