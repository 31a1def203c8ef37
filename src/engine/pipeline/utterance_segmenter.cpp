#include "engine/pipeline/utterance_segmenter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace brevane::engine {

namespace {
// Frames are 10 ms; lengths below are in frames.
constexpr size_t kFramesPerSecond = 100;
constexpr size_t kBlockFrames = 50;  // noise floor block: 0.5 s
constexpr size_t kFloorBlocks = 6;   // floor over the last 3 s

size_t frames(double seconds) { return static_cast<size_t>(seconds * kFramesPerSecond); }
}  // namespace

UtteranceSegmenter::UtteranceSegmenter(int sampleRate, UtteranceLengths lengths, Emit emit,
                                       const PauseOptions& options)
    : frameLength_(static_cast<size_t>(sampleRate) / kFramesPerSecond),
      shortestFrames_(std::max<size_t>(1, frames(lengths.shortest))),
      longestFrames_(std::max(shortestFrames_, frames(lengths.longest))),
      shortestPause_(frames(options.minPauseDuration)),
      quietSearch_(std::max<size_t>(1, frames(options.quietSearch))),
      speechAboveFloor_(options.speechAboveFloor),
      quietest_(options.quietest),
      emit_(std::move(emit)),
      blocks_(frameLength_) {}

void UtteranceSegmenter::add(const int16_t* samples, size_t count) {
  blocks_.add(samples, count, [this](const int16_t* frame) { addFrame(frame); });
}

void UtteranceSegmenter::finish() {
  const std::vector<int16_t> rest = blocks_.takeRest();
  current_.samples.insert(current_.samples.end(), rest.begin(), rest.end());
  if (!current_.samples.empty()) cut({frames_.size(), 0});
}

float UtteranceSegmenter::noiseFloor() const {
  float floor = blockMinimum_;
  for (float minimum : blockMinima_) floor = std::min(floor, minimum);
  return floor;
}

void UtteranceSegmenter::addFrame(const int16_t* frame) {
  double power = 0;
  for (size_t i = 0; i < frameLength_; ++i) power += static_cast<double>(frame[i]) * frame[i];
  const float energy = static_cast<float>(10.0 * std::log10(power / frameLength_ + 1.0));

  blockMinimum_ = std::min(blockMinimum_, energy);
  if (++blockFrames_ == kBlockFrames) {
    blockMinima_.push_back(blockMinimum_);
    if (blockMinima_.size() > kFloorBlocks) blockMinima_.pop_front();
    blockMinimum_ = 1e9f;
    blockFrames_ = 0;
  }
  const bool speech = energy > quietest_ && energy > noiseFloor() + speechAboveFloor_;

  current_.samples.insert(current_.samples.end(), frame, frame + frameLength_);
  frames_.push_back({energy, speech});
  speechFrames_ += speech;
  if (frames_.size() == longestFrames_) cut(bestCut());
}

// Where to end the utterance that has grown to its longest: in the middle
// of its longest pause past the shortest length (the latest of equals), or
// after its quietest frame of the last seconds, where nobody paused.
UtteranceSegmenter::Cut UtteranceSegmenter::bestCut() const {
  size_t bestStart = 0, bestLength = 0;
  for (size_t end = shortestFrames_, start; end < frames_.size(); end = start) {
    while (end < frames_.size() && frames_[end].speech) ++end;
    start = end;
    while (start < frames_.size() && !frames_[start].speech) ++start;
    if (start - end >= shortestPause_ && start - end >= bestLength) {
      bestStart = end, bestLength = start - end;
    }
  }
  if (bestLength > 0) return {bestStart + bestLength / 2, bestLength};
  const auto quietest = std::min_element(
      frames_.end() - static_cast<long>(std::min(quietSearch_, frames_.size())), frames_.end(),
      [](const Frame& a, const Frame& b) { return a.energy < b.energy; });
  return {static_cast<size_t>(quietest - frames_.begin()) + 1, 0};
}

// Emits the first `where.at` frames of the current utterance (all of it,
// with any part frame, when that is all there is); the rest starts the
// next, after the pause the cut is in.
void UtteranceSegmenter::cut(Cut where) {
  const size_t frames = where.at;
  const size_t keep = frames == frames_.size() ? current_.samples.size() : frames * frameLength_;
  Utterance next;
  next.pauseBefore = static_cast<double>(where.pause) / kFramesPerSecond;
  next.samples.assign(current_.samples.begin() + static_cast<long>(keep), current_.samples.end());
  current_.samples.resize(keep);
  std::vector<Frame> carried(frames_.begin() + static_cast<long>(frames), frames_.end());
  const size_t carriedSpeech = static_cast<size_t>(
      std::count_if(carried.begin(), carried.end(), [](const Frame& f) { return f.speech; }));

  current_.hasSpeech = speechFrames_ > carriedSpeech;
  current_.covers = current_.samples.size();
  current_.timeline.stretches = {{0, emitted_}};
  emitted_ += current_.covers;
  emit_(std::move(current_));
  current_ = std::move(next);
  frames_ = std::move(carried);
  speechFrames_ = carriedSpeech;
}

}  // namespace brevane::engine
