#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "engine/compute/compute_threads.hpp"
#include "engine/whisper/network/token_scorer.hpp"
#include "engine/whisper/network/whisper_model.hpp"

namespace brevane::engine::whisper {

struct SearchOutcome {
  std::vector<int> tokens;            // text and timestamp tokens, without the end token
  double averageLogProbability = 0;   // per token, the end token included
  double noSpeechProbability = 0;     // the model's belief that nothing is said
  // The text never came to an end: the token budget ran out, or every
  // hypothesis went round in circles.
  bool endless = false;
};

// Tokens that come four times at least back to back go round in circles
// where they come to this many in all: a word said over a few times is
// speech ("对对对对", "words, words, words, words").
constexpr size_t kShortestLoop = 12;

// Whether some tokens come over and over (four times at least, `shortest`
// tokens in all), back to back, at the end or anywhere in `tokens`: a loop
// the model does not come out of.
bool hasRunOfRepeats(const std::vector<int>& tokens, size_t shortest = kShortestLoop);

// How many of `tokens` come before they go round in circles: up to the
// first time of the first tokens, however many, that come back over and
// over (as hasRunOfRepeats has it); all of them when none do.
size_t beforeRepeats(const std::vector<int>& tokens, size_t shortest = kShortestLoop);

// How a search goes.
struct SearchSettings {
  size_t beams = 5;
  // 0: a beam search; above it, text drawn at this temperature.
  float temperature = 0;
  // Hypotheses that go round in circles are given up before the token
  // budget runs out: drawn ones as they loop, beams once all of them do.
  bool giveUpLoops = true;
  // Whether text is not wanted, from a hypothesis's tokens so far; it must
  // hold for all text that goes on from text it holds for. Once it holds for
  // every hypothesis it holds for the text the search would end with, so
  // the search stops there, with the likeliest of them. Empty: all text is
  // wanted.
  std::function<bool(const std::vector<int>& tokens)> unwanted;
  // Text and timestamps the text begins with, written by an earlier search
  // of the same audio: the search goes on after them, and not to the end
  // at once. Each hypothesis's tokens and its outcome's begin with them;
  // log probabilities are those of what comes after them.
  std::vector<int> begun;
};

// Beam search for the most likely text of the window `decoder` listens to,
// after `prompt`: `beams` hypotheses are kept, each extended by its likeliest
// tokens at every step; a hypothesis ends where the end is among the
// `beams` likeliest extensions of them all, and the search stops once
// `beams` have ended; the one with the best log probability per token wins.
// Task and language tokens and the model's suppressed symbols are ruled
// out. With `timestampBegin` (the id of the timestamp 0.00), the text comes
// in segments, each between the timestamps of its start and end, in order;
// without it no timestamps are written. With a temperature above 0, the
// `beams` hypotheses are drawn instead: each token at random, as likely as
// the model's scores divided by the temperature make it, from a generator
// that starts from the same seed on every call, so the same window always
// reads the same. `decoder` must hold `beams` sequences; whatever they held
// before is dropped.
SearchOutcome searchTokens(const WhisperModel& model, TokenScorer& decoder,
                           const std::vector<int>& prompt, std::optional<int> timestampBegin,
                           const SearchSettings& settings, compute::ComputeThreads& threads);

}  // namespace brevane::engine::whisper
