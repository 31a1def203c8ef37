#pragma once

#include <optional>
#include <vector>

#include "engine/whisper/compute_threads.hpp"
#include "engine/whisper/text_decoder.hpp"
#include "engine/whisper/whisper_model.hpp"

namespace brevane::engine::whisper {

struct SearchOutcome {
  std::vector<int> tokens;            // text and timestamp tokens, without the end token
  double averageLogProbability = 0;   // per token, the end token included
  double noSpeechProbability = 0;     // the model's belief that nothing is said
};

// Beam search for the most likely text of the window `decoder` listens to,
// after `prompt`: `beams` hypotheses are kept, each extended by its likeliest
// tokens at every step, until as many have ended; the one with the best
// log probability per token wins. Task and language tokens and the model's
// suppressed symbols are ruled out. With `timestampBegin` (the id of the
// timestamp 0.00), the text comes in segments, each between the timestamps
// of its start and end, in order; without it no timestamps are written.
// `decoder` must hold `beams` sequences.
SearchOutcome searchTokens(const WhisperModel& model, TextDecoder& decoder,
                           const std::vector<int>& prompt, std::optional<int> timestampBegin,
                           size_t beams, ComputeThreads& threads);

}  // namespace brevane::engine::whisper
