#include "engine/whisper/whisper_decoder.hpp"

#include <zlib.h>

#include <optional>

#include "engine/utterance_segmenter.hpp"
#include "engine/whisper/token_search.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr size_t kBeams = 5;
// A window is taken for no speech when the model says so with this
// confidence and its best text is unlikely. On speech the model's belief in
// no speech stays below 0.06; on bursts of noise it makes up text with a
// belief around 0.6, on either side of it.
constexpr double kNoSpeechProbability = 0.5;
constexpr double kUnlikelyText = -1.0;  // average log probability per token

// Only multilingual vocabularies have a token for the language after the
// start token; English-only ones go straight to the transcript.
constexpr size_t kMultilingualVocabulary = 51865;
constexpr double kTimestampStep = 0.02;  // seconds
// What is left of a window after the model stopped is read again, unless it
// is this short or the model did not get this far.
constexpr double kShortestRest = 1.0;  // seconds
// Text that compresses better than this repeats itself: the model has lost
// its way, and reads halves of the audio again, down to this length.
constexpr double kMostCompressible = 2.4;
constexpr double kShortestSplit = 10;  // seconds
// A window too short to split is read again at these temperatures in turn,
// each drawing its text more freely, until the text stops going round.
constexpr float kTemperatures[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};

// Where to split samples [begin, end): at the longest pause of their middle
// part, counted from begin.
size_t pauseNearMiddle(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  const double seconds = static_cast<double>(end - begin) / LogMelSpectrogram::kSampleRate;
  size_t first = 0;
  UtteranceSegmenter segmenter(LogMelSpectrogram::kSampleRate, {0.3 * seconds, 0.7 * seconds},
                               [&first](Utterance&& piece) {
                                 if (first == 0) first = piece.samples.size();
                               });
  segmenter.add(samples.data() + begin, end - begin);
  return first;
}

std::variant<std::vector<int>, SpeechError> promptFor(const Vocabulary& vocabulary,
                                                      const std::string& language) {
  std::vector<int> prompt;
  const bool multilingual = vocabulary.size() >= kMultilingualVocabulary;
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

// What the model wrote of a window: the text of its finished segments, and
// how many seconds they cover when it stopped before the window's end, to
// go on from there.
struct Reading {
  std::vector<int> text;
  std::optional<double> stoppedAt;
};

Reading readSegments(const std::vector<int>& tokens, int timestampBegin) {
  const auto isTimestamp = [&](size_t i) { return tokens[i] >= timestampBegin; };
  const size_t n = tokens.size();
  // A segment that was opened and not closed was cut short by the window.
  size_t lastClosed = 0;  // one past the last timestamp pair between two segments
  for (size_t i = 1; i < n; ++i) {
    if (isTimestamp(i - 1) && isTimestamp(i)) lastClosed = i;
  }
  const bool endsOpen = n >= 2 && !isTimestamp(n - 2) && isTimestamp(n - 1);
  Reading reading;
  const size_t kept = lastClosed > 0 && !endsOpen ? lastClosed : n;
  for (size_t i = 0; i < kept; ++i) {
    if (!isTimestamp(i)) reading.text.push_back(tokens[i]);
  }
  if (kept < n) reading.stoppedAt = (tokens[lastClosed - 1] - timestampBegin) * kTimestampStep;
  return reading;
}

}  // namespace

struct WhisperDecoder::Attempt {
  SearchOutcome outcome;
  Reading reading;
  bool astray = false;  // the text goes round in circles

  bool heardNothing() const;
};

std::variant<std::unique_ptr<WhisperDecoder>, SpeechError> WhisperDecoder::load(
    const WhisperModelChoice& choice, int threads) {
  auto loaded = WhisperModel::load(choice.folder);
  if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
  auto model = std::get<std::shared_ptr<const WhisperModel>>(std::move(loaded));
  auto prompt = promptFor(model->vocabulary, choice.language);
  if (auto* error = std::get_if<SpeechError>(&prompt)) return *error;
  if (!model->vocabulary.find("<|0.00|>")) return SpeechError{"语音模型的词表缺少必需的标记"};
  return std::unique_ptr<WhisperDecoder>(new WhisperDecoder(
      std::move(model), std::get<std::vector<int>>(std::move(prompt)), choice.conversion,
      threads));
}

