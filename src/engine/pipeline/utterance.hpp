#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace brevane::engine {

// Samples [begin, end) of an utterance.
struct SampleSpan {
  size_t begin;
  size_t end;
};

// A stretch of audio to decode as one utterance.
struct Utterance {
  std::vector<int16_t> samples;
  bool hasSpeech = false;  // false for a stretch of silence or steady noise
  // Where a voice activity detector heard speech in `samples`, in order;
  // empty when none listened.
  std::vector<SampleSpan> speech = {};
  // How many samples of the recording it stands for: its own, and those
  // left out before it as holding no speech.
  size_t covers = 0;
  // Seconds without speech between the speech of the utterance before it
  // and its own, where the segmenter measured them.
  std::optional<double> pauseBefore = std::nullopt;
  // Where in `samples` audio holding no speech was left out, between two
  // stretches of speech joined into one utterance.
  std::vector<size_t> leftOut = {};
};

// Seconds without speech around the stretch from `from` to `to` seconds
// into `utterance` (where one stretch of text ends and the next begins),
// looked for up to `margin` seconds either side: the longest silence the
// voice activity detector heard there, a long pause where audio was left
// out there, or with no detector, the stretch itself.
double pauseAround(const Utterance& utterance, double from, double to, double margin,
                   int sampleRate);

// Cuts a stream of samples into utterances as the samples come. Every
// sample is covered by exactly one utterance, in order.
class Segmenter {
 public:
  using Emit = std::function<void(Utterance&&)>;

  virtual ~Segmenter() = default;
  virtual void add(const int16_t* samples, size_t count) = 0;
  // Emits what is left.
  virtual void finish() = 0;
};

}  // namespace brevane::engine
