#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "engine/pipeline/sample_blocks.hpp"
#include "engine/pipeline/speech_detector.hpp"
#include "engine/pipeline/utterance.hpp"
#include "engine/pipeline/voice_activity_options.hpp"

namespace brevane::engine {

// Cuts a stream of 16 kHz samples into windows of the speech a detector
// hears in it, leaving out what it hears no speech in. Speech starts where a
// chunk is likely speech and goes on until the chance has stayed low for
// a while; each stretch of speech keeps some audio on either side, and
// stretches are joined into windows of up to `longest` seconds. A stretch
// longer than that is cut where the speech pauses longest in the window's
// last third, the next window starting a margin before the speech after
// the pause (VoiceActivityOptions has how likely, how long). Each window
// holds its timeline (where its audio stands in the recording, and where
// speech was heard in it) and the pause before its speech. With wholeShortRecordings, a stream no
// longer than `longest` where speech is heard is one window, nothing left
// out.
class VoiceActivitySegmenter : public Segmenter {
 public:
  VoiceActivitySegmenter(std::unique_ptr<SpeechDetector> detector, double longest, Emit emit,
                         const VoiceActivityOptions& options = {});

  void add(const int16_t* samples, size_t count) override;
  void finish() override;

  // Whether any speech was heard so far. When none was by the end,
  // nothing has been emitted.
  bool heardSpeech() const { return heard_; }

 private:
  struct Chunk {
    float chance;
    bool speech;  // heard as speech: from a likely chunk until an unlikely one
  };

  void addChunk(const int16_t* samples, size_t count);
  void endStretch(size_t end);
  void makeRoom();
  size_t quietestCut() const;
  void append(size_t begin, size_t end);
  void emitWindow();
  void emitWhole();
  void dropBefore(size_t position);
  // Whether the stream may yet be one window whole.
  bool mayBeWhole() const { return whole_ && position_ <= longest_; }

  std::unique_ptr<SpeechDetector> detector_;
  const size_t longest_;  // samples
  Emit emit_;
  const bool whole_;
  const float likely_, unlikely_;
  // In samples: a pause that ends a stretch, the shortest stretch of
  // speech, the audio each side of one, and the margin before a cut's next.
  const size_t longestPause_, shortestSpeech_, padding_, cutMargin_;
  SampleBlocks blocks_{SpeechDetector::kChunk};
  // The samples from bufferStart_ (a chunk boundary) to position_, with
  // what the detector made of each chunk of them.
  std::deque<int16_t> buffer_;
  std::deque<Chunk> chunks_;
  size_t bufferStart_ = 0, position_ = 0;
  bool inSpeech_ = false;  // the last chunk was heard as speech
  bool speaking_ = false;  // in a stretch of speech
  size_t speechStart_ = 0;              // where the stretch's speech starts
  size_t stretchStart_ = 0;             // and its audio, padding included
  std::optional<size_t> silenceStart_;  // within a stretch, where the speech stopped
  size_t taken_ = 0;     // where the audio already in windows ends
  size_t reported_ = 0;  // where what emitted utterances cover ends
  Utterance window_;
  std::optional<size_t> lastSpeechEnd_;  // where the speech of the windows before ended
  bool heard_ = false;
};

}  // namespace brevane::engine
