#include "engine/pipeline/voice_activity_segmenter.hpp"

#include <algorithm>

namespace brevane::engine {

namespace {

constexpr size_t kRate = 16000;
constexpr size_t kChunk = SpeechDetector::kChunk;

size_t samplesOf(double seconds) { return static_cast<size_t>(seconds * kRate); }

}  // namespace

VoiceActivitySegmenter::VoiceActivitySegmenter(std::unique_ptr<SpeechDetector> detector,
                                               double longest, Emit emit,
                                               const VoiceActivityOptions& options)
    : detector_(std::move(detector)),
      longest_(samplesOf(longest)),
      emit_(std::move(emit)),
      whole_(options.wholeShortRecordings),
      likely_(options.threshold),
      unlikely_(options.negThreshold),
      longestPause_(samplesOf(options.minSilenceDuration)),
      shortestSpeech_(samplesOf(options.minSpeechDuration)),
      padding_(samplesOf(options.speechPad)),
      cutMargin_(samplesOf(options.cutMargin)) {}

void VoiceActivitySegmenter::add(const int16_t* samples, size_t count) {
  blocks_.add(samples, count, [this](const int16_t* chunk) { addChunk(chunk, kChunk); });
}

void VoiceActivitySegmenter::finish() {
  const std::vector<int16_t> rest = blocks_.takeRest();
  if (!rest.empty()) addChunk(rest.data(), rest.size());
  if (speaking_) endStretch(silenceStart_.value_or(position_));
  if (mayBeWhole() && heard_) return emitWhole();
  if (!window_.samples.empty()) emitWindow();
  if (heard_ && position_ > reported_) {
    Utterance rest;
    rest.covers = position_ - reported_;
    reported_ = position_;
    emit_(std::move(rest));
  }
}

// `count` samples, a whole chunk but at the end of the stream.
void VoiceActivitySegmenter::addChunk(const int16_t* samples, size_t count) {
  float audio[kChunk] = {};
  for (size_t i = 0; i < count; ++i) audio[i] = samples[i] / 32768.0f;
  float chance;
  detector_->detect(audio, 1, &chance);
  const size_t start = position_;
  buffer_.insert(buffer_.end(), samples, samples + count);
  position_ += count;

  inSpeech_ = chance >= likely_ || (inSpeech_ && chance >= unlikely_);
  chunks_.push_back({chance, inSpeech_});
  if (!speaking_) {
    if (chance >= likely_) {
      speaking_ = true;
      speechStart_ = start;
      stretchStart_ = std::max({start >= padding_ ? start - padding_ : 0, taken_, bufferStart_});
      silenceStart_.reset();
    } else {
      // Kept: what the padding of a stretch starting with the next chunk takes.
      dropBefore(position_ > padding_ ? position_ - padding_ : 0);
    }
    return;
  }
  if (inSpeech_) {
    silenceStart_.reset();
  } else if (!silenceStart_) {
    silenceStart_ = start;
  }
  if (silenceStart_ && position_ - *silenceStart_ >= longestPause_) {
    endStretch(*silenceStart_);
  } else if (window_.samples.size() + (position_ - stretchStart_) > longest_) {
    makeRoom();
  }
}

// The stretch of speech ends at `end`: with its padding it joins the window,
// unless it is too short to be speech.
void VoiceActivitySegmenter::endStretch(size_t end) {
  speaking_ = false;
  silenceStart_.reset();
  if (end >= speechStart_ + shortestSpeech_) append(stretchStart_, std::min(end + padding_, position_));
  dropBefore(std::max(taken_, position_ > padding_ ? position_ - padding_ : 0));
}

// The window and the stretch going on would outgrow a window: the window
// goes as it is; a stretch that fills one alone is cut.
void VoiceActivitySegmenter::makeRoom() {
  if (!window_.samples.empty()) {
    emitWindow();
    return;
  }
  const size_t cut = quietestCut();
  append(stretchStart_, cut);
  emitWindow();
  stretchStart_ = cut;
  if (silenceStart_ && *silenceStart_ < cut) silenceStart_ = cut;
  dropBefore(cut);
}

// Where to cut the stretch: in its longest run of chunks not heard as
// speech in the last third of a window, leaving the next window the
// padding a stretch starts with where the run is long enough (a window
// that starts right on a word is apt to mishear it); or else before its
// least likely chunk there.
size_t VoiceActivitySegmenter::quietestCut() const {
  const size_t first = (stretchStart_ + 2 * longest_ / 3 - bufferStart_) / kChunk;
  const size_t last = std::min(chunks_.size(), (stretchStart_ + longest_ - bufferStart_) / kChunk);
  size_t bestStart = 0, bestLength = 0, quietest = first;
  for (size_t c = first, run = 0; c < last; ++c) {
    run = chunks_[c].speech ? 0 : run + 1;
    if (run > bestLength) bestStart = c + 1 - run, bestLength = run;
    if (chunks_[c].chance < chunks_[quietest].chance) quietest = c;
  }
  if (bestLength == 0) return bufferStart_ + quietest * kChunk;
  const size_t runStart = bufferStart_ + bestStart * kChunk;
  const size_t runEnd = runStart + bestLength * kChunk;
  return std::max(runStart, runEnd - std::min(runEnd, cutMargin_));
}

// Audio [begin, end) joins the window, with where speech was heard in it.
void VoiceActivitySegmenter::append(size_t begin, size_t end) {
  if (end <= begin) return;
  if (!window_.samples.empty() && window_.samples.size() + (end - begin) > longest_) emitWindow();
  Timeline& timeline = window_.timeline;
  if (window_.samples.empty() || begin > taken_) timeline.stretches.push_back({window_.samples.size(), begin});
  const size_t offset = window_.samples.size() - begin;  // window position of `begin`, less begin
  window_.samples.insert(window_.samples.end(), buffer_.begin() + static_cast<long>(begin - bufferStart_),
                         buffer_.begin() + static_cast<long>(end - bufferStart_));
  for (size_t c = (begin - bufferStart_) / kChunk; c * kChunk + bufferStart_ < end; ++c) {
    if (!chunks_[c].speech) continue;
    const size_t from = std::max(begin, bufferStart_ + c * kChunk);
    const size_t to = std::min(end, bufferStart_ + (c + 1) * kChunk);
    auto& spans = timeline.speech;
    if (!spans.empty() && spans.back().end == from + offset) spans.back().end = to + offset;
    else spans.push_back({from + offset, to + offset});
  }
  taken_ = end;
  heard_ = true;
}

void VoiceActivitySegmenter::emitWindow() {
  if (const auto start = window_.timeline.speechStart()) {
    if (lastSpeechEnd_) window_.pauseBefore = static_cast<double>(*start - *lastSpeechEnd_) / kRate;
    lastSpeechEnd_ = window_.timeline.speechEnd();
  }
  // What is left of a stretch cut where its speech ended, before its pause
  // was long enough to end it, is padding alone: nothing to read.
  window_.hasSpeech = !window_.timeline.speech.empty();
  window_.covers = taken_ - reported_;
  reported_ = taken_;
  emit_(std::move(window_));
  window_ = Utterance();
}

// The whole stream, kept from its start, as one window: speech wherever a
// chunk was heard as speech.
void VoiceActivitySegmenter::emitWhole() {
  Utterance whole;
  whole.samples.assign(buffer_.begin(), buffer_.end());
  whole.timeline.stretches = {{0, 0}};
  std::vector<SampleSpan>& speech = whole.timeline.speech;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    if (!chunks_[c].speech) continue;
    const size_t from = c * kChunk, to = std::min(position_, from + kChunk);
    if (!speech.empty() && speech.back().end == from) speech.back().end = to;
    else speech.push_back({from, to});
  }
  whole.hasSpeech = true;
  whole.covers = position_;
  emit_(std::move(whole));
}

// Whole chunks before `position` go, in one erase: a cut drops up to a
// window's worth at once. A stream that may yet be one window keeps all.
void VoiceActivitySegmenter::dropBefore(size_t position) {
  if (mayBeWhole()) return;
  const size_t chunks = position > bufferStart_ ? std::min((position - bufferStart_) / kChunk, chunks_.size()) : 0;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(std::min(chunks * kChunk, buffer_.size())));
  chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<long>(chunks));
  bufferStart_ += chunks * kChunk;
}

}  // namespace brevane::engine
