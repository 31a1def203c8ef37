// The text decoder on tiny models of weights of no meaning: against the
// network computed from its definition by network_reference.py; and its
// key-value caches: whatever a step feeds or reorders, each sequence scores
// as if it had been fed its whole history, one token at a time, from the
// start.
#include "engine/whisper/network/text_decoder.hpp"

#include <gtest/gtest.h>

#include "model_files.hpp"
#include "support/network_reference.hpp"
#include "support/numbers.hpp"
#include "support/recordings.hpp"

namespace brevane::engine::whisper {
namespace {

using Tokens = std::vector<TokenScorer::Token>;

class TextDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fuzz::writeWhisperFolder(folder_.path(), fuzz::tinyWhisperModel(14, {}, fuzz::Storage::kFloat32));
    auto loaded = WhisperModel::load(folder_.path());
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const WhisperModel>>(loaded));
    model_ = std::get<std::shared_ptr<const WhisperModel>>(loaded);
    audio_ = testing::randomValues(model_->audioContext * model_->width, 7);
  }

  std::unique_ptr<TextDecoder> decoder(size_t sequences) {
    auto made = std::make_unique<TextDecoder>(*model_, sequences);
    made->listen(audio_, threads_);
    return made;
  }

  // The scores after each of `history`, fed one token a step to a decoder
  // of one sequence.
  std::vector<std::vector<float>> alone(const std::vector<int>& history) {
    auto single = decoder(1);
    std::vector<std::vector<float>> rows;
    std::vector<float> logits;
    for (int id : history) {
      single->feed({{id, 0}}, threads_, logits);
      rows.push_back(logits);
    }
    return rows;
  }

  // Row `row` of `logits`, which holds a row a fed token.
  std::vector<float> rowOf(const std::vector<float>& logits, size_t row) const {
    const size_t size = model_->vocabulary.size();
    return {logits.begin() + static_cast<long>(row * size),
            logits.begin() + static_cast<long>((row + 1) * size)};
  }

  static void expectSame(const std::vector<float>& got, const std::vector<float>& want) {
    testing::expectClose(got, std::vector<double>(want.begin(), want.end()), 1e-4);
  }

  testing::TemporaryFolder folder_;
  std::shared_ptr<const WhisperModel> model_;
  std::vector<float> audio_;
  compute::ComputeThreads threads_{2};
};

TEST_F(TextDecoderTest, APromptFedAtOnceScoresAsFedAToken) {
  const std::vector<int> prompt = {3, 9, 1, 12};
  auto all = decoder(1);
  std::vector<float> logits;
  all->feed({{3, 0}, {9, 0}, {1, 0}, {12, 0}}, threads_, logits);
  const auto oneByOne = alone(prompt);
  for (size_t i = 0; i < prompt.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "token " << i);
    expectSame(rowOf(logits, i), oneByOne[i]);
  }
  EXPECT_EQ(all->length(0), prompt.size());
  // Scored only after some of its tokens, it has those rows alone.
  auto some = decoder(1);
  some->feed({{3, 0, false}, {9, 0, true}, {1, 0, false}, {12, 0, true}}, threads_, logits);
  ASSERT_EQ(logits.size(), 2 * model_->vocabulary.size());
  expectSame(rowOf(logits, 0), oneByOne[1]);
  expectSame(rowOf(logits, 1), oneByOne[3]);
  EXPECT_EQ(some->length(0), prompt.size());
}

TEST_F(TextDecoderTest, ReorderedSequencesGoOnAsTheOnesTheyCopy) {
  // Sequence 0 goes on as 2, 1 and 2 as 0: one copied twice, one over a
  // sequence that is copied itself.
  auto beams = decoder(3);
  std::vector<float> logits;
  beams->feed({{2, 0}, {5, 1}, {7, 2}}, threads_, logits);
  beams->feed({{4, 0}, {6, 1}, {8, 2}, {10, 2}}, threads_, logits);
  beams->reorder({2, 0, 0});
  beams->feed({{11, 0}, {13, 1}, {0, 2}}, threads_, logits);
  const std::vector<std::vector<int>> histories = {{7, 8, 10, 11}, {2, 4, 13}, {2, 4, 0}};
  for (size_t s = 0; s < histories.size(); ++s) {
    SCOPED_TRACE(::testing::Message() << "sequence " << s);
    EXPECT_EQ(beams->length(s), histories[s].size());
    expectSame(rowOf(logits, s), alone(histories[s]).back());
  }
  // Started over, the same audio reads as the first time.
  beams->restart();
  beams->feed({{2, 0}}, threads_, logits);
  expectSame(rowOf(logits, 0), alone({2})[0]);
}

