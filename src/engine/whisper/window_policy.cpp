#include "engine/whisper/window_policy.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "engine/pipeline/utterance_segmenter.hpp"
#include "engine/whisper/network/log_mel_spectrogram.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr size_t kRate = LogMelSpectrogram::kSampleRate;

size_t samplesOf(double seconds) { return static_cast<size_t>(seconds * kRate); }

// Where to split samples [begin, end): at the longest pause of their middle
// part, counted from begin.
size_t pauseNearMiddle(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  const double seconds = static_cast<double>(end - begin) / kRate;
  size_t first = 0;
  UtteranceSegmenter segmenter(kRate, {0.3 * seconds, 0.7 * seconds},
                               [&first](Utterance&& piece) {
                                 if (first == 0) first = piece.samples.size();
                               });
  segmenter.add(samples.data() + begin, end - begin);
  return first;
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

// Where to split [begin, end) between two stretches of speech heard in it:
// in the longest pause, at least `shortest` long, that one of `spans`
// reaches across, into the speech on each side by more than `margin`; not
// within a second of either end; 0 for none.
size_t pauseBetweenSpeech(const std::vector<SampleSpan>& speech, size_t begin, size_t end,
                          const std::vector<SampleSpan>& spans, size_t shortest, size_t margin) {
  constexpr size_t kEdge = kRate;
  size_t best = 0, longest = 0;
  for (size_t i = 1; i < speech.size(); ++i) {
    const size_t from = speech[i - 1].end, to = speech[i].begin;
    if (from < begin + kEdge || to + kEdge > end || to - from < shortest || to - from <= longest) {
      continue;
    }
    const bool spanned = std::any_of(spans.begin(), spans.end(), [&](const SampleSpan& span) {
      const size_t before = std::max(span.begin, speech[i - 1].begin);
      const size_t after = std::min(span.end, speech[i].end);
      return before + margin < from && after > to + margin;
    });
    if (spanned) best = (from + to) / 2, longest = to - from;
  }
  return best;
}

size_t tokensIn(const std::vector<Segment>& segments) {
  size_t tokens = 0;
  for (const Segment& segment : segments) tokens += segment.text.size();
  return tokens;
}

}  // namespace

WindowPolicy::WindowPolicy(const TranscriptionOptions& options, int timestampBegin,
                           WindowReader& reader)
    : options_(options), timestampBegin_(timestampBegin), reader_(reader) {}

std::vector<Segment> WindowPolicy::readWindow(const Utterance& utterance,
                                              const std::vector<float>& audio) {
  utterance_ = &utterance, audio_ = &audio;
  std::vector<Segment> text;
  readPart(0, audio.size(), text);
  utterance_ = nullptr, audio_ = nullptr;
  return text;
}

