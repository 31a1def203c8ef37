#include "engine/pipeline/parallel_decoding.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <stop_token>
#include <thread>

namespace brevane::engine {
namespace {

// Says "w<n>" for an utterance whose first sample is n, taking longer for
// some than for others so that workers finish out of order; fails on a
// first sample of -1.
class FakeRecognizer : public UtteranceRecognizer {
 public:
  explicit FakeRecognizer(std::atomic<int>& recognizers) : recognizers_(recognizers) { ++recognizers_; }

  std::variant<std::vector<TextPiece>, SpeechError> recognize(const Utterance& utterance, const TextBefore&) override {
    const int n = utterance.samples.at(0);
    if (n < 0) return SpeechError{"坏了"};
    std::this_thread::sleep_for(std::chrono::milliseconds(n % 3 == 0 ? 30 : 1));
    std::string word = "w";
    word += std::to_string(n);
    return std::vector<TextPiece>{{word}};
  }

  std::unique_ptr<UtteranceRecognizer> splitInTwo() override {
    return std::make_unique<FakeRecognizer>(recognizers_);
  }

 protected:
  std::atomic<int>& recognizers_;
};

Utterance utterance(int16_t first, bool speech = true) {
  return {{first, 0, 0}, speech, {}, 100};
}

struct Decoded {
  std::variant<std::string, SpeechError> outcome;
  size_t covered = 0;
  int recognizers = 0;
};

Decoded decode(const std::vector<Utterance>& utterances, int workers,
               const RecognizerFactory* factory = nullptr, const SentenceMarks& marks = {}) {
  std::atomic<int> recognizers{0};
  const RecognizerFactory fakes =
      [&recognizers]() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
    return std::make_shared<FakeRecognizer>(recognizers);
  };
  std::atomic<size_t> covered{0};
  Decoded run;
  {
    ParallelDecoding decoding(factory ? *factory : fakes, workers, {},
                              [&](size_t samples) { covered += samples; });
    for (Utterance u : utterances) {
      if (!decoding.add(std::move(u))) break;
    }
    const auto texts = decoding.finish();
    if (const auto* error = std::get_if<SpeechError>(&texts)) {
      run.outcome = *error;
    } else {
      run.outcome = TextWriter(marks).write(std::get<0>(texts));
    }
  }
  run.covered = covered;
  run.recognizers = recognizers;
  return run;
}

TEST(ParallelDecodingTest, WordsComeInTheOrderOfTheUtterancesWhateverTheNumberOfWorkers) {
  std::vector<Utterance> utterances;
  for (int16_t n = 0; n < 12; ++n) utterances.push_back(utterance(n, n % 5 != 4));
  for (int workers : {1, 2, 3}) {
    const Decoded run = decode(utterances, workers);
    ASSERT_TRUE(std::holds_alternative<std::string>(run.outcome)) << workers;
    // The utterances without speech (4 and 9) are passed over.
    EXPECT_EQ(std::get<std::string>(run.outcome), "w0 w1 w2 w3 w5 w6 w7 w8 w10 w11") << workers;
    EXPECT_EQ(run.covered, 12u * 100u) << workers;
    // Utterances left waiting bring more workers, never more than asked.
    EXPECT_LE(run.recognizers, workers);
    if (workers > 1) {
      EXPECT_GE(run.recognizers, 2);
    }
  }
}

// The text of an utterance comes after the pause the segmenter measured
// before it: where it measured none, after no mark.
TEST(ParallelDecodingTest, WordsAfterAPauseFollowItsMark) {
  std::vector<Utterance> utterances;
  const std::optional<double> pauses[] = {std::nullopt, 0.1, 0.5, 2.0, std::nullopt, 0.7};
  for (int16_t n = 0; n < 6; ++n) {
    utterances.push_back(utterance(n, n != 5));
    utterances.back().pauseBefore = pauses[n];
  }
  const Decoded run = decode(utterances, 2, nullptr, {"<", "<<"});
  ASSERT_TRUE(std::holds_alternative<std::string>(run.outcome));
  EXPECT_EQ(std::get<std::string>(run.outcome), "w0 w1< w2<< w3 w4");
}

// Writes each utterance's word after the text of the one before it, as
// "w2<w1<w0<": it waits for it where the one before is still being decoded.
class ChainingRecognizer : public FakeRecognizer {
 public:
  using FakeRecognizer::FakeRecognizer;

  std::variant<std::vector<TextPiece>, SpeechError> recognize(const Utterance& utterance,
                                                              const TextBefore& before) override {
    auto pieces = FakeRecognizer::recognize(utterance, before);
    if (auto* text = std::get_if<std::vector<TextPiece>>(&pieces)) {
      text->front().words += "<";
      for (const TextPiece& piece : before()) text->front().words += piece.words;
    }
    return pieces;
  }

