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

// How long the utterances may grow, in seconds: a recording no longer than
// `longest` stays whole; a longer one is cut where its speech pauses longest
// between `shortest` and `longest` seconds into what is left, or at its
// quietest moment when it does not pause there.
struct UtteranceLengths {
  double shortest;
  double longest;
};

// Cuts a stream of samples into utterances as the samples come. Every
// sample lands in exactly one utterance, in order.
class UtteranceSegmenter {
 public:
  using Emit = std::function<void(Utterance&&)>;

  UtteranceSegmenter(int sampleRate, UtteranceLengths lengths, Emit emit);

  void add(const int16_t* samples, size_t count);
  // Emits what is left.
  void finish();

 private:
  void addFrame(const int16_t* frame);
  size_t bestCut() const;
  void cut(size_t frames);
  float noiseFloor() const;

  const size_t frameLength_;
  const size_t shortestFrames_, longestFrames_;
  Emit emit_;
  std::vector<int16_t> pending_;  // samples short of a whole frame
  Utterance current_;
  struct Frame {
    float energy;  // dB
    bool speech;
  };
  std::vector<Frame> frames_;  // of `current_`
  size_t speechFrames_ = 0;
  // Noise floor: minima of recent half-second blocks.
  std::deque<float> blockMinima_;
  float blockMinimum_ = 1e9f;
  size_t blockFrames_ = 0;
};

}  // namespace brevane::engine