void WindowPolicy::readPart(size_t begin, size_t end, std::vector<Segment>& text) {
  // Read whole however short; what is left after the text stops, only from
  // a second on.
  for (bool first = true; begin < end && (first || end - begin >= samplesOf(options_.shortestRest));
       first = false) {
    Attempt attempt = firstReading(begin, end);
    if (heardNothing(attempt, begin, end)) return;  // nothing said in the rest
    if (const std::optional<size_t> middle = chooseSplit(begin, end, attempt)) {
      // Text that went round is never kept: its parts are read in full.
      // Sparse text has each part it reaches probed once first (one beam),
      // and the parts read in full only where those readings say half the
      // more asked of them (a part may hold sparse text of its own); they
      // are kept where they say clearly more. Read in full at once, a part
      // holding the same sparse text was split again and again, to no gain.
      const double more = attempt.astray ? options_.moreInParts
                                         : partsSay(begin, *middle, end, attempt.reading);
      if (more >= (1 + options_.moreInParts) / 2) {
        std::vector<Segment> parts;
        readPart(begin, *middle, parts);
        readPart(*middle, end, parts);
        if (more >= options_.moreInParts ||
            tokensIn(parts) >= options_.moreInParts * tokensIn(attempt.reading.segments)) {
          text.insert(text.end(), std::make_move_iterator(parts.begin()),
                      std::make_move_iterator(parts.end()));
          return;
        }
      }
      if (needsFallback(attempt)) listen(begin, end);  // the parts were listened to last
    }
    attempt = readWithFallback(std::move(attempt));
    if (heardNothing(attempt, begin, end)) return;
    double read = 0;  // seconds of the window the text so far stands for
    const double length = static_cast<double>(end - begin) / kRate;
    size_t taken = 0;  // of the reading's segments
    const auto take = [&] {
      for (; taken < attempt.reading.segments.size(); ++taken) {
        const Segment& segment = attempt.reading.segments[taken];
        // Only a part shorter than this one: a segment timed at the audio's
        // end would have the same audio read over and over.
        const size_t from = readOnFrom(begin + samplesOf(read), begin);
        const size_t to = begin + samplesOf(segment.start);
        if (to - from < end - begin && passedOver(begin, end, read, segment.start)) {
          readPart(from, to, text);
        }
        const double start = static_cast<double>(begin) / kRate;
        text.push_back({start + segment.start, start + segment.end, segment.text, segment.closed});
        read = std::max(read, segment.closed ? segment.end : length);
      }
    };
    take();
    if (goOn(begin, end, attempt)) take();
    // Where the model stopped before the window's end, or ended its text
    // before speech heard after it, it reads on from there.
    const Reading& reading = attempt.reading;
    std::optional<double> next = reading.stoppedAt;
    if (!next && passedOver(begin, end, read, length + options_.timestampMargin)) next = read;
    if (!next || *next < options_.shortestRest) return;
    const size_t stop = begin + std::min(end - begin, samplesOf(*next));
    if (stop == begin) return;
    // Reading on moves on: its margin takes back at most half of what was read.
    begin = readOnFrom(stop, begin + (stop - begin + 1) / 2);
  }
}

void WindowPolicy::listen(size_t begin, size_t end) {
  const std::vector<SampleSpan>& speech = utterance_->timeline.speech;
  const size_t wanted = samplesOf(options_.silenceAround);
  size_t before = 0, after = 0;
  const auto first = std::find_if(speech.begin(), speech.end(),
                                  [&](const SampleSpan& span) { return span.end > begin; });
  if (first != speech.end() && first->begin < end) {
    const size_t lead = first->begin > begin ? first->begin - begin : 0;
    before = wanted > lead ? wanted - lead : 0;
    size_t last = first->end;
    for (auto span = first; span != speech.end() && span->begin < end; ++span) last = span->end;
    const size_t trail = end > last ? end - last : 0;
    after = wanted > trail ? wanted - trail : 0;
  }
  // All of it within the model's window, the silence before first.
  constexpr size_t kWindow = LogMelSpectrogram::kWindowSamples;
  const size_t room = kWindow - std::min(kWindow, end - begin);
  before = std::min(before, room);
  after = std::min(after, room - before);
  silenceBefore_ = static_cast<double>(before) / kRate;
  heard_ = static_cast<double>(end - begin) / kRate;
  listening_ = {begin, end};
  reader_.listen(audio_->data() + begin, end - begin, before, after);
}

Attempt WindowPolicy::firstReading(size_t begin, size_t end, bool probe) {
  listen(begin, end);
  const Prompt prompt = promptFor(begin, end);
  Attempt attempt = read(0, prompt, probe);
  // Text that goes round after a prompt, or says it back, is its echo:
  // the window is read without it before any other step.
  if (prompt != Prompt::none && (attempt.astray || attempt.echoesPrompt)) {
    attempt = read(0, Prompt::none, probe);
  }
  return attempt;
}

bool WindowPolicy::isSparse(const Segment& segment, size_t begin) const {
  const double heard = static_cast<double>(speechIn(utterance_->timeline.speech,
                                                    begin + samplesOf(segment.start),
                                                    begin + samplesOf(segment.end))) /
                       kRate;
  return heard > options_.unreadSpeech &&
         static_cast<double>(segment.text.size()) < options_.sparsestText * heard;
}

