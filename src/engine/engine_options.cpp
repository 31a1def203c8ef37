#include "engine/engine_options.hpp"

namespace brevane::engine {

// Chinese is read in windows of the speech heard, with silence put around
// speech cut close. Elsewhere a recording of up to 30 s is read as it is,
// speech cut close too: on English talk, windows with the pauses left out
// have the model run sentences together or drop a word where they join,
// and the silence has it mishear a first or last word ("Do luck" for "To
// lock"): 71 word errors in 920 against 78, the two together (each alone
// gains a word or none). Outside Chinese a word takes a token or two and
// speech runs to about 3 tokens a second, which Chinese's sparsest text
// would take for sparse nearly everywhere (on 10 minutes of English, 23
// splits of 21 windows, none kept).
EngineOptions EngineOptions::forLanguage(const std::string& language) {
  EngineOptions options;
  if (language != "zh") options.transcription.initialPrompt = "";  // Mandarin's alone
  if (language != "zh" && language != "yue") {
    options.voiceActivity.wholeShortRecordings = true;
    options.transcription.silenceAround = 0;
    options.transcription.sparsestText = 2.0;
  }
  return options;
}

std::string EngineOptions::validate() const {
  for (const std::string& problem : {voiceActivity.validate(), pauses.validate(), transcription.validate()}) {
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace brevane::engine
