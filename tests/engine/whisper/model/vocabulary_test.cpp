/*
 * Reads small vocabularies from a folder and checks the way from ids to text and from text to ids.
 * Each test writes its file through readFrom, which hands back either a Vocabulary or the
 * SpeechError that reading gave. An id is the token's position in the file, counted from 0, so
 * adding or moving a token in a list changes the ids expected below it.
 */
#include "engine/whisper/model/vocabulary.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/recordings.hpp"

namespace brevane::engine::whisper {
namespace {

std::variant<Vocabulary, SpeechError> readFrom(const testing::TemporaryFolder& folder,
                                               const std::string& file, const std::string& contents) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the folder is read.
  std::ofstream(folder.file(file), std::ios::binary) << contents;
  return Vocabulary::read(folder.path());
}

TEST(VocabularyTest, TokensStandForTheBytesOfTheByteLevelAlphabet) {
  testing::TemporaryFolder folder;
  // "Ġ" is a space, "Ċ" a line break, and "ä½ł" the three bytes of 你.
  const auto read = readFrom(folder, "vocabulary.json",
                             R"(["a", "Ġb", "Ċ", "ä½ł", "!~", "<|endoftext|>", "<|zh|>", "<|0.00|>"])");
  ASSERT_TRUE(std::holds_alternative<Vocabulary>(read));
  const Vocabulary& vocabulary = std::get<Vocabulary>(read);
  EXPECT_EQ(vocabulary.size(), 8u);
  EXPECT_EQ(vocabulary.text({0, 1, 2, 3, 4}), "a b\n你!~");
  // Special tokens, and ids past the end, add nothing.
  EXPECT_EQ(vocabulary.text({5, 6, 0, 7, 99, -1}), "a");
  EXPECT_EQ(vocabulary.find("<|zh|>"), 6);
  EXPECT_EQ(vocabulary.find("<|en|>"), std::nullopt);
}

TEST(VocabularyTest, TextIsSpeltInItsLongestTokens) {
  testing::TemporaryFolder folder;
  // "ä½ł" is 你 and "ä½" its first two bytes; "ĠĠ" two spaces.
  const auto read = readFrom(folder, "vocabulary.json",
                             R"(["a", "Ġ", "Ġa", "aa", "ä½", "ä½ł", "ł", "ĠĠ", "<|endoftext|>", "<|0.00|>"])");
  ASSERT_TRUE(std::holds_alternative<Vocabulary>(read));
  const Vocabulary& vocabulary = std::get<Vocabulary>(read);
  const struct {
    std::string text;
    // An empty text has an empty list of ids, while nullopt means that some byte cannot be spelt
    // at all.
    std::optional<std::vector<int>> ids;
  } cases[] = {
      {"", std::vector<int>{}},
      {" a", std::vector<int>{2}},
      {"aaa", std::vector<int>{3, 0}},
      {" aaa", std::vector<int>{2, 3}},
      {"你", std::vector<int>{5}},
      {"   a", std::vector<int>{7, 2}},
      {"a你a", std::vector<int>{0, 5, 0}},
      {"b", std::nullopt},      // no token holds the byte
      {"a\n", std::nullopt},
  };
  // The ids are those of taking the longest token from the left each time. " aaa" is "Ġa" (2),
  // then "aa" (3); three spaces and an "a" are "ĠĠ" (7), then "Ġa" (2), so the last space goes
  // with the letter.
  for (const auto& c : cases) EXPECT_EQ(vocabulary.encode(c.text), c.ids) << c.text;
}

TEST(VocabularyTest, ATextFileHoldsATokenALine) {
  testing::TemporaryFolder folder;
  const auto read = readFrom(folder, "vocabulary.txt", "a\nĠb\n<|endoftext|>\n");
  ASSERT_TRUE(std::holds_alternative<Vocabulary>(read));
  // Ids count lines from 0, so 1 is "Ġb" and 0 is "a".
  EXPECT_EQ(std::get<Vocabulary>(read).text({1, 0}), " ba");
}

TEST(VocabularyTest, UnusableVocabulariesAreDescribed) {
  const struct {
    const char* contents;
    const char* error;
  } cases[] = {
      {"", "语音模型缺少可用的词表"},
      {"[]", "语音模型缺少可用的词表"},
      {"{\"a\": 1}", "语音模型缺少可用的词表"},
      {"[\"a\", 2]", "语音模型缺少可用的词表"},
      {"[\"a\", [\"<|endoftext|>\"]]", "语音模型缺少可用的词表"},
      {"[\"a\", \"<|endoftext|>\"", "语音模型缺少可用的词表"},
      {"[\"a\", \"b\"]", "语音模型的词表不完整"},
      // Text tokens must be written in the byte-level alphabet.
      {"[\"a b\", \"<|endoftext|>\"]", "语音模型的词表格式无效"},
      {"[\"\u4f60\", \"<|endoftext|>\"]", "语音模型的词表格式无效"},
  };
  // Contents that are no complete JSON list of strings share one message with the empty list; a
  // proper list without <|endoftext|> has its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    testing::TemporaryFolder folder;
    const auto read = readFrom(folder, "vocabulary.json", c.contents);
    ASSERT_TRUE(std::holds_alternative<SpeechError>(read));
    EXPECT_EQ(std::get<SpeechError>(read).localizedDescription, c.error);
  }
  // A folder with no vocabulary file gives the same message as one with an unusable file.
  testing::TemporaryFolder empty;
  const auto none = Vocabulary::read(empty.path());
  ASSERT_TRUE(std::holds_alternative<SpeechError>(none));
  EXPECT_EQ(std::get<SpeechError>(none).localizedDescription, "语音模型缺少可用的词表");
}

}  // namespace
}  // namespace brevane::engine::whisper
