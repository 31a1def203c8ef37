#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/pipeline/utterance.hpp"
#include "engine/whisper/transcription_options.hpp"
#include "engine/whisper/search/segments.hpp"
#include "engine/whisper/search/token_search.hpp"

namespace brevane::engine::whisper {

// What a reading is told came before the window's text: nothing, the
// model's initial prompt, or the text of the window before.
enum class Prompt { none, initial, textBefore };

// One reading of the audio listened to.
struct Attempt {
  SearchOutcome outcome;
  Reading reading;
  bool loops = false;  // it never ends, or it goes round (hasRunOfRepeats)
  bool repeats = false;  // some tokens come four times back to back, however few
  double compression = 1.0;  // how many times over its written text compresses
  bool echoesPrompt = false;  // it begins with the prompt it was read after
  bool astray = false;  // it goes round in circles, as the options judge it
  Prompt prompt = Prompt::none;  // what it was read after
  float temperature = 0;
};

// What the window policy asks of the network: to listen to a stretch of
// audio, then to search it for its text, as often as asked, each time at a
// temperature (0: a beam search for the likeliest text; above it, text
// drawn more freely).
class WindowReader {
 public:
  virtual ~WindowReader() = default;
  // `count` samples, with `before` and `after` samples of silence around
  // them: timestamps count from the silence's start.
  virtual void listen(const float* samples, size_t count, size_t before, size_t after) = 0;
  // Whether the window before this one left text to read it after; may
  // wait for that window to be read.
  virtual bool hasTextBefore() = 0;
  // `prompt`: what it is told came before, where there is any.
  // `giveUpLoops`, `beams` and `begun` (the tokens of a reading of the same
  // audio to go on from, or none): as SearchSettings has them.
  virtual Attempt search(float temperature, Prompt prompt, bool giveUpLoops, size_t beams,
                         const std::vector<int>& begun) = 0;
};

// How a window of up to 30 s is read: read whole at first; read again in
// parts where the text goes round in circles or stands for more speech
// than it says; read at rising temperatures where it goes round and
// cannot be split; speech the text passes over read on its own; and where
// the text stops before the window's end, its search gone on with, and
// read on from where it stops.
class WindowPolicy {
 public:
  // `timestampBegin`: the id of the timestamp 0.00.
  WindowPolicy(const TranscriptionOptions& options, int timestampBegin, WindowReader& reader);

  // The text of `utterance`, whose samples `audio` holds as floats, in
  // segments timed from its start.
  std::vector<Segment> readWindow(const Utterance& utterance, const std::vector<float>& audio);

 private:
  // Reads samples [begin, end), appending their segments to `text`.
  void readPart(size_t begin, size_t end, std::vector<Segment>& text);
  // Has the reader listen to [begin, end), with silence around where its
  // speech comes right at an end: the model misreads speech it hears from
  // its first instant, and takes it for no speech.
  void listen(size_t begin, size_t end);
  // A reading, its times counted from the start of the audio listened to
  // and never past its end; a probe's on one beam; one going on from the
  // tokens `begun`, where there are any.
  Attempt read(float temperature, Prompt prompt = Prompt::none, bool probe = false,
               const std::vector<int>& begun = {});
  // Listens to [begin, end) and reads it at temperature 0, after what
  // promptFor gives, or without it where the text is that prompt's echo.
  // A probe only tells how much text there is, so it reads on one beam.
  Attempt firstReading(size_t begin, size_t end, bool probe = false);
  // Whether a segment of the reading of [begin, ...) says too little for
  // the speech heard in it.
  bool isSparse(const Segment& segment, size_t begin) const;
  // How many times what the `whole` reading of [begin, end) said
  // [begin, middle) and [middle, end) say: a part with sparse text read
  // once, another counted as the whole said it.
  double partsSay(size_t begin, size_t middle, size_t end, const Reading& whole);
  // What [begin, end) is first read after: the text before, where the
  // options ask for it and there is some, or the initial prompt where it fits.
  Prompt promptFor(size_t begin, size_t end);
  Reading countedFromBegin(Reading reading) const;
  bool heardNothing(const Attempt& attempt, size_t begin, size_t end) const;
  // Where to read [begin, end) in two parts instead, if anywhere.
  std::optional<size_t> chooseSplit(size_t begin, size_t end, const Attempt& attempt) const;
  // The first reading, or one at a higher temperature where it goes round
  // in circles or is too unlikely; where all are, the likeliest of those
  // that do not go round (of all, if none), cut to its first round.
  Attempt readWithFallback(Attempt first);
  bool needsFallback(const Attempt& attempt) const;
  // Whether speech was heard in [begin + from, begin + to) (seconds), less
  // the timestamps' margin at both ends, that the text passed over.
  bool passedOver(size_t begin, size_t end, double from, double to) const;
  // Where to read on from when the text stops at sample `at`, from `floor` on.
  size_t readOnFrom(size_t at, size_t floor) const;
  // Replaces `attempt`, the reading of [begin, end), with its search gone
  // on from where it stopped, where the options ask for it; false where it
  // is not.
  bool goOn(size_t begin, size_t end, Attempt& attempt);

  const TranscriptionOptions options_;
  const int timestampBegin_;
  WindowReader& reader_;
  // The window being read.
  const Utterance* utterance_ = nullptr;
  const std::vector<float>* audio_ = nullptr;
  double silenceBefore_ = 0;  // seconds, in what the reader listens to
  double heard_ = 0;          // seconds of the window's audio it listens to
  std::pair<size_t, size_t> listening_{0, 0};  // the samples the reader listens to
};

}  // namespace brevane::engine::whisper
