#pragma once

#include <optional>
#include <vector>

#include "engine/whisper/compute_threads.hpp"
#include "engine/whisper/text_decoder.hpp"
#include "engine/whisper/whisper_model.hpp"

namespace brevane::engine::whisper {

struct SearchOutcome {
  std::vector<int> tokens;            // the text tokens, without the end token
  double averageLogProbability = 0;   // per token, the end token included
  double noSpeechProbability = 0;     // the model's belief that nothing is said
};

// Beam search for the most likely text of the window `decoder` listens to,
// after `prompt`: `beams` hypotheses are kept, each extended by its likeliest
// tokens at every step, until as many have ended; the one with the best
// log probability per token wins. Tokens that are never text (timestamps,
// task and language tokens, the model's suppressed symbols) are ruled out.
// `decoder` must hold `beams` sequences.
SearchOutcome searchTokens(const WhisperModel& model, TextDecoder& decoder,
                           const std::vector<int>& prompt, size_t beams, ComputeThreads& threads);

}  // namespace brevane::engine::whisper
