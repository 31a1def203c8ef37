#include "engine/whisper/search/token_search.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/compute/layers.hpp"
#include "engine/whisper/search/token_rules.hpp"

namespace brevane::engine::whisper {

using compute::logSoftmax;

namespace {

struct Hypothesis {
  std::vector<int> tokens;
  double logProbability = 0;
  bool ended = false;
  bool unwanted = false;  // as SearchSettings::unwanted found, once it did
};

struct Candidate {
  size_t source;  // the hypothesis it extends
  int token;
  double logProbability;
};

// The `count` likeliest tokens of a row, likeliest first.
std::vector<int> likeliest(const float* row, size_t size, size_t count) {
  std::vector<int> best;
  for (size_t i = 0; i < size; ++i) {
    if (best.size() == count && row[i] <= row[best.back()]) continue;
    if (best.size() == count) best.pop_back();
    auto at = std::upper_bound(best.begin(), best.end(), row[i],
                               [&](float value, int id) { return value > row[id]; });
    best.insert(at, static_cast<int>(i));
  }
  return best;
}

// Draws a token from a row of log probabilities, each as likely as
// e^(log probability / temperature) makes it.
class Sampler {
  static constexpr float kNegligible = 20;

 public:
  explicit Sampler(float temperature) : temperature_(temperature) {}

  int draw(const float* row, size_t size) {
    const float top = *std::max_element(row, row + size);
    // Tokens under e^-20 times as likely as the likeliest weigh nothing:
    // all of them together would weigh under 1e-3.
    const float floor = top - kNegligible * temperature_;
    weights_.resize(size);
    double total = 0;
    for (size_t i = 0; i < size; ++i) {
      weights_[i] = row[i] > floor ? std::exp((row[i] - top) / temperature_) : 0.0f;
      total += weights_[i];
    }
    // mt19937's numbers are the same everywhere; the standard distributions'
    // are not.
    const double target = static_cast<double>(generator_() >> 8) / 16777216.0 * total;
    double sum = 0;
    int last = 0;
    for (size_t i = 0; i < size; ++i) {
      if (weights_[i] == 0) continue;
      last = static_cast<int>(i);
      sum += weights_[i];
      if (sum > target) break;
    }
    return last;
  }