  std::unique_ptr<UtteranceRecognizer> splitInTwo() override {
    return std::make_unique<ChainingRecognizer>(recognizers_);
  }
};

// Whatever the workers, each utterance is told the text of the one
// before, none after one without speech; an error ends every wait for it.
TEST(ParallelDecodingTest, EachUtteranceIsToldTheTextOfTheOneBefore) {
  std::atomic<int> made{0};
  const RecognizerFactory chaining = [&made]() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
    return std::make_shared<ChainingRecognizer>(made);
  };
  std::vector<Utterance> utterances;
  for (int16_t n = 0; n < 8; ++n) utterances.push_back(utterance(n, n != 4));
  for (int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    const Decoded run = decode(utterances, workers, &chaining);
    ASSERT_TRUE(std::holds_alternative<std::string>(run.outcome));
    EXPECT_EQ(std::get<std::string>(run.outcome), "w0< w1<w0< w2<w1<w0< w3<w2<w1<w0< w5< w6<w5< w7<w6<w5<");

    const Decoded failed = decode({utterance(0), utterance(-1), utterance(2), utterance(3)}, workers, &chaining);
    ASSERT_TRUE(std::holds_alternative<SpeechError>(failed.outcome));
    EXPECT_EQ(std::get<SpeechError>(failed.outcome).localizedDescription, "坏了");
  }
}

// Asks for the text before each utterance, and notes when its worker lends
// its core: waiting for that text, or with nothing left to decode (never
// while it decodes otherwise); takes long over utterance 9.
class LendingRecognizer : public FakeRecognizer {
 public:
  struct Lent {
    std::atomic<int> waiting{0}, idle{0};
  };
  LendingRecognizer(std::atomic<int>& recognizers, Lent& lent)
      : FakeRecognizer(recognizers), lent_(lent) {}
  ~LendingRecognizer() override { EXPECT_FALSE(lending_); }

  std::variant<std::vector<TextPiece>, SpeechError> recognize(const Utterance& utterance,
                                                              const TextBefore& before) override {
    EXPECT_FALSE(lending_);
    decoding_ = true;
    before();
    decoding_ = false;
    EXPECT_FALSE(lending_);
    if (utterance.samples.at(0) == 9) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return FakeRecognizer::recognize(utterance, before);
  }

  std::unique_ptr<UtteranceRecognizer> splitInTwo() override {
    return std::make_unique<LendingRecognizer>(recognizers_, lent_);
  }

  void lendCore(bool lent) override {
    EXPECT_NE(lending_, lent);
    lending_ = lent;
    if (lent) ++(decoding_ ? lent_.waiting : lent_.idle);
  }

 private:
  Lent& lent_;
  bool lending_ = false, decoding_ = false;
};

// A worker that waits for the text before while another decodes it, or
// has nothing left to decode while another still decodes, lends its core
// until the wait is over; a worker alone never does.
TEST(ParallelDecodingTest, AWorkerThatWaitsLendsItsCore) {
  const struct {
    std::vector<int16_t> utterances;  // 9 takes long
    const char* text;
    bool waits;  // for 9's text, on the other worker
  } cases[] = {{{1, 2, 9}, "w1 w2 w9", false}, {{1, 9, 2}, "w1 w9 w2", true}};
  for (const auto& c : cases) {
    for (int workers : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.text << ", " << workers << " workers");
      std::atomic<int> made{0};
      LendingRecognizer::Lent lent;
      const RecognizerFactory lending = [&]() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
        return std::make_shared<LendingRecognizer>(made, lent);
      };
      std::vector<Utterance> utterances;
      for (int16_t n : c.utterances) utterances.push_back(utterance(n));
      const Decoded run = decode(utterances, workers, &lending);
      ASSERT_TRUE(std::holds_alternative<std::string>(run.outcome));
      EXPECT_EQ(std::get<std::string>(run.outcome), c.text);
      if (workers == 1) {
        EXPECT_EQ(lent.waiting + lent.idle, 0);
      } else if (c.waits) {
        EXPECT_GE(lent.waiting, 1);
      } else {
        EXPECT_GE(lent.idle, 1);
      }
    }
  }
}

TEST(ParallelDecodingTest, TheFirstErrorEndsTheWork) {
  const Decoded failed = decode({utterance(0), utterance(-1), utterance(2)}, 2);
  ASSERT_TRUE(std::holds_alternative<SpeechError>(failed.outcome));
  EXPECT_EQ(std::get<SpeechError>(failed.outcome).localizedDescription, "坏了");

  const RecognizerFactory broken = []() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
    return SpeechError{"无法加载"};
  };
  const Decoded unloaded = decode({utterance(0), utterance(1), utterance(2), utterance(3)}, 2, &broken);
  ASSERT_TRUE(std::holds_alternative<SpeechError>(unloaded.outcome));
  EXPECT_EQ(std::get<SpeechError>(unloaded.outcome).localizedDescription, "无法加载");
}

