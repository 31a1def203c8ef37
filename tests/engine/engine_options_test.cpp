// The engine's options: every language's defaults hold together, and a
// value that would break a reading is named before any audio is read.
#include "engine/engine_options.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace brevane::engine {
namespace {

// An empty string from validate() means the options are accepted. Comparing with it, rather than
// testing a flag, puts the complaint itself in the failure output, and EXPECT lets the remaining
// languages still be checked.
TEST(EngineOptionsTest, EveryLanguagesDefaultsAreValid) {
  for (const char* language : {"zh", "yue", "en", "ja", "de"}) {
    EXPECT_EQ(EngineOptions::forLanguage(language).validate(), "") << language;
  }
  // "Never" as the bench's parity settings say it.
  EngineOptions never;
  // No log probability is below minus infinity, so a "less than" test against it cannot succeed.
  // validate() has to let this infinity through while refusing NaN in the same field, so a plain
  // finiteness check there would fail this test.
  never.transcription.logProbThreshold = -std::numeric_limits<double>::infinity();
  never.transcription.shortestSplit = 1e9;
  never.transcription.sparsestText = 0;
  EXPECT_EQ(never.validate(), "");
}

TEST(EngineOptionsTest, AValueThatCannotBeReadWithIsNamed) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* field;
    // A plain function pointer holds only lambdas that capture nothing; nan and infinity can be
    // used inside them because they are constexpr and only their values are read.
    void (*set)(EngineOptions&);
  } cases[] = {
      {"threshold", [](EngineOptions& o) { o.voiceActivity.threshold = 0; }},
      {"negThreshold", [](EngineOptions& o) { o.voiceActivity.negThreshold = 0.6f; }},
      {"minSilenceDuration", [](EngineOptions& o) { o.voiceActivity.minSilenceDuration = -1; }},
      {"speechPad", [](EngineOptions& o) { o.voiceActivity.speechPad = infinity; }},
      {"minPauseDuration", [](EngineOptions& o) { o.pauses.minPauseDuration = nan; }},
      {"quietest", [](EngineOptions& o) { o.pauses.quietest = std::numeric_limits<float>::infinity(); }},
      {"beamSize", [](EngineOptions& o) { o.transcription.beamSize = 0; }},
      {"noSpeechThreshold", [](EngineOptions& o) { o.transcription.noSpeechThreshold = 1.5; }},
      {"logProbThreshold", [](EngineOptions& o) { o.transcription.logProbThreshold = nan; }},
      {"compressionRatioThreshold", [](EngineOptions& o) { o.transcription.compressionRatioThreshold = 0; }},
      {"temperatures", [](EngineOptions& o) { o.transcription.temperatures = {0.2f, 0.1f, 0.6f, 0.8f, 1.0f}; }},
      {"silenceAround", [](EngineOptions& o) { o.transcription.silenceAround = -0.5; }},
      {"longestPromptedWindow", [](EngineOptions& o) { o.transcription.longestPromptedWindow = infinity; }},
  };
  for (const auto& c : cases) {
    // Fresh defaults for each case leave one field wrong at a time, so a value set by an earlier
    // case cannot be the one named.
    EngineOptions options;
    c.set(options);
    // An accepted value fails here too, since no field name is found in an empty string. The
    // search is case-sensitive: "negThreshold" in a message does not satisfy the case for
    // "threshold".
    EXPECT_NE(options.validate().find(c.field), std::string::npos) << c.field << ": " << options.validate();
  }
}

}  // namespace
}  // namespace brevane::engine