 private:
  float temperature_;
  std::mt19937 generator_;  // default seed
  std::vector<float> weights_;
};

// Per token after the `given` ones it began with.
double score(const Hypothesis& hypothesis, size_t given) {
  return hypothesis.logProbability /
         static_cast<double>(std::max<size_t>(1, hypothesis.tokens.size() - given));
}

// Reads `prompt` from the start, leaving in `logits` the scores of the
// token after it; returns the model's belief that nothing is said (the
// chance of the no-speech mark right after the start token, which a
// initial prompt may precede).
double readPrompt(const WhisperModel& model, TokenScorer& decoder, const std::vector<int>& prompt,
                  compute::ComputeThreads& threads, std::vector<float>& logits) {
  const size_t vocabulary = model.vocabulary.size();
  decoder.restart();  // the same audio may be read more than once
  // Scored: what follows the start token (a language, or the mark of no
  // speech), and what follows the prompt.
  const auto start = model.vocabulary.find("<|startoftranscript|>");
  const auto at = start ? std::find(prompt.begin(), prompt.end(), *start) : prompt.end();
  const size_t afterStart = at == prompt.end() ? 0 : static_cast<size_t>(at - prompt.begin());
  std::vector<TokenScorer::Token> feed;
  for (size_t i = 0; i < prompt.size(); ++i) {
    feed.push_back({prompt[i], 0, i == afterStart || i + 1 == prompt.size()});
  }
  decoder.feed(feed, threads, logits);
  double noSpeechProbability = 0;
  auto noSpeech = model.vocabulary.find("<|nospeech|>");
  if (!noSpeech) noSpeech = model.vocabulary.find("<|nocaptions|>");
  if (noSpeech) {
    std::vector<float> row(logits.begin(), logits.begin() + static_cast<long>(vocabulary));
    logSoftmax(row.data(), vocabulary);
    noSpeechProbability = std::exp(row[static_cast<size_t>(*noSpeech)]);
  }
  logits.erase(logits.begin(), logits.end() - static_cast<long>(vocabulary));
  return noSpeechProbability;
}

// Where each live hypothesis may go next, with the scores of the whole
// text so far: its `beams` + 1 likeliest tokens, all of them likeliest
// first; or, with a sampler, one drawn token each, in hypothesis order.
// Rules out in `logits` what the rules forbid.
std::vector<Candidate> nextCandidates(const std::vector<Hypothesis>& live,
                                      std::vector<float>& logits, size_t vocabulary,
                                      const TokenRules& rules, size_t beams, Sampler* sampler,
                                      compute::ComputeThreads& threads) {
  std::vector<Candidate> candidates;
  if (sampler) {
    // Drawn in hypothesis order, from one generator.
    for (size_t h = 0; h < live.size(); ++h) {
      float* row = &logits[h * vocabulary];
      rules.apply(row, live[h].tokens);
      const int token = sampler->draw(row, vocabulary);
      candidates.push_back({h, token, live[h].logProbability + row[token]});
    }
    return candidates;
  }
  // Each row is read whole a few times over: the hypotheses go to the
  // threads, and their candidates come back in hypothesis order.
  std::vector<std::vector<int>> best(live.size());
  threads.run(live.size(), [&](size_t first, size_t end) {
    for (size_t h = first; h < end; ++h) {
      float* row = &logits[h * vocabulary];
      rules.apply(row, live[h].tokens);
      best[h] = likeliest(row, vocabulary, beams + 1);
    }
  });
  for (size_t h = 0; h < live.size(); ++h) {
    for (int token : best[h]) {
      candidates.push_back({h, token, live[h].logProbability + logits[h * vocabulary + token]});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     return a.logProbability > b.logProbability;
                   });
  return candidates;
}

// The next live hypotheses, up to `beams`, from `candidates` in order: an
// end among the first `beams` candidates (drawn ones: any) joins
// `finished`, one further down is passed over; each other candidate goes
// on, its token in `feed` and the hypothesis it extends in `sources`.
std::vector<Hypothesis> extend(const std::vector<Hypothesis>& live,
                               const std::vector<Candidate>& candidates, int endOfText,
                               size_t beams, std::vector<Hypothesis>& finished,
                               std::vector<TokenScorer::Token>& feed,
                               std::vector<size_t>& sources) {
  std::vector<Hypothesis> next;
  feed.clear();
  sources.clear();
  for (size_t rank = 0; rank < candidates.size(); ++rank) {
    const Candidate& candidate = candidates[rank];
    if (candidate.logProbability == kRuledOut) break;
    if (candidate.token == endOfText) {
      if (rank < beams) {
        const Hypothesis& ending = live[candidate.source];
        finished.push_back({ending.tokens, candidate.logProbability, true, ending.unwanted});
      }
      continue;
    }
    Hypothesis extended{live[candidate.source].tokens, candidate.logProbability, false,
                        live[candidate.source].unwanted};
    extended.tokens.push_back(candidate.token);
    feed.push_back({candidate.token, next.size()});
    sources.push_back(candidate.source);
    next.push_back(std::move(extended));
    if (next.size() == beams) break;
  }
  return next;
}

// Takes the hypotheses of `live` that go round in circles out into
// `looping`, with their tokens to feed and their sources. Text that loops
// only loops on until the budget runs out: drawn hypotheses, each going
// its own way, are given up one by one as they loop; beams, which share
// their way, once all of them loop.
void takeOutLoops(bool drawn, std::vector<Hypothesis>& live, std::vector<TokenScorer::Token>& feed,
                  std::vector<size_t>& sources, std::vector<Hypothesis>& looping) {
  if (!drawn) {
    if (std::all_of(live.begin(), live.end(),
                    [](const Hypothesis& h) { return hasRunOfRepeats(h.tokens); })) {
      looping = std::move(live);
      live.clear();
    }
    return;
  }
  size_t kept = 0;
  for (size_t h = 0; h < live.size(); ++h) {
    if (hasRunOfRepeats(live[h].tokens)) {
      looping.push_back(std::move(live[h]));
      continue;
    }
    if (kept < h) {
      live[kept] = std::move(live[h]);
      feed[kept] = {feed[h].id, kept};
      sources[kept] = sources[h];
    }
    ++kept;
  }
  live.resize(kept), feed.resize(kept), sources.resize(kept);
}

// Whether no hypothesis, live, ended or gone round in circles, has text
// anybody wants; the live ones are tested where no test has told so yet.
bool noneWanted(const SearchSettings& settings, std::vector<Hypothesis>& live,
                const std::vector<Hypothesis>& finished, const std::vector<Hypothesis>& looping) {
  if (!settings.unwanted) return false;
  const auto unwanted = [](const Hypothesis& h) { return h.unwanted; };
  if (!std::all_of(finished.begin(), finished.end(), unwanted) ||
      !std::all_of(looping.begin(), looping.end(), unwanted)) {
    return false;
  }
  return std::all_of(live.begin(), live.end(), [&](Hypothesis& h) {
    h.unwanted = h.unwanted || settings.unwanted(h.tokens);
    return h.unwanted;
  });
}

// The winner among the finished hypotheses and, where fewer than `beams`
// have finished, the likeliest of those still going; those that went round
// in circles only where no other is left.
void chooseBest(std::vector<Hypothesis> live, std::vector<Hypothesis> finished,
                std::vector<Hypothesis> looping, size_t beams, size_t given,
                SearchOutcome& outcome) {
  if (finished.empty() && live.empty()) live = std::move(looping);
  std::sort(live.begin(), live.end(), [](const Hypothesis& a, const Hypothesis& b) {
    return a.logProbability > b.logProbability;
  });
  for (Hypothesis& hypothesis : live) {
    if (finished.size() >= beams) break;
    finished.push_back(std::move(hypothesis));
  }
  if (finished.empty()) return;
  const Hypothesis& best = *std::max_element(
      finished.begin(), finished.end(),
      [given](const Hypothesis& a, const Hypothesis& b) { return score(a, given) < score(b, given); });
  outcome.tokens = best.tokens;
  outcome.endless = !best.ended;
  outcome.averageLogProbability =
      best.logProbability / static_cast<double>(best.tokens.size() - given + 1);
}

}  // namespace

size_t beforeRepeats(const std::vector<int>& tokens, size_t shortest) {
  constexpr size_t kRepeats = 4;
  size_t kept = tokens.size();
  for (size_t unit = 1; unit * kRepeats <= tokens.size(); ++unit) {
    size_t same = 0;  // tokens equal to the one a unit before
    for (size_t i = unit; i < tokens.size(); ++i) {
      same = tokens[i] == tokens[i - unit] ? same + 1 : 0;
      if (same >= (kRepeats - 1) * unit && same + unit >= shortest) {
        kept = std::min(kept, i + 1 - same);  // the unit's first time, and no more
        break;
      }
    }
  }
  return kept;
}

bool hasRunOfRepeats(const std::vector<int>& tokens, size_t shortest) {
  return beforeRepeats(tokens, shortest) < tokens.size();
}

SearchOutcome searchTokens(const WhisperModel& model, TokenScorer& decoder,
                           const std::vector<int>& prompt, std::optional<int> timestampBegin,
                           const SearchSettings& settings, compute::ComputeThreads& threads) {
  const TokenRules rules(*model.vocabulary.find("<|endoftext|>"), timestampBegin,
                         model.vocabulary.size(), model.suppressed, model.suppressedAtBegin);
  const size_t beams = settings.beams;
  std::optional<Sampler> sampler;
  if (settings.temperature > 0) sampler.emplace(settings.temperature);
  const size_t vocabulary = model.vocabulary.size();
  const std::vector<int>& begun = settings.begun;
  std::vector<int> context = prompt;
  context.insert(context.end(), begun.begin(), begun.end());
  const size_t maxTokens = std::min(model.textContext / 2,
                                    model.textContext - std::min(model.textContext, context.size()));

  SearchOutcome outcome;
  std::vector<float> logits;
  outcome.noSpeechProbability = readPrompt(model, decoder, context, threads, logits);
  if (!begun.empty()) logits[static_cast<size_t>(rules.endOfText())] = kRuledOut;

  // A beam search starts from one hypothesis; drawn ones go their own ways.
  std::vector<Hypothesis> live(sampler ? beams : 1, Hypothesis{begun}), finished, looping;
  if (sampler) {
    decoder.reorder(std::vector<size_t>(beams, 0));
    logits.resize(beams * vocabulary);
    for (size_t h = 1; h < beams; ++h) {
      std::copy_n(logits.begin(), vocabulary, logits.begin() + static_cast<long>(h * vocabulary));
    }
  }
  std::vector<TokenScorer::Token> feed;
  std::vector<size_t> sources;
  for (size_t step = 0; step < maxTokens && !live.empty(); ++step) {
    const std::vector<Candidate> candidates =
        nextCandidates(live, logits, vocabulary, rules, beams, sampler ? &*sampler : nullptr,
                       threads);
    live = extend(live, candidates, rules.endOfText(), beams, finished, feed, sources);
    if (settings.giveUpLoops) takeOutLoops(sampler.has_value(), live, feed, sources, looping);
    if (finished.size() >= beams || live.empty()) break;
    if (noneWanted(settings, live, finished, looping)) break;
    decoder.reorder(sources);
    decoder.feed(feed, threads, logits);
  }
  chooseBest(std::move(live), std::move(finished), std::move(looping), beams, begun.size(),
             outcome);
  return outcome;
}

}  // namespace brevane::engine::whisper