TEST(ParallelDecodingTest, AModelThatCannotLoadIsToldEvenWhereNothingIsSaid) {
  // The model fails after every utterance has come, none of them speech.
  const RecognizerFactory slowlyBroken =
      []() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return SpeechError{"无法加载"};
  };
  const Decoded run = decode({utterance(0, false), utterance(1, false)}, 2, &slowlyBroken);
  ASSERT_TRUE(std::holds_alternative<SpeechError>(run.outcome));
  EXPECT_EQ(std::get<SpeechError>(run.outcome).localizedDescription, "无法加载");
}

TEST(ParallelDecodingTest, MemoryThatRunsOutOnAWorkerEndsTheWorkWithItsError) {
  // The callback told of each decoded utterance runs on the worker: memory
  // that runs out there must end the work, not the process.
  std::atomic<int> recognizers{0};
  const RecognizerFactory fakes =
      [&recognizers]() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
    return std::make_shared<FakeRecognizer>(recognizers);
  };
  for (int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    ParallelDecoding decoding(fakes, workers, {}, [](size_t) { throw std::bad_alloc(); });
    for (int16_t n = 0; n < 4; ++n) {
      if (!decoding.add(utterance(n))) break;
    }
    const auto outcome = decoding.finish();
    ASSERT_TRUE(std::holds_alternative<SpeechError>(outcome));
    EXPECT_EQ(std::get<SpeechError>(outcome).localizedDescription, kOutOfMemory);
  }
}

TEST(ParallelDecodingTest, CancellingEndsWithNoText) {
  std::atomic<int> recognizers{0};
  const RecognizerFactory fakes =
      [&recognizers]() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
    return std::make_shared<FakeRecognizer>(recognizers);
  };
  std::stop_source cancel;
  ParallelDecoding decoding(fakes, 2, cancel.get_token(), [](size_t) {});
  EXPECT_TRUE(decoding.add(utterance(0)));
  cancel.request_stop();
  EXPECT_FALSE(decoding.add(utterance(1)));
  const auto outcome = decoding.finish();
  ASSERT_EQ(outcome.index(), 0u);
  EXPECT_TRUE(std::get<0>(outcome).empty());
}

// Holds a recognizer in its utterance until the test lets it go.
class Gate {
 public:
  // On the recognizer's thread: notes that it has come, and waits to be let go.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void waitForArrival() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return arrived_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false, open_ = false;
};

class GatedRecognizer : public UtteranceRecognizer {
 public:
  explicit GatedRecognizer(Gate& gate) : gate_(gate) {}
  std::variant<std::vector<TextPiece>, SpeechError> recognize(const Utterance&, const TextBefore&) override {
    gate_.pass();
    return std::vector<TextPiece>{{"w"}};
  }
  std::unique_ptr<UtteranceRecognizer> splitInTwo() override { return nullptr; }

 private:
  Gate& gate_;
};

// Whether the thread `id` of this process is asleep, as it is in a wait.
bool asleep(pid_t id) {
  std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const size_t name = stat.rfind(')');  // the state follows the command's name
  return name != std::string::npos && stat.compare(name, 3, ") S") == 0;
}

// A cancel ends the caller's wait while the one worker is still held in
// its utterance, so nothing but the cancel can have ended it: the wait for
// room in the full queue, and the wait for the words. The cancel comes
// once the caller sleeps, which it does only in that wait.
TEST(ParallelDecodingTest, ACancelEndsAWaitWhileTheRecognizerIsBusy) {
  using Call = std::function<bool(ParallelDecoding&)>;  // whether it ended as cancelled
  const std::vector<std::pair<const char*, Call>> waits = {
      {"room in the queue", [](ParallelDecoding& decoding) { return !decoding.add(utterance(3)); }},
      {"the words",
       [](ParallelDecoding& decoding) {
         const auto outcome = decoding.finish();
         const auto* texts = std::get_if<0>(&outcome);
         return texts && texts->empty();
       }},
  };
  for (const auto& [what, endsCancelled] : waits) {
    SCOPED_TRACE(what);
    Gate gate;
    const RecognizerFactory gated =
        [&gate]() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
      return std::make_shared<GatedRecognizer>(gate);
    };
    std::stop_source cancel;
    ParallelDecoding decoding(gated, 1, cancel.get_token(), [](size_t) {});
    // Expected, not asserted: the gate must open before `decoding` goes.
    EXPECT_TRUE(decoding.add(utterance(0)));
    gate.waitForArrival();  // the worker holds utterance 0: two more fill the queue
    EXPECT_TRUE(decoding.add(utterance(1)));
    EXPECT_TRUE(decoding.add(utterance(2)));
    std::atomic<pid_t> callerId{0};
    std::atomic<bool> returned{false};
    bool ended = false;
    std::thread caller([&, endsCancelled = endsCancelled] {
      callerId = ::gettid();
      ended = endsCancelled(decoding);
      returned = true;
    });
    while (!returned && (callerId == 0 || !asleep(callerId))) std::this_thread::yield();
    cancel.request_stop();
    caller.join();
    EXPECT_TRUE(ended);
    gate.open();
  }
}

}  // namespace
}  // namespace brevane::engine
