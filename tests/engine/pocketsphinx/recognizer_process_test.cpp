#include "engine/pocketsphinx/recognizer_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <numeric>

#include <gtest/gtest.h>

#include "support/recordings.hpp"

namespace brevane::engine {
namespace {

std::string targetOf(const std::string& fd) {
  char target[256] = {};
  if (readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1) < 0) return "?";
  return std::string(target).rfind("socket:", 0) == 0 ? "socket" : target;
}

// Answers with what it was given, or with what the process it runs in has
// open; fails on an empty utterance, dies on the sample -1 and runs out of
// memory on -3.
class EchoRecognizer : public UtteranceRecognizer {
 public:
  std::variant<std::vector<TextPiece>, SpeechError> recognize(const Utterance& utterance, const TextBefore&) override {
    const std::vector<int16_t>& samples = utterance.samples;
    if (samples.empty()) return SpeechError{"空"};
    if (samples == std::vector<int16_t>{-1}) _exit(3);
    if (samples == std::vector<int16_t>{-3}) throw std::bad_alloc();
    if (samples == std::vector<int16_t>{-2}) return std::vector<TextPiece>{{openFiles()}};
    return std::vector<TextPiece>{
        {std::to_string(samples.size()) + " 个,"},
        {"和 " + std::to_string(std::accumulate(samples.begin(), samples.end(), int64_t{0})), 0.5}};
  }
  std::unique_ptr<UtteranceRecognizer> splitInTwo() override { return nullptr; }

 private:
  static std::string openFiles() {
    std::string files;
    DIR* folder = opendir("/proc/self/fd");
    const int listing = dirfd(folder);
    for (dirent* entry; (entry = readdir(folder)) != nullptr;) {
      const std::string fd = entry->d_name;
      if (fd == "." || fd == ".." || std::stoi(fd) == listing) continue;
      files += fd + "=" + targetOf(fd) + " ";
    }
    closedir(folder);
    return files;
  }
};

// The pieces' words, blank-separated.
std::string wordsOf(const std::variant<std::vector<TextPiece>, SpeechError>& outcome) {
  if (auto* error = std::get_if<SpeechError>(&outcome)) return "error: " + error->localizedDescription;
  std::string words;
  for (const TextPiece& piece : std::get<0>(outcome)) words += (words.empty() ? "" : " ") + piece.words;
  return words;
}

bool noChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(RecognizerProcessTest, RecognizesAsTheRecognizerItCopies) {
  EchoRecognizer recognizer;
  auto copy = RecognizerProcess::fork(recognizer);
  ASSERT_NE(copy, nullptr);
  std::vector<int16_t> minute(16000 * 60);  // far more than a pipe holds
  std::iota(minute.begin(), minute.end(), 0);
  for (const auto& samples : {std::vector<int16_t>{1, 2, 3}, std::vector<int16_t>{}, minute,
                              std::vector<int16_t>{7}}) {
    EXPECT_EQ(wordsOf(copy->recognize({samples}, {})), wordsOf(recognizer.recognize({samples}, {})));
  }
  copy.reset();
  EXPECT_TRUE(noChildLeft());
}

TEST(RecognizerProcessTest, AChildThatDiesIsAnErrorNotAHang) {
  EchoRecognizer recognizer;
  testing::TemporaryFolder folder;
  const std::string escaped = folder.file("escaped");
  const pid_t self = getpid();
  // Exiting, and memory running out: the child must end, not go on as a
  // copy of this test from where it was forked.
  for (int16_t death : {-1, -3}) {
    SCOPED_TRACE(death);
    std::unique_ptr<RecognizerProcess> copy;
    try {
      copy = RecognizerProcess::fork(recognizer);
    } catch (const std::bad_alloc&) {
    }
    if (getpid() != self) {
      close(open(escaped.c_str(), O_CREAT | O_WRONLY, 0600));
      _exit(0);
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(wordsOf(copy->recognize({{death}}, {})), "error: 识别进程意外终止");
    EXPECT_EQ(wordsOf(copy->recognize({{1}}, {})), "error: 识别进程意外终止");
    copy.reset();
    EXPECT_TRUE(noChildLeft());
    EXPECT_NE(access(escaped.c_str(), F_OK), 0) << "the child went on as the test";
  }
}

TEST(RecognizerProcessTest, TheChildHoldsNoneOfTheToolsFilesButStandardError) {
  EchoRecognizer recognizer;
  // With standard input closed, the channel takes its place: the child must
  // still tell it apart from what it gives /dev/null. With standard error
  // closed, the parent's end of the channel takes its place: the child must
  // not keep it, or it would never see the parent go.
  const struct {
    int closed;
    std::string files;
  } cases[] = {
      {0, "0=/dev/null 1=/dev/null 2=" + targetOf("2") + " 3=socket "},
      {2, "0=/dev/null 1=/dev/null 2=/dev/null 3=socket "},
  };
  for (const auto& c : cases) {
    const int kept = dup(c.closed);
    close(c.closed);
    auto copy = RecognizerProcess::fork(recognizer);
    const std::string files = copy ? wordsOf(copy->recognize({{-2}}, {})) : "no copy";
    const std::string words = copy ? wordsOf(copy->recognize({{1, 1}}, {})) : "no copy";
    copy.reset();
    dup2(kept, c.closed);
    close(kept);
    EXPECT_EQ(files, c.files) << "fd " << c.closed << " closed";
    EXPECT_EQ(words, "2 个, 和 2");
  }
}

}  // namespace
}  // namespace brevane::engine
