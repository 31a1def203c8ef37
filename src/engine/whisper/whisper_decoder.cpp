#include "engine/whisper/whisper_decoder.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "engine/utterance_segmenter.hpp"
#include "engine/whisper/model/languages.hpp"
#include "engine/whisper/search/decoding_options.hpp"
#include "engine/whisper/search/segments.hpp"
#include "engine/whisper/search/token_search.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr DecodingOptions kDecoding;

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

// Samples of speech heard in [begin, end).
size_t speechIn(const std::vector<SampleSpan>& speech, size_t begin, size_t end) {
  size_t heard = 0;
  for (const SampleSpan& span : speech) {
    const size_t from = std::max(span.begin, begin), to = std::min(span.end, end);
    if (from < to) heard += to - from;
  }
  return heard;
}

// Where to read on from when the text stops at `at`: a lead-in earlier,
// where the speech that follows was heard to start within that time, but
// never back into the speech before.
size_t readOnFrom(const std::vector<SampleSpan>& speech, size_t at) {
  constexpr auto kLeadIn = static_cast<size_t>(kDecoding.leadIn * LogMelSpectrogram::kSampleRate);
  if (speech.empty()) return at;
  size_t earliest = at >= kLeadIn ? at - kLeadIn : 0;
  for (const SampleSpan& span : speech) {
    if (span.begin >= at) break;
    if (span.end <= at) {
      earliest = std::max(earliest, span.end);
    } else if (at - span.begin >= kLeadIn) {
      return at;  // well inside speech
    }
  }
  return earliest;
}

