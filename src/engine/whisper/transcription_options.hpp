#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <string>

namespace brevane::engine::whisper {

// How the window policy reads a window with Whisper, and the search's beam:
// the defaults for Chinese (EngineOptions has every language's). Times are
// in seconds; a very long time, or an infinite threshold, stands for never.
struct TranscriptionOptions {
  size_t beamSize = 5;
  // Text that goes round in circles (it never ends, or a few tokens come
  // over and over) is caught as it is written: the search gives it up,
  // the window is read again, and where every reading goes round, the text
  // is cut at its first round. Without, only text that compresses too well
  // (compressionRatioThreshold) is read again, and kept whole if every
  // reading is.
  bool catchLoops = true;
  // A window is taken for no speech when the model says so with this
  // confidence and its best text is unlikely. On speech the model's belief
  // in no speech stays below 0.06; on bursts of noise it makes up text with
  // a belief around 0.6, on either side of it.
  double noSpeechThreshold = 0.5;
  double noSpeechLogProbThreshold = -1.0;  // average log probability per token
  // A reading less likely than this (average log probability per token) is
  // read again at the next temperature, unless the model believes there is
  // no speech; -infinity: never.
  double logProbThreshold = -std::numeric_limits<double>::infinity();
  // Never where the voice activity detector heard this much speech in it
  // (seconds): the model doubts a short command, or speech cut close, as
  // it doubts noise, and its best reading of speech beats none.
  double speechHeard = 0.5;
  // What is left of a window after the model stopped is read again, unless
  // it is this short or the model did not get this far.
  double shortestRest = 1.0;  // seconds
  // Text that compresses better than this repeats itself: the model has
  // lost its way, and reads halves of the audio again, down to this length.
  double compressionRatioThreshold = 2.4;
  // Where the detector heard next to no speech and the model doubts there
  // is any, text that compresses this well is made up too: on beeps the
  // model says a sentence over and over, surer of it each time.
  double noSpeechCompressionRatioThreshold = 2.0;
  double shortestSplit = 10;  // seconds
  // Where a voice activity detector says where speech was heard, speech the
  // model wrote nothing for is read again: this much of it (seconds) past
  // the end of the text or between its segments, not counting this margin
  // at the segments' ends, whose timestamps are rough.
  double unreadSpeech = 1.0;
  double timestampMargin = 0.3;
  // A segment whose text is this short for the speech heard in it (tokens
  // per second) may stand for more speech than it says (the model writes
  // a sentence said twice over once): its window is read again in parts,
  // split at a pause at least sparsePause long that the segment reaches
  // across, down to this length, and the parts' text is kept where it is
  // this many times as long. Slow speech in Chinese comes down to 2.5
  // tokens a second, and its parts say no more than the whole; its pauses
  // within a breath, shorter than half a second, never part sayings.
  // 0: never.
  double sparsestText = 3.5;
  double sparsePause = 0.5;          // seconds
  double shortestSparseSplit = 2.0;  // seconds
  double moreInParts = 1.5;
  // Reading on from where the text stops starts up to this much earlier,
  // where the speech that follows was heard to start: the model's
  // timestamps run late, and a window that starts right on a word is apt to
  // mishear it.
  double readOnMargin = 0.4;  // seconds
  // Where the model stops before the window's end and speech was heard
  // after, its search goes on from there in the audio listened to, the end
  // ruled out until it writes more: it leaves a last sentence for a next
  // window, and listening to it again on its own takes as long as the
  // window. Without, or where the search stops again, what is left is read
  // on its own.
  bool goOnWhereStopped = true;
  // A window too short to split is read again at these temperatures in
  // turn, each drawing its text more freely, until the text stops going
  // round (and is likely enough).
  std::array<float, 5> temperatures = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  // Where speech was heard this close to the start or the end of the audio
  // read, silence is put there to make up this much (seconds): the model
  // takes Chinese speech from the very first instant for no speech, or
  // misreads it.
  double silenceAround = 0.5;
  // Text given to the model as if said before the window's, a space before
  // it as Whisper was trained, where the vocabulary can spell it; "" for
  // none. Told "What follows are sentences in Mandarin. There are English
  // words in them." in simplified characters with full stops, the model
  // misreads fewer characters, writes simplified characters and
  // punctuation, and writes English words said in Mandarin speech in
  // letters, not in characters that sound like them (on read, telephone,
  // noisy, reverberant, fast, tightly cut speech and talk, 747 errors in
  // 4,097 characters against 795 told the first sentence alone, 34 of
  // them in the two recordings that mix in English words). A comma in it has the model
  // write odd marks ("﹑"): the full-width comma takes three byte tokens.
  std::string initialPrompt = "以下是普通话的句子。其中有English单词。";
  // The initial prompt goes with the first reading, at temperature 0, of windows up
  // to this long (seconds) in which speech was heard: it helps the model
  // read a sentence or two, but over several it has the model write one
  // sentence over the next, and over noise, or drawing text at a
  // temperature, the model writes the initial prompt itself back out.
  double longestPromptedWindow = 10;
  // The first reading, at temperature 0, of each part of a window that
  // goes on from the speech of the window before, within this pause
  // (seconds), goes after the text of that window, where there is any, in
  // place of the initial prompt: the model then writes on in its way
  // ("dial 1234" again, not "dial 1, 2, 3, 4"). A reading that says 24
  // bytes of that text back in a row is read again without it. On the ten
  // Mandarin kinds and the seven English ones, each kind's recordings back
  // to back as one: 724 character and 116 word errors, against 743 and 126
  // without; with no limit to the pause, 701 and 115, but text the model
  // misheard after a long pause carries over (on synthetic speech 136
  // character errors against 116), and a window after a pause waits for
  // the one before instead of being read beside it.
  bool conditionOnPreviousText = true;
  double longestPauseBefore = 1.5;

  // What is wrong with these options, or "" where nothing is.
  std::string validate() const;
};

}  // namespace brevane::engine::whisper
