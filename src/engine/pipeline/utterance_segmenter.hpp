#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/pipeline/pause_options.hpp"
#include "engine/pipeline/sample_blocks.hpp"
#include "engine/pipeline/utterance.hpp"

namespace brevane::engine {

// How long the utterances may grow, in seconds: a recording no longer than
// `longest` stays whole; a longer one is cut where its speech pauses longest
// between `shortest` and `longest` seconds into what is left, or at its
// quietest moment when it does not pause there.
struct UtteranceLengths {
  double shortest;
  double longest;
};

// Cuts a stream of samples into utterances at pauses, told by the energy of
// 10 ms frames against the noise floor. Every sample lands in exactly one
// utterance, in order.
class UtteranceSegmenter : public Segmenter {
 public:
  UtteranceSegmenter(int sampleRate, UtteranceLengths lengths, Emit emit,
                     const PauseOptions& options = {});

  void add(const int16_t* samples, size_t count) override;
  void finish() override;

 private:
  // Where to cut, in frames, and the frames of the pause the cut is in.
  struct Cut {
    size_t at, pause;
  };
  void addFrame(const int16_t* frame);
  Cut bestCut() const;
  void cut(Cut where);
  float noiseFloor() const;

  const size_t frameLength_;
  const size_t shortestFrames_, longestFrames_;
  const size_t shortestPause_, quietSearch_;  // frames
  const float speechAboveFloor_, quietest_;   // dB
  Emit emit_;
  SampleBlocks blocks_;  // frames
  Utterance current_;
  struct Frame {
    float energy;  // dB
    bool speech;
  };
  std::vector<Frame> frames_;  // of `current_`
  size_t speechFrames_ = 0;
  size_t emitted_ = 0;  // samples in the utterances emitted
  // Noise floor: minima of recent half-second blocks.
  std::deque<float> blockMinima_;
  float blockMinimum_ = 1e9f;
  size_t blockFrames_ = 0;
};

}  // namespace brevane::engine