// A part that holds no more than unreadSpeech of a sparse segment's
// speech is taken to say what the whole said of it: only a part with
// sparse text is read again. (Timestamps are rough: a segment's start or
// end often lies a little into the part beside it.)
double WindowPolicy::partsSay(size_t begin, size_t middle, size_t end, const Reading& whole) {
  const std::vector<SampleSpan>& speech = utterance_->timeline.speech;
  size_t inParts = 0;
  for (const auto& [from, to] : {std::pair{begin, middle}, std::pair{middle, end}}) {
    size_t said = 0;
    bool sparse = false;
    for (const Segment& segment : whole.segments) {
      const size_t first = begin + samplesOf(segment.start), last = begin + samplesOf(segment.end);
      const size_t at = (first + last) / 2;
      if (at >= from && at < to) said += segment.text.size();
      sparse = sparse || (speechIn(speech, std::max(first, from), std::min(last, to)) >
                              samplesOf(options_.unreadSpeech) &&
                          isSparse(segment, begin));
    }
    if (!sparse) {
      inParts += said;
      continue;
    }
    const Attempt part = firstReading(from, to, true);
    if (!heardNothing(part, from, to)) inParts += tokensIn(part.reading.segments);
  }
  const size_t said = std::max<size_t>(1, tokensIn(whole.segments));
  return static_cast<double>(inParts) / static_cast<double>(said);
}

Prompt WindowPolicy::promptFor(size_t begin, size_t end) {
  const std::optional<double>& pause = utterance_->pauseBefore;
  if (options_.conditionOnPreviousText && (!pause || *pause <= options_.longestPauseBefore) &&
      reader_.hasTextBefore()) {
    return Prompt::textBefore;
  }
  const bool fits = end - begin <= samplesOf(options_.longestPromptedWindow) &&
                    speechIn(utterance_->timeline.speech, begin, end) >= samplesOf(options_.speechHeard);
  return fits ? Prompt::initial : Prompt::none;
}

Attempt WindowPolicy::read(float temperature, Prompt prompt, bool probe,
                           const std::vector<int>& begun) {
  const size_t beams = probe ? 1 : options_.beamSize;
  Attempt attempt = reader_.search(temperature, prompt, options_.catchLoops, beams, begun);
  attempt.reading = countedFromBegin(std::move(attempt.reading));
  attempt.prompt = prompt, attempt.temperature = temperature;
  attempt.astray = attempt.compression > options_.compressionRatioThreshold ||
                   (options_.catchLoops && attempt.loops);
  return attempt;
}

Reading WindowPolicy::countedFromBegin(Reading reading) const {
  // Times in the silence put around the audio stand for its ends.
  const auto shift = [this](double& seconds) {
    seconds = std::clamp(seconds - silenceBefore_, 0.0, heard_);
  };
  for (Segment& segment : reading.segments) shift(segment.start), shift(segment.end);
  if (reading.stoppedAt) shift(*reading.stoppedAt);
  return reading;
}

// Text the model doubts, or that goes round in circles, where it hears no
// speech is made up: noise and tones draw such text from it.
bool WindowPolicy::heardNothing(const Attempt& attempt, size_t begin, size_t end) const {
  if (speechIn(utterance_->timeline.speech, begin, end) >= samplesOf(options_.speechHeard)) return false;
  return attempt.outcome.noSpeechProbability > options_.noSpeechThreshold &&
         (attempt.outcome.averageLogProbability < options_.noSpeechLogProbThreshold ||
          (options_.catchLoops && (attempt.loops || attempt.repeats)) ||
          attempt.compression > options_.noSpeechCompressionRatioThreshold);
}

