#include "engine/whisper/window_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

namespace brevane::engine::whisper {
namespace {

constexpr size_t kRate = 16000;
constexpr int kTimestampBegin = 1000;

// The timestamp token of `seconds` into a window.
int at(double seconds) { return kTimestampBegin + static_cast<int>(std::lround(seconds / 0.02)); }

size_t samples(double seconds) { return static_cast<size_t>(seconds * kRate); }

struct Scripted {
  std::vector<int> tokens;
  double noSpeech = 0.01;
  double averageLogProbability = -0.2;
  bool loops = false;
  double compression = 1.0;
  bool afterPrompt = false;  // the reading after a prompt, not the one without
  bool echoesPrompt = false;
  bool repeats = false;
  bool goesOn = false;  // a search gone on with from a reading's tokens
};

// Readings from a script keyed by the stretch listened to (its first and
// last sample), the temperature, whether a prompt goes with it (a reading
// with it takes one without it where the script has none), and whether it
// goes on from a reading's tokens; what is not in the script reads as no
// speech, and a search gone on with stops where it was. It notes every
// call, as "listen 1.00-3.00", "read 0.2" or "read 0 going on".
class ScriptedReader : public WindowReader {
 public:
  using Script = std::map<std::tuple<std::pair<size_t, size_t>, float, bool, bool>, Scripted>;
  ScriptedReader(Script script, const float* base) : script_(std::move(script)), base_(base) {}

  void listen(const float* samples, size_t count, size_t before, size_t after) override {
    heard_ = {static_cast<size_t>(samples - base_), static_cast<size_t>(samples - base_) + count};
    std::ostringstream call;
    call.precision(2);
    call << std::fixed << "listen " << static_cast<double>(heard_.first) / kRate << '-'
         << static_cast<double>(heard_.second) / kRate;
    if (before + after > 0) {
      call << " with silence " << static_cast<double>(before) / kRate << '+'
           << static_cast<double>(after) / kRate;
    }
    calls.push_back(call.str());
  }

  bool hasTextBefore() override {
    askedForTextBefore = true;
    return textBefore;
  }

  Attempt search(float temperature, Prompt prompt, bool, size_t beams,
                 const std::vector<int>& begun) override {
    prompted.push_back(prompt);
    const bool withPrompt = prompt != Prompt::none, goesOn = !begun.empty();
    std::ostringstream call;
    call << "read " << temperature;
    if (beams == 1) call << " on one beam";
    if (goesOn) call << " going on";
    calls.push_back(call.str());
    Attempt attempt;
    auto found = script_.find({heard_, temperature, withPrompt, goesOn});
    if (found == script_.end()) found = script_.find({heard_, temperature, false, goesOn});
    const Scripted scripted = found != script_.end() ? found->second
                              : goesOn                ? Scripted{begun}
                                                      : Scripted{{}, 0.9, -3.0};
    // A search gone on with writes on after the tokens it began with.
    if (goesOn) {
      EXPECT_TRUE(scripted.tokens.size() >= begun.size() &&
                  std::equal(begun.begin(), begun.end(), scripted.tokens.begin()));
    }
    attempt.echoesPrompt = scripted.echoesPrompt;
    attempt.outcome.tokens = scripted.tokens;
    attempt.outcome.noSpeechProbability = scripted.noSpeech;
    attempt.outcome.averageLogProbability = scripted.averageLogProbability;
    attempt.loops = scripted.loops;
    attempt.repeats = scripted.repeats;
    attempt.compression = scripted.compression;
    attempt.reading = readSegments(scripted.tokens, kTimestampBegin);
    return attempt;
  }

  std::vector<std::string> calls;
  std::vector<Prompt> prompted;  // of each search
  bool textBefore = false;  // whether the window before left text
  bool askedForTextBefore = false;