// Sequences that all go on as one hold its past once for all (as a search
// does after its prompt, or where every hypothesis comes of one), and go on
// from there as if each held its own copy, reordered among themselves too.
TEST_F(TextDecoderTest, SequencesThatAllGoOnAsOneGoOnAsItsCopies) {
  auto beams = decoder(3);
  std::vector<float> logits;
  beams->feed({{3, 0}, {9, 0}, {1, 0}}, threads_, logits);
  beams->reorder({0, 0, 0});
  beams->feed({{4, 0}, {6, 1}, {8, 2}}, threads_, logits);
  beams->reorder({1, 1, 1});
  beams->feed({{2, 0}, {5, 1}, {7, 2}}, threads_, logits);
  beams->reorder({2, 0, 2});
  beams->feed({{11, 0}, {13, 1}, {0, 2}}, threads_, logits);
  const std::vector<std::vector<int>> histories = {
      {3, 9, 1, 6, 7, 11}, {3, 9, 1, 6, 2, 13}, {3, 9, 1, 6, 7, 0}};
  for (size_t s = 0; s < histories.size(); ++s) {
    SCOPED_TRACE(::testing::Message() << "sequence " << s);
    EXPECT_EQ(beams->length(s), histories[s].size());
    expectSame(rowOf(logits, s), alone(histories[s]).back());
  }
}

// The logits after each token of a prompt fed at once, then after a token
// fed on its own, against the decoder computed from Whisper's definition by
// network_reference.py. Measured with baseline x86-64 and AVX2, every logit
// is within 6e-7 (relative above 1); one value of a token's row rounded
// apart from the reference (see audio_encoder_test) would move that
// token's logits by up to 0.025, so one row may be within kLoose, the rest
// must be within kTight. Attending to only half the audio moves every row
// by 0.014 to 0.065.
TEST(TextDecoderReferenceTest, MatchesTheDecoderComputedFromItsDefinition) {
  constexpr double kTight = 1e-4, kLoose = 0.03;
  size_t apart = 0;
  const auto reference = testing::referenceValues();
  compute::ComputeThreads threads(2);
  for (const auto& [storage, fileStorage] : testing::kReferenceStorages) {
    SCOPED_TRACE(storage);
    const auto loaded = testing::loadReferenceModel(fileStorage);
    ASSERT_TRUE(loaded);
    const WhisperModel& model = *loaded;
    TextDecoder decoder(model, 1);
    decoder.listen(testing::referenceAudio(model.audioContext, model.width), threads);
    Tokens prompt;
    for (int id : testing::kReferencePrompt) prompt.push_back({id, 0});
    std::vector<float> logits, next;
    decoder.feed(prompt, threads, logits);
    decoder.feed({{testing::kReferenceNext, 0}}, threads, next);
    logits.insert(logits.end(), next.begin(), next.end());
    const size_t size = model.vocabulary.size();
    for (size_t row = 0; row <= prompt.size(); ++row) {
      const std::string name = std::string("decoder/") + storage + "/" + std::to_string(row);
      SCOPED_TRACE(name);
      const auto want = reference.find(name);
      ASSERT_NE(want, reference.end());
      const auto got = logits.begin() + static_cast<long>(row * size);
      double farthest = 0;
      for (size_t i = 0; i < size; ++i) {
        const double wanted = want->second[i];
        farthest = std::max(farthest, std::fabs(got[i] - wanted) / (1 + std::fabs(wanted)));
      }
      EXPECT_LE(farthest, kLoose);
      apart += farthest > kTight;
    }
  }
  EXPECT_LE(apart, 1u) << "rows farther than " << kTight;
}

}  // namespace
}  // namespace brevane::engine::whisper