// Less audio gives the model less to lose its way in, or to pass over.
std::optional<size_t> WindowPolicy::chooseSplit(size_t begin, size_t end,
                                                const Attempt& attempt) const {
  const std::vector<SampleSpan>& speech = utterance_->timeline.speech;
  size_t middle = begin;
  if (attempt.astray && end - begin > samplesOf(options_.shortestSplit)) {
    middle = begin + pauseNearMiddle(utterance_->samples, begin, end);
  } else if (end - begin > samplesOf(options_.shortestSparseSplit)) {
    // Only at a pause within sparse text: there the model may have taken
    // speech said twice for once. Sparse text over one stretch of speech is
    // slow speech, which its parts read no differently.
    std::vector<SampleSpan> sparse;
    for (const Segment& segment : attempt.reading.segments) {
      if (isSparse(segment, begin)) {
        sparse.push_back({begin + samplesOf(segment.start), begin + samplesOf(segment.end)});
      }
    }
    middle = pauseBetweenSpeech(speech, begin, end, sparse, samplesOf(options_.sparsePause),
                                samplesOf(options_.timestampMargin));
  }
  if (middle > begin && middle < end) return middle;
  return std::nullopt;
}

bool WindowPolicy::needsFallback(const Attempt& attempt) const {
  return attempt.astray ||
         (attempt.outcome.averageLogProbability < options_.logProbThreshold &&
          attempt.outcome.noSpeechProbability <= options_.noSpeechThreshold);
}

Attempt WindowPolicy::readWithFallback(Attempt first) {
  Attempt attempt = std::move(first);
  // The likelier of two readings that both need another, one that does not
  // go round before one that does.
  const auto better = [](const Attempt& a, const Attempt& b) {
    if (a.astray != b.astray) return !a.astray;
    return a.outcome.averageLogProbability > b.outcome.averageLogProbability;
  };
  for (float temperature : options_.temperatures) {
    if (!needsFallback(attempt)) break;
    Attempt again = read(temperature);
    if (!needsFallback(again) || better(again, attempt)) attempt = std::move(again);
  }
  if (attempt.astray && options_.catchLoops) {
    // Every reading went round in circles: what came before them stands.
    std::vector<int>& tokens = attempt.outcome.tokens;
    tokens.resize(beforeRepeats(tokens));
    attempt.reading = countedFromBegin(readSegments(tokens, timestampBegin_));
  }
  return attempt;
}

bool WindowPolicy::passedOver(size_t begin, size_t end, double from, double to) const {
  const size_t first = begin + samplesOf(from + options_.timestampMargin);
  const size_t last = std::min(end, begin + samplesOf(std::max(0.0, to - options_.timestampMargin)));
  return first < last &&
         speechIn(utterance_->timeline.speech, first, last) >= samplesOf(options_.unreadSpeech);
}

// Only a beam search of the audio still listened to, that did not go
// round, once: drawn text goes its own way, and one that stops again is
// read on from there as it stands. Text gone on with that goes round or
// says the prompt back is not kept.
bool WindowPolicy::goOn(size_t begin, size_t end, Attempt& attempt) {
  const Reading& reading = attempt.reading;
  const double length = static_cast<double>(end - begin) / kRate;
  if (!options_.goOnWhereStopped || !reading.stoppedAt || attempt.temperature != 0 ||
      attempt.astray || listening_ != std::pair{begin, end} ||
      !passedOver(begin, end, *reading.stoppedAt, length + options_.timestampMargin)) {
    return false;
  }
  Attempt more = read(0, attempt.prompt, false, attempt.outcome.tokens);
  if (more.astray || more.echoesPrompt) return false;
  attempt = std::move(more);
  return true;
}

// A margin earlier, where the speech that follows was heard to start
// within that time, but never back into the speech before, nor before `floor`.
size_t WindowPolicy::readOnFrom(size_t at, size_t floor) const {
  const size_t margin = samplesOf(options_.readOnMargin);
  const std::vector<SampleSpan>& speech = utterance_->timeline.speech;
  if (speech.empty()) return at;
  size_t earliest = std::max(floor, at >= margin ? at - margin : 0);
  for (const SampleSpan& span : speech) {
    if (span.begin >= at) break;
    if (span.end <= at) {
      earliest = std::max(earliest, span.end);
    } else if (at - span.begin >= margin) {
      return at;  // well inside speech
    }
  }
  return earliest;
}

}  // namespace brevane::engine::whisper
