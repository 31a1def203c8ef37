#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace brevane::engine {

// Samples [begin, end) of an utterance.
struct SampleSpan {
  size_t begin;
  size_t end;
};

// Where an utterance's samples stand in the recording and where speech was
// heard in them: what tells how long a pause lasted, in the utterance or
// before it, however much audio the segmenter left out.
struct Timeline {
  // A stretch of the recording taken into the utterance whole: where it
  // starts in the utterance's samples and in the recording's.
  struct Stretch {
    size_t at;
    size_t recording;
  };

  // Where a voice activity detector heard speech, in the utterance's
  // samples, in order; empty when none listened.
  std::vector<SampleSpan> speech = {};
  // In order, the first at 0, audio left out before each of the others;
  // none stands for the recording's samples from its start.
  std::vector<Stretch> stretches = {};

  // The recording's sample of the utterance's sample `at`.
  size_t inRecording(size_t at) const;
  // Where in the recording the speech heard starts and where it ends, if
  // any was heard.
  std::optional<size_t> speechStart() const;
  std::optional<size_t> speechEnd() const;

  // Seconds without speech around the stretch from `from` to `to` seconds
  // into an utterance of `length` samples (where one stretch of text ends
  // and the next begins), looked for up to `margin` seconds either side:
  // the longest silence the voice activity detector heard there, in the
  // recording's time, so that audio left out counts in full; with no
  // detector, the stretch itself.
  double pauseAround(double from, double to, double margin, size_t length, int sampleRate) const;
};

}  // namespace brevane::engine