WhisperDecoder::WhisperDecoder(std::shared_ptr<const WhisperModel> model, std::vector<int> prompt,
                               std::string conversion, int threads)
    : model_(std::move(model)),
      prompt_(std::move(prompt)),
      timestampBegin_(*model_->vocabulary.find("<|0.00|>")),
      conversion_(std::move(conversion)),
      script_(conversion_.empty() ? nullptr : ChineseScript::open(conversion_)),
      threads_(std::make_unique<compute::ComputeThreads>(threads)),
      spectrogram_(model_->melBins),
      encoder_(*model_),
      text_(*model_, kBeams) {}

std::variant<std::string, SpeechError> WhisperDecoder::decodeUtterance(
    const std::vector<int16_t>& samples) {
  samples_.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) samples_[i] = samples[i] / 32768.0f;
  std::vector<int> text;
  transcribe(samples, 0, samples.size(), text);
  std::string written = model_->vocabulary.text(text);
  // Words start with their blank, the first one too.
  const size_t first = written.find_first_not_of(' ');
  written.erase(0, first == std::string::npos ? written.size() : first);
  written.erase(written.find_last_not_of(' ') + 1);
  return script_ ? script_->convert(written) : written;
}

void WhisperDecoder::transcribe(const std::vector<int16_t>& samples, size_t begin, size_t end,
                                std::vector<int>& text) {
  constexpr auto kRate = LogMelSpectrogram::kSampleRate;
  while (end - begin >= kShortestRest * kRate) {
    spectrogram_.compute(samples_.data() + begin, end - begin, *threads_, features_);
    encoder_.encode(features_, *threads_, audio_);
    text_.listen(audio_, *threads_);
    Attempt attempt = read(0);
    if (attempt.heardNothing()) return;  // nothing said in the rest
    const size_t middle = attempt.astray && end - begin > kShortestSplit * kRate
                              ? begin + pauseNearMiddle(samples, begin, end)
                              : begin;
    if (middle > begin && middle < end) {
      // Less audio gives the model less to lose its way in.
      transcribe(samples, begin, middle, text);
      transcribe(samples, middle, end, text);
      return;
    }
    for (float temperature : kTemperatures) {
      if (!attempt.astray) break;
      Attempt again = read(temperature);
      // Of texts that all go round, the likeliest.
      if (!again.astray ||
          again.outcome.averageLogProbability > attempt.outcome.averageLogProbability) {
        attempt = std::move(again);
      }
    }
    if (attempt.heardNothing()) return;
    const Reading& reading = attempt.reading;
    text.insert(text.end(), reading.text.begin(), reading.text.end());
    if (!reading.stoppedAt || *reading.stoppedAt < kShortestRest) return;
    begin += std::min(end - begin, static_cast<size_t>(*reading.stoppedAt * kRate));
  }
}

WhisperDecoder::Attempt WhisperDecoder::read(float temperature) {
  Attempt attempt;
  attempt.outcome =
      searchTokens(*model_, text_, prompt_, timestampBegin_, kBeams, *threads_, temperature);
  attempt.reading = readSegments(attempt.outcome.tokens, timestampBegin_);
  attempt.astray = attempt.outcome.endless || repeatsItself(attempt.reading.text);
  return attempt;
}

// Text the model doubts, or that goes round in circles, where it hears no
// speech is made up: noise and tones draw such text from it.
bool WhisperDecoder::Attempt::heardNothing() const {
  return outcome.noSpeechProbability > kNoSpeechProbability &&
         (outcome.averageLogProbability < kUnlikelyText || astray);
}

bool WhisperDecoder::repeatsItself(const std::vector<int>& text) const {
  if (hasRunOfRepeats(text)) return true;
  const std::string written = model_->vocabulary.text(text);
  uLongf size = compressBound(written.size());
  std::vector<Bytef> compressed(size);
  if (compress(compressed.data(), &size, reinterpret_cast<const Bytef*>(written.data()),
               written.size()) != Z_OK) {
    return false;
  }
  return static_cast<double>(written.size()) > kMostCompressible * static_cast<double>(size);
}

std::unique_ptr<UtteranceDecoder> WhisperDecoder::sibling() {
  threads_ = std::make_unique<compute::ComputeThreads>(1);
  return std::unique_ptr<UtteranceDecoder>(
      new WhisperDecoder(model_, prompt_, conversion_, 1));
}

}  // namespace brevane::engine::whisper
