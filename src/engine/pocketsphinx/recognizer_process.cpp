#include "engine/pocketsphinx/recognizer_process.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_descriptor.hpp"

namespace brevane::engine {

using platform::readAll;
using platform::sendAll;

namespace {

// The most either side takes from the other, in samples or in bytes of
// words: far more than any utterance the segmenter cuts, or its words.
constexpr uint64_t kMaxSize = uint64_t{1} << 27;
constexpr uint8_t kReady = 'R';
constexpr uint8_t kWords = 'W';
constexpr uint8_t kError = 'E';

// The child keeps standard error and its end of the channel, as fd 3;
// standard input and output become /dev/null, so it can never write to or
// hold open the tool's own output.
bool keepOnlyChannel(int channel) {
  const int null = open("/dev/null", O_RDWR);
  // Above every fd about to be replaced, so no dup2 below closes another.
  const int kept = fcntl(channel, F_DUPFD, 4);
  const int nothing = null < 0 ? -1 : fcntl(null, F_DUPFD, 4);
  if (kept < 0 || nothing < 0) return false;
  return dup2(kept, 3) == 3 && dup2(nothing, 0) == 0 && dup2(nothing, 1) == 1 &&
         close_range(4, UINT_MAX, 0) == 0;
}

// The child's whole life: utterances in, words out, until the parent hangs
// up or goes away. Nothing it throws may leave it, or the child would go on
// as a copy of the tool: memory that runs out ends it, which the parent
// reads as a child that died.
[[noreturn]] void serve(UtteranceRecognizer& recognizer, int channel) try {
  if (!keepOnlyChannel(channel) || !sendAll(3, &kReady, 1)) _exit(1);
  // PocketSphinx reads the samples alone.
  Utterance utterance;
  for (;;) {
    uint64_t count = 0;
    if (!readAll(3, &count, sizeof count) || count > kMaxSize) _exit(0);
    utterance.samples.resize(count);
    if (!readAll(3, utterance.samples.data(), count * sizeof(int16_t))) _exit(0);
    const auto outcome = recognizer.recognize(utterance, {});
    const auto* error = std::get_if<SpeechError>(&outcome);
    const uint8_t kind = error ? kError : kWords;
    std::string text;
    if (error) {
      text = error->localizedDescription;
    } else {
      for (const TextPiece& piece : std::get<std::vector<TextPiece>>(outcome)) {
        text += (text.empty() ? "" : " ") + piece.words;
      }
    }
    const uint64_t size = text.size();
    if (!sendAll(3, &kind, 1) || !sendAll(3, &size, sizeof size) ||
        !sendAll(3, text.data(), text.size())) {
      _exit(0);
    }
  }
} catch (...) {
  _exit(1);
}

void endChild(pid_t child) {
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::unique_ptr<RecognizerProcess> RecognizerProcess::fork(UtteranceRecognizer& recognizer) {
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) < 0) return nullptr;
  const pid_t child = ::fork();
  if (child == 0) {
    // The parent's end, wherever it is (on fd 2, where standard error was
    // closed), or the child would never see it hang up.
    close(channel[0]);
    serve(recognizer, channel[1]);
  }
  close(channel[1]);
  uint8_t ready = 0;
  if (child < 0 || !readAll(channel[0], &ready, 1) || ready != kReady) {
    if (child > 0) endChild(child);
    close(channel[0]);
    return nullptr;
  }
  return std::unique_ptr<RecognizerProcess>(new RecognizerProcess(child, channel[0]));
}

RecognizerProcess::~RecognizerProcess() {
  close(channel_);
  endChild(child_);
}

std::variant<std::vector<TextPiece>, SpeechError> RecognizerProcess::recognize(
    const Utterance& utterance, const TextBefore&) {
  const std::vector<int16_t>& samples = utterance.samples;
  const uint64_t count = samples.size();
  uint8_t kind = 0;
  uint64_t size = 0;
  std::string text;
  if (count <= kMaxSize && sendAll(channel_, &count, sizeof count) &&
      sendAll(channel_, samples.data(), count * sizeof(int16_t)) &&
      readAll(channel_, &kind, 1) && readAll(channel_, &size, sizeof size) && size <= kMaxSize) {
    text.resize(size);
    if (readAll(channel_, text.data(), size)) {
      if (kind == kWords) return std::vector<TextPiece>{{std::move(text)}};
      if (kind == kError) return SpeechError{text};
    }
  }
  return SpeechError{"识别进程意外终止"};
}

std::unique_ptr<UtteranceRecognizer> RecognizerProcess::splitInTwo() { return nullptr; }

}  // namespace brevane::engine