// Where to split [begin, end) between two stretches of speech heard in it:
// in its longest pause, not within a second of either end; 0 for none.
size_t pauseBetweenSpeech(const std::vector<SampleSpan>& speech, size_t begin, size_t end) {
  constexpr size_t kEdge = LogMelSpectrogram::kSampleRate;
  size_t best = 0, longest = 0;
  for (size_t i = 1; i < speech.size(); ++i) {
    const size_t from = speech[i - 1].end, to = speech[i].begin;
    if (from < begin + kEdge || to + kEdge > end || to - from <= longest) continue;
    best = (from + to) / 2, longest = to - from;
  }
  return best;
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

DecoderFactory WhisperDecoder::factory(const WhisperModelChoice& choice, int threads) {
  return decoderFactory([choice, threads] { return load(choice, threads); });
}

// The longer its windows, the more the model has to go on.
AudioSettings WhisperDecoder::audioSettings(const WhisperModelChoice& choice) {
  return {LogMelSpectrogram::kSampleRate, {20, 30}, choice.voiceActivityModel};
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
      text_(*model_, kDecoding.beams) {}

std::variant<std::string, SpeechError> WhisperDecoder::decodeUtterance(
    const Utterance& utterance) {
  const std::vector<int16_t>& samples = utterance.samples;
  samples_.resize(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) samples_[i] = samples[i] / 32768.0f;
  std::vector<int> text;
  transcribe(utterance, 0, samples.size(), text);
  std::string written = model_->vocabulary.text(text);
  // Words start with their blank, the first one too.
  const size_t first = written.find_first_not_of(' ');
  written.erase(0, first == std::string::npos ? written.size() : first);
  written.erase(written.find_last_not_of(' ') + 1);
  return script_ ? script_->convert(written) : written;
}

void WhisperDecoder::transcribe(const Utterance& utterance, size_t begin, size_t end,
                                std::vector<int>& text) {
  constexpr auto kRate = LogMelSpectrogram::kSampleRate;
  const auto samplesOf = [](double seconds) { return static_cast<size_t>(seconds * kRate); };
  const std::vector<SampleSpan>& speech = utterance.speech;
  while (end - begin >= samplesOf(kDecoding.shortestRest)) {
    spectrogram_.compute(samples_.data() + begin, end - begin, *threads_, features_);
    encoder_.encode(features_, *threads_, audio_);
    text_.listen(audio_, *threads_);
    Attempt attempt = read(0);
    if (attempt.heardNothing()) return;  // nothing said in the rest
    // Less audio gives the model less to lose its way in, or to pass over.
    size_t middle = begin;
    if (attempt.astray && end - begin > samplesOf(kDecoding.shortestSplit)) {
      middle = begin + pauseNearMiddle(utterance.samples, begin, end);
    } else if (end - begin > samplesOf(kDecoding.shortestSparseSplit) &&
               std::any_of(attempt.reading.segments.begin(), attempt.reading.segments.end(),
                           [&](const Segment& segment) {
                             const double heard = static_cast<double>(speechIn(
                                 speech, begin + samplesOf(segment.start),
                                 begin + samplesOf(segment.end))) / kRate;
                             return heard > kDecoding.unreadSpeech &&
                                    static_cast<double>(segment.text.size()) < kDecoding.sparsestText * heard;
                           })) {
      middle = pauseBetweenSpeech(speech, begin, end);
    }
    if (middle > begin && middle < end) {
      transcribe(utterance, begin, middle, text);
      transcribe(utterance, middle, end, text);
      return;
    }
    for (float temperature : kDecoding.temperatures) {
      if (!attempt.astray) break;
      Attempt again = read(temperature);
      // Of texts that all go round, the likeliest.
      if (!again.astray ||
          again.outcome.averageLogProbability > attempt.outcome.averageLogProbability) {
        attempt = std::move(again);
      }
    }
    if (attempt.heardNothing()) return;
    if (attempt.astray) {
      // Every reading went round in circles: what came before them stands.
      std::vector<int>& tokens = attempt.outcome.tokens;
      tokens.resize(beforeRepeats(tokens));
      attempt.reading = readSegments(tokens, timestampBegin_);
    }
    // Speech between segments that the model passed over is read on its own.
    const auto unread = [&](double from, double to) {
      const size_t first = begin + samplesOf(from + kDecoding.timestampMargin);
      const size_t last = std::min(end, begin + samplesOf(std::max(0.0, to - kDecoding.timestampMargin)));
      return first < last && speechIn(speech, first, last) >= samplesOf(kDecoding.unreadSpeech);
    };
    const Reading reading = std::move(attempt.reading);
    double read = 0;  // seconds of the window the text so far stands for
    for (const Segment& segment : reading.segments) {
      if (unread(read, segment.start)) {
        transcribe(utterance, readOnFrom(speech, begin + samplesOf(read)),
                   begin + samplesOf(segment.start), text);
      }
      text.insert(text.end(), segment.text.begin(), segment.text.end());
      read = std::max(read, segment.end);
    }
    // Where the model stopped before the window's end, or ended its text
    // before speech heard after it, it reads on from there.
    std::optional<double> next = reading.stoppedAt;
    if (!next && unread(read, static_cast<double>(end - begin) / kRate + kDecoding.timestampMargin)) next = read;
    if (!next || *next < kDecoding.shortestRest) return;
    begin = readOnFrom(speech, begin + std::min(end - begin, samplesOf(*next)));
  }
}

WhisperDecoder::Attempt WhisperDecoder::read(float temperature) {
  Attempt attempt;
  attempt.outcome =
      searchTokens(*model_, text_, prompt_, timestampBegin_, kDecoding.beams, *threads_, temperature);
  attempt.reading = readSegments(attempt.outcome.tokens, timestampBegin_);
  attempt.astray = attempt.outcome.endless || repeatsItself(attempt.reading.text());
  return attempt;
}

// Text the model doubts, or that goes round in circles, where it hears no
// speech is made up: noise and tones draw such text from it.
bool WhisperDecoder::Attempt::heardNothing() const {
  return outcome.noSpeechProbability > kDecoding.noSpeechProbability &&
         (outcome.averageLogProbability < kDecoding.unlikelyText || astray);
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
  return static_cast<double>(written.size()) > kDecoding.mostCompressible * static_cast<double>(size);
}

std::unique_ptr<UtteranceDecoder> WhisperDecoder::sibling() {
  threads_ = std::make_unique<compute::ComputeThreads>(1);
  return std::unique_ptr<UtteranceDecoder>(
      new WhisperDecoder(model_, prompt_, conversion_, 1));
}

}  // namespace brevane::engine::whisper