 private:
  Script script_;
  const float* base_;
  std::pair<size_t, size_t> heard_;
};

constexpr Prompt kNone = Prompt::none, kInitial = Prompt::initial, kBefore = Prompt::textBefore;

// Seconds of the window, and temperature, to what is read there.
using ScriptLines = std::vector<std::tuple<double, double, float, Scripted>>;

ScriptedReader::Script scriptOf(const ScriptLines& lines) {
  ScriptedReader::Script script;
  for (const auto& [from, to, temperature, scripted] : lines) {
    script[{{samples(from), samples(to)}, temperature, scripted.afterPrompt, scripted.goesOn}] =
        scripted;
  }
  return script;
}

struct Case {
  const char* what;
  double seconds;                  // of the window
  std::vector<SampleSpan> speech;  // heard by the voice activity detector
  ScriptLines script;
  std::vector<int> text;
  std::vector<std::string> calls;
  // Below it, text the model spoke of speech in is read again hotter.
  double logProbThreshold = -std::numeric_limits<double>::infinity();
};

SampleSpan heard(double from, double to) { return {samples(from), samples(to)}; }

// Text of `word` said five times a second, from `from` to `to` seconds:
// as dense as speech is written.
std::vector<int> words(int word, double from, double to) {
  return std::vector<int>(static_cast<size_t>(std::lround(5 * (to - from))), word);
}

// Such text as a segment between its timestamps.
std::vector<int> segment(int word, double from, double to) {
  std::vector<int> tokens = words(word, from, to);
  tokens.insert(tokens.begin(), at(from));
  tokens.push_back(at(to));
  return tokens;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A loop: 5, 6 over and over after 4.
const std::vector<int> kLoop = {at(0), 4, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6};

TEST(WindowPolicyTest, ScriptedWindowsReadAsThePolicySays) {
  const Case cases[] = {
      {"the likeliest text, read once",
       5, {heard(0.3, 4.5)},
       {{0, 5, 0.0f, {segment(1, 0.3, 4.4)}}},
       words(1, 0.3, 4.4),
       {"listen 0.00-5.00", "read 0"}},
      {"no speech: the model says so and its text is unlikely",
       5, {},
       {{0, 5, 0.0f, {{at(0), 1, at(1)}, 0.8, -1.5}}},
       {},
       {"listen 0.00-5.00", "read 0"}},
      {"no speech: the model says so and its likely text says the same over and over",
       5, {heard(0.5, 0.9)},
       {{0, 5, 0.0f, {segment(1, 0.5, 4.5), 0.8, -0.5, false, 2.2}}},
       {},
       {"listen 0.00-5.00", "read 0"}},
      {"no speech: the model says so and its likely text says a word four times over",
       5, {},
       {{0, 5, 0.0f, {{at(0), 1, 1, 1, 1, at(1)}, 0.8, -0.5, false, 1.0, false, false, true}}},
       {},
       {"listen 0.00-5.00", "read 0"}},
      {"where the detector heard speech, such text stands",
       5, {heard(0.5, 4.5)},
       {{0, 5, 0.0f, {segment(1, 0.5, 4.5), 0.8, -0.5, false, 2.2}}},
       words(1, 0.5, 4.5),
       {"listen 0.00-5.00", "read 0"}},
      {"where the detector heard speech, a doubted reading stands",
       5, {heard(0.5, 1.3)},
       {{0, 5, 0.0f, {segment(1, 0.5, 1.3), 0.8, -1.5}}},
       words(1, 0.5, 1.3),
       {"listen 0.00-5.00", "read 0"}},
      {"but not where it heard too little of it",
       5, {heard(0.5, 0.9)},
       {{0, 5, 0.0f, {segment(1, 0.5, 0.9), 0.8, -1.5}}},
       {},
       {"listen 0.00-5.00", "read 0"}},
      {"text that goes round is read at rising temperatures until it does not",
       5, {},
       {{0, 5, 0.0f, {kLoop, 0.01, -0.3, true}},
        {0, 5, 0.2f, {kLoop, 0.01, -0.4, true}},
        {0, 5, 0.4f, {{at(0), 7, 8, at(4.0)}, 0.01, -0.9}}},
       {7, 8},
       {"listen 0.00-5.00", "read 0", "read 0.2", "read 0.4"}},
      {"where every temperature goes round, the likeliest reading, cut to its first round",
       5, {},
       {{0, 5, 0.0f, {kLoop, 0.01, -0.6, true}},
        {0, 5, 0.2f, {kLoop, 0.01, -0.7, true}},
        {0, 5, 0.4f, {{at(0), 9, 4, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6, 5, 6}, 0.01, -0.3, true}},
        {0, 5, 0.6f, {kLoop, 0.01, -0.8, true}},
        {0, 5, 0.8f, {kLoop, 0.01, -0.9, true}},
        {0, 5, 1.0f, {kLoop, 0.01, -1.0, true}}},
       {9, 4, 5, 6},
       {"listen 0.00-5.00", "read 0", "read 0.2", "read 0.4", "read 0.6", "read 0.8", "read 1"}},
      {"speech heard before the text's first segment is read on its own first",
       8, {heard(0.2, 2.5), heard(5.0, 7.5)},
       {{0, 8, 0.0f, {segment(1, 5.0, 7.5)}},
        {0, 5, 0.0f, {segment(3, 0.2, 2.5)}}},
       join({words(3, 0.2, 2.5), words(1, 5.0, 7.5)}),
       {"listen 0.00-8.00", "read 0", "listen 0.00-5.00", "read 0"}},
      {"where the text stops before the window's end with speech heard after, its search goes on there",
       20, {heard(0.2, 9.0), heard(12.0, 19.0)},
       {{0, 20, 0.0f, {join({segment(1, 0.2, 9.0), {at(12.0)}})}},
        {0, 20, 0.0f, {join({segment(1, 0.2, 9.0), segment(2, 12.0, 19.0)}), 0.01, -0.2, false, 1.0, false, false, false, true}}},
       join({words(1, 0.2, 9.0), words(2, 12.0, 19.0)}),
       {"listen 0.00-20.00", "read 0", "read 0 going on"}},
      {"where it stops there again, the rest is read from the last segment's end",
       20, {heard(0.2, 9.0), heard(12.0, 19.0)},
       {{0, 20, 0.0f, {join({segment(1, 0.2, 9.0), {at(12.0)}, words(2, 12.0, 14.0)})}},
        {9.0, 20, 0.0f, {join({segment(2, 3.0, 5.0), segment(3, 5.0, 10.0)})}}},
       join({words(1, 0.2, 9.0), words(2, 3.0, 5.0), words(3, 5.0, 10.0)}),
       {"listen 0.00-20.00", "read 0", "read 0 going on", "listen 9.00-20.00", "read 0"}},
      {"text gone on with that says its prompt back is not kept: the rest is read on its own",
       9.5, {heard(0.2, 4.0), heard(6.0, 9.0)},
       {{0, 9.5, 0.0f, {join({segment(1, 0.2, 4.0), {at(6.0)}}), 0.01, -0.2, false, 1.0, true}},
        {0, 9.5, 0.0f, {join({segment(1, 0.2, 4.0), segment(2, 6.0, 9.0)}), 0.01, -0.2, false, 1.0, true, true, false, true}},
        {4.0, 9.5, 0.0f, {segment(3, 2.0, 5.0)}}},
       join({words(1, 0.2, 4.0), words(3, 2.0, 5.0)}),
       {"listen 0.00-9.50", "read 0", "read 0 going on", "listen 4.00-9.50", "read 0"}},
      {"a reading drawn at a temperature does not go on: drawn text goes its own way",
       9.5, {heard(0.2, 4.0), heard(6.0, 9.0)},
       {{0, 9.5, 0.0f, {kLoop, 0.01, -0.3, true}},
        {0, 9.5, 0.2f, {join({segment(1, 0.2, 4.0), {at(6.0)}})}},
        {4.0, 9.5, 0.0f, {segment(2, 2.0, 5.0)}}},
       join({words(1, 0.2, 4.0), words(2, 2.0, 5.0)}),
       {"listen 0.00-9.50", "read 0", "read 0", "read 0.2", "listen 4.00-9.50", "read 0"}},
      {"reading on starts a margin earlier where speech began just before the text stopped",
       20, {heard(0.2, 9.0), heard(11.0, 19.0)},
       {{0, 20, 0.0f, {join({segment(1, 0.2, 9.0), segment(2, 9.0, 11.2), {at(11.5)}, words(4, 11.5, 14.0)})}},
        {10.8, 20, 0.0f, {segment(3, 0.4, 8.4)}}},
       join({words(1, 0.2, 9.0), words(2, 9.0, 11.2), words(3, 0.4, 8.4)}),
       {"listen 0.00-20.00", "read 0", "read 0 going on", "listen 10.80-20.00", "read 0"}},
      {"speech heard after the text's end is read on",
       10, {heard(0.2, 3.0), heard(6.0, 9.0)},
       {{0, 10, 0.0f, {segment(1, 0.2, 3.0)}},
        {3.0, 10, 0.0f, {segment(2, 3.0, 6.0)}}},
       join({words(1, 0.2, 3.0), words(2, 3.0, 6.0)}),
       {"listen 0.00-10.00", "read 0", "listen 3.00-10.00", "read 0"}},
      // Parts are first read on one beam: only how much they say counts.
      {"text too sparse for the speech heard is read again in parts split between the speech",
       10, {heard(0.5, 4.0), heard(6.0, 9.5)},
       {{0, 10, 0.0f, {{at(0.5), 1, at(9.5)}}},
        {0, 5, 0.0f, {{at(0.5), 1, 2, 3, 4, 5, 6, 7, 8, at(4.0)}}},
        {5, 10, 0.0f, {{at(1.0), 9, 10, 11, 12, 13, 14, 15, 16, at(4.5)}}}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {"listen 0.00-10.00", "read 0", "listen 0.00-5.00", "read 0 on one beam", "listen 5.00-10.00",
        "read 0 on one beam", "listen 0.00-5.00", "read 0", "listen 5.00-10.00", "read 0"}},
      {"sparse text whose parts, read on their own, say no more stands as first read",
       10, {heard(0.5, 4.0), heard(6.0, 9.5)},
       {{0, 10, 0.0f, {{at(0.5), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, at(9.5)}}},
        {0, 5, 0.0f, {{at(0.5), 1, 2, 3, 4, 5, at(4.0)}}},
        {5, 10, 0.0f, {{at(1.0), 6, 7, 8, 9, 10, 11, at(4.5)}}}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {"listen 0.00-10.00", "read 0", "listen 0.00-5.00", "read 0 on one beam", "listen 5.00-10.00",
        "read 0 on one beam"}},
      {"of a window split for sparse text, only a part with some of its speech is read again, and not split again",
       20, {heard(0.5, 4.0), heard(6.0, 9.5), heard(11.0, 14.5), heard(16.5, 19.5)},
       {{0, 20, 0.0f, {join({segment(1, 0.5, 3.2), {at(3.2), 2, at(19.5)}})}},
        {5, 20, 0.0f, {{at(1.0), 2, 3, at(14.5)}}}},
       join({words(1, 0.5, 3.2), {2}}),
       {"listen 0.00-20.00", "read 0", "listen 5.00-20.00", "read 0 on one beam"}},
      {"sparse text over one stretch of speech is slow speech: the window is not split",
       10, {heard(0.5, 4.0), heard(6.0, 9.5)},
       {{0, 10, 0.0f, {join({segment(1, 0.5, 4.0), {at(6.0), 2, at(9.5)}})}}},
       join({words(1, 0.5, 4.0), {2}}),
       {"listen 0.00-10.00", "read 0"}},
      {"nor at a pause within a breath, however sparse the text across it",
       10, {heard(0.5, 4.8), heard(5.2, 9.5)},
       {{0, 10, 0.0f, {{at(0.5), 1, at(9.5)}}}},
       {1},
       {"listen 0.00-10.00", "read 0"}},
      {"parts that say more, not clearly more, are read in full: one holds sparse text of its own",
       15, {heard(0.5, 4.0), heard(5.5, 9.0), heard(10.5, 14.0)},
       {{0, 15, 0.0f, {{at(0.5), 1, 1, 1, 1, 1, 1, at(7.0), 2, 2, 2, 2, 2, 2, at(14.0)}}},
        {0, 4.75, 0.0f, {{at(0.5), 3, 3, 3, 3, 3, 3, 3, 3, at(4.0)}}},
        {4.75, 15, 0.0f, {{at(1.0), 4, 4, 4, 4, 4, 4, 4, 4, at(9.0)}}},
        {4.75, 9.75, 0.0f, {{at(0.75), 5, 5, 5, 5, 5, 5, 5, 5, at(4.25)}}},
        {9.75, 15, 0.0f, {{at(0.75), 6, 6, 6, 6, 6, 6, 6, 6, at(4.25)}}}},
       {3, 3, 3, 3, 3, 3, 3, 3, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6},
       {"listen 0.00-15.00", "read 0", "listen 0.00-4.75", "read 0 on one beam", "listen 4.75-15.00", "read 0 on one beam",
        "listen 0.00-4.75", "read 0", "listen 4.75-15.00", "read 0", "listen 4.75-9.75", "read 0 on one beam",
        "listen 9.75-15.00", "read 0 on one beam", "listen 4.75-9.75", "read 0", "listen 9.75-15.00",
        "read 0"}},
      {"sparse text read again hotter after its parts said no more is heard again first",
       10, {heard(0.5, 4.0), heard(6.0, 9.5)},
       {{0, 10, 0.0f, {{at(0.5), 1, at(9.5)}, 0.01, -1.5}},
        {0, 5, 0.0f, {{at(0.5), 2, at(4.0)}}},
        {0, 10, 0.2f, {{at(0.5), 3, 4, at(9.5)}, 0.01, -0.5}}},
       {3, 4},
       {"listen 0.00-10.00", "read 0", "listen 0.00-5.00", "read 0 on one beam", "listen 5.00-10.00",
        "read 0 on one beam", "listen 0.00-10.00", "read 0.2"},
       -1.0},
      {"times past the audio's end (in the silence after it) stand for its end",
       5, {heard(0.3, 2.0), heard(3.5, 5.0)},
       {{0, 5, 0.0f, {join({segment(1, 0.3, 2.0), segment(2, 5.2, 5.4)})}},
        {2.0, 5, 0.0f, {segment(3, 1.5, 3.0)}}},
       join({words(1, 0.3, 2.0), words(3, 1.5, 3.0), words(2, 5.2, 5.4)}),
       {"listen 0.00-5.00", "read 0", "listen 2.00-5.00", "read 0"}},
      {"text timed at the audio's end, after speech it passed over, stands: the same audio is not read again",
       5, {heard(0.3, 4.5)},
       {{0, 5, 0.0f, {segment(1, 5.2, 5.6)}}},
       words(1, 5.2, 5.6),
       {"listen 0.00-5.00", "read 0"}},
      {"a window shorter than a second is read all the same",
       0.75, {heard(0.1, 0.7)},
       {{0, 0.75, 0.0f, {segment(1, 0.1, 0.7)}}},
       words(1, 0.1, 0.7),
       {"listen 0.00-0.75", "read 0"}},
      {"text the model did not close stands for the window's rest, however late it starts: it is not read again",
       5, {heard(1.2, 4.5)},
       {{0, 5, 0.0f, {join({{at(1.2)}, words(1, 1.2, 4.5)})}},
        {0.8, 5, 0.0f, {segment(1, 0.4, 3.7)}}},
       words(1, 1.2, 4.5),
       {"listen 0.00-5.00", "read 0"}},
      {"a rest shorter than a second is not read",
       10, {heard(0.2, 9.5)},
       {{0, 10, 0.0f, {join({segment(1, 0.2, 9.2), {at(9.3), 2}})}}},
       words(1, 0.2, 9.2),
       {"listen 0.00-10.00", "read 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> audio(samples(c.seconds));
    ScriptedReader reader(scriptOf(c.script), audio.data());
    Utterance utterance{std::vector<int16_t>(audio.size()), true, {c.speech}, audio.size()};
    // The audio read as it is: the silence put around speech at an end has
    // a test of its own.
    TranscriptionOptions options;
    options.silenceAround = 0;
    options.logProbThreshold = c.logProbThreshold;
    const std::vector<Segment> segments =
        WindowPolicy(options, kTimestampBegin, reader).readWindow(utterance, audio);
    std::vector<int> text;
    for (size_t i = 0; i < segments.size(); ++i) {
      text.insert(text.end(), segments[i].text.begin(), segments[i].text.end());
      // Timed from the window's start, in order, whatever stretch they were read in.
      EXPECT_LE(segments[i].start, segments[i].end);
      if (i > 0) {
        EXPECT_GE(segments[i].start, segments[i - 1].start);
      }
      EXPECT_LE(segments[i].end, c.seconds + 0.01);
    }
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(reader.calls, c.calls);
  }
}

// However little the model reads before it stops, and however long the
// margin, reading on moves on: here by half of what was read.
TEST(WindowPolicyTest, ReadingOnMovesOnWhateverTheOptions) {
  const std::vector<float> audio(samples(10));
  ScriptedReader reader(scriptOf({{0, 10, 0.0f, {join({segment(1, 0.2, 0.4), {at(0.6), 2}})}}}),
                        audio.data());
  Utterance utterance{std::vector<int16_t>(audio.size()), true, {{heard(0.2, 9.5)}}, audio.size()};
  TranscriptionOptions options;
  options.silenceAround = 0;
  options.shortestRest = 0;
  options.readOnMargin = 0.4;
  WindowPolicy(options, kTimestampBegin, reader).readWindow(utterance, audio);
  const std::vector<std::string> calls = {"listen 0.00-10.00", "read 0", "read 0 going on",
                                          "listen 0.20-10.00", "read 0"};
  EXPECT_EQ(reader.calls, calls);
}

// Where speech comes right at an end of the audio read, silence is put
// there to make up half a second, the window's room allowing, the silence
// before first; the reading's times count from the audio's own start.
TEST(WindowPolicyTest, SilenceIsPutWhereSpeechComesRightAtAnEnd) {
  const struct {
    const char* what;
    double seconds;
    std::vector<SampleSpan> speech;
    double before, after;  // the silence put there
    double firstStart;     // of the text, in the window
  } cases[] = {
      {"speech from the first instant", 5, {heard(0, 4.0)}, 0.5, 0, 0},
      {"speech close to both ends", 5, {heard(0.3, 4.8)}, 0.2, 0.3, 0.3},
      {"room enough around the speech", 5, {heard(0.6, 4.2)}, 0, 0, 0.6},
      {"no detector listened", 5, {}, 0, 0, 0.6},
      {"a window of 29.8 s: the room there is goes before", 29.8, {heard(0, 29.8)}, 0.2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> audio(samples(c.seconds));
    std::ostringstream listened;
    listened.precision(2);
    listened << std::fixed << "listen 0.00-" << c.seconds;
    if (c.before + c.after > 0) listened << " with silence " << c.before << '+' << c.after;
    // Read as the reader hears it: after the silence put before the audio.
    ScriptedReader::Script script;
    script[{{0, audio.size()}, 0.0f, false, false}] = {segment(1, c.firstStart + c.before, c.firstStart + c.before + 3)};
    ScriptedReader reader(script, audio.data());
    Utterance utterance{std::vector<int16_t>(audio.size()), true, {c.speech}, audio.size()};
    const std::vector<Segment> segments =
        WindowPolicy(TranscriptionOptions{}, kTimestampBegin, reader).readWindow(utterance, audio);
    ASSERT_FALSE(reader.calls.empty());
    EXPECT_EQ(reader.calls[0], listened.str());
    ASSERT_FALSE(segments.empty());
    EXPECT_NEAR(segments[0].start, c.firstStart, 0.011);
  }
}

// A long window whose text goes round is read in halves, split at its
// pause nearest the middle, before any reading at a higher temperature.
TEST(WindowPolicyTest, ALongWindowThatGoesRoundIsReadInPartsSplitAtAPause) {
  const size_t length = samples(12), pauseFrom = samples(6.5), pauseTo = samples(7.0);
  std::vector<int16_t> sound(length);
  for (size_t i = 0; i < length; ++i) {
    const bool quiet = i >= pauseFrom && i < pauseTo;
    sound[i] = quiet ? 0 : static_cast<int16_t>(3000 * std::sin(0.07 * static_cast<double>(i)) *
                                                (1 + std::sin(0.0004 * static_cast<double>(i))));
  }
  const std::vector<float> audio(length);
  ScriptedReader::Script script;
  script[{{0, length}, 0.0f, false, false}] = {kLoop, 0.01, -0.3, true};
  ScriptedReader reader(script, audio.data());
  Utterance utterance{sound, true, {}, length};
  WindowPolicy(TranscriptionOptions{}, kTimestampBegin, reader).readWindow(utterance, audio);
  ASSERT_GE(reader.calls.size(), 3u);
  EXPECT_EQ(reader.calls[0], "listen 0.00-12.00");
  EXPECT_EQ(reader.calls[1], "read 0");
  // The first half ends inside the pause.
  const std::string& next = reader.calls[2];
  ASSERT_EQ(next.rfind("listen 0.00-", 0), 0u) << next;
  const double cut = std::stod(next.substr(12));
  EXPECT_GE(cut, 6.5) << next;
  EXPECT_LE(cut, 7.0) << next;
}

// The initial prompt goes with the first reading of windows of speech up to 10 s,
// the parts of a longer one among them, never with one in which no speech
// was heard nor with text drawn at a temperature; the text of the window
// before, where there is any, goes with the first reading of every part in
// its place, unless the options say otherwise. Where the text goes round
// after a prompt, or says it back, the window is read again without it first.
TEST(WindowPolicyTest, WhatAFirstReadingIsToldCameBefore) {
  struct PromptCase {
    const char* what;
    double seconds;
    std::vector<SampleSpan> speech;
    ScriptLines script;
    std::vector<Prompt> prompted;  // of each reading
    std::vector<int> text = {};  // where it matters
    bool textBefore = false;  // the window before left text
    bool conditioned = true;  // conditionOnPreviousText
    std::optional<double> pause = std::nullopt;  // before the window
  };
  const PromptCase cases[] = {
      {"a sentence", 5, {heard(0.3, 4.5)}, {{0, 5, 0.0f, {segment(1, 0.3, 4.4)}}}, {kInitial}},
      {"no speech heard", 5, {}, {{0, 5, 0.0f, {{at(0), 1, at(1)}, 0.1, -0.3}}}, {kNone}},
      {"a little speech", 5, {heard(1, 1.4)}, {{0, 5, 0.0f, {segment(1, 1, 1.4)}}}, {kNone}},
      {"ten seconds", 10, {heard(0.3, 9.5)}, {{0, 10, 0.0f, {segment(1, 0.3, 9.4)}}}, {kInitial}},
      {"several sentences", 20, {heard(0.3, 19.5)}, {{0, 20, 0.0f, {segment(1, 0.3, 19.4)}}},
       {kNone}},
      {"several sentences the text stops in, the last 8 s read on",
       20, {heard(0.3, 11.5), heard(12.5, 19.5)}, {{0, 20, 0.0f, {segment(1, 0.3, 11.4)}}},
       {kNone, kInitial}},
      {"a sentence whose text goes round, then does not at 0.2",
       5, {heard(0.3, 4.5)}, {{0, 5, 0.0f, {kLoop, 0.01, -0.3, true}}}, {kInitial, kNone, kNone}},
      {"a sentence whose text goes round after the initial prompt, and not without it",
       5, {heard(0.3, 4.5)},
       {{0, 5, 0.0f, {kLoop, 0.01, -0.3, true, 1.0, true}}, {0, 5, 0.0f, {segment(1, 0.3, 4.4)}}},
       {kInitial, kNone}, words(1, 0.3, 4.4)},
      {"a sentence whose text says the initial prompt back",
       5, {heard(0.3, 4.5)},
       {{0, 5, 0.0f, {segment(7, 0.3, 4.4), 0.01, -0.2, false, 1.0, true, true}},
        {0, 5, 0.0f, {segment(1, 0.3, 4.4)}}},
       {kInitial, kNone}, words(1, 0.3, 4.4)},
      {"a sentence after the text before", 5, {heard(0.3, 4.5)},
       {{0, 5, 0.0f, {segment(1, 0.3, 4.4)}}}, {kBefore}, {}, true},
      {"several sentences the text stops in, after the text before",
       20, {heard(0.3, 11.5), heard(12.5, 19.5)}, {{0, 20, 0.0f, {segment(1, 0.3, 11.4)}}},
       {kBefore, kBefore}, {}, true},
      {"a sentence whose text says the text before back",
       5, {heard(0.3, 4.5)},
       {{0, 5, 0.0f, {segment(7, 0.3, 4.4), 0.01, -0.2, false, 1.0, true, true}},
        {0, 5, 0.0f, {segment(1, 0.3, 4.4)}}},
       {kBefore, kNone}, words(1, 0.3, 4.4), true},
      {"a sentence after the text before, not conditioned on it", 5, {heard(0.3, 4.5)},
       {{0, 5, 0.0f, {segment(1, 0.3, 4.4)}}}, {kInitial}, {}, true, false},
      {"a sentence 1.5 s after the speech before", 5, {heard(0.3, 4.5)},
       {{0, 5, 0.0f, {segment(1, 0.3, 4.4)}}}, {kBefore}, {}, true, true, 1.5},
      {"a sentence 2 s after the speech before", 5, {heard(0.3, 4.5)},
       {{0, 5, 0.0f, {segment(1, 0.3, 4.4)}}}, {kInitial}, {}, true, true, 2.0},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> audio(samples(c.seconds));
    ScriptedReader reader(scriptOf(c.script), audio.data());
    reader.textBefore = c.textBefore;
    TranscriptionOptions options;
    options.conditionOnPreviousText = c.conditioned;
    Utterance utterance{std::vector<int16_t>(audio.size()), true, {c.speech}, audio.size(), c.pause};
    const std::vector<Segment> segments =
        WindowPolicy(options, kTimestampBegin, reader).readWindow(utterance, audio);
    EXPECT_EQ(reader.prompted, c.prompted) << ::testing::PrintToString(reader.calls);
    // After a longer pause the text before is not even waited for.
    if (c.pause && *c.pause > options.longestPauseBefore) {
      EXPECT_FALSE(reader.askedForTextBefore);
    }
    if (!c.text.empty()) {
      std::vector<int> text;
      for (const Segment& segment : segments) {
        text.insert(text.end(), segment.text.begin(), segment.text.end());
      }
      EXPECT_EQ(text, c.text);
    }
  }
}

}  // namespace
}  // namespace brevane::engine::whisper
