#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace brevane::engine {

// A stretch of audio to decode as one utterance.
struct Utterance {
  std::vector<int16_t> samples;
  bool hasSpeech = false;  // false for a stretch of silence or steady noise
};

// Cuts a stream of samples into utterances at pauses, as the samples come:
// a cut falls inside a pause once the utterance is long enough, at any
// pause that is long, and at the quietest moment of its last seconds when
// an utterance runs on without a pause. Every sample lands in exactly one
// utterance, in order.
class UtteranceSegmenter {
 public:
  using Emit = std::function<void(Utterance&&)>;

  UtteranceSegmenter(int sampleRate, Emit emit);

  void add(const int16_t* samples, size_t count);
  // Emits what is left.
  void finish();

 private:
  void addFrame(const int16_t* frame);
  void cut(size_t frames);
  float noiseFloor() const;

  const size_t frameLength_;
  Emit emit_;
  std::vector<int16_t> pending_;  // samples short of a whole frame
  Utterance current_;
  struct Frame {
    float energy;  // dB
    bool speech;
  };
  std::vector<Frame> frames_;  // of `current_`
  size_t speechFrames_ = 0;
  size_t pauseFrames_ = 0;
  // Noise floor: minima of recent half-second blocks.
  std::deque<float> blockMinima_;
  float blockMinimum_ = 1e9f;
  size_t blockFrames_ = 0;
};

}  // namespace brevane::engine
