#include "checks.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/driver.hpp"
#include "cli/recognition_result.hpp"
#include "platform/engine.hpp"
#include "platform/model_catalog.hpp"
#include "platform/pocketsphinx_speech_service.hpp"
#include "platform/transcriber.hpp"

namespace brevane::fuzz {

namespace {

// A file in memory holding `bytes`, with a path that opens it.
class MemoryFile {
 public:
  MemoryFile(const void* bytes, size_t size) : fd_(::memfd_create("input", MFD_CLOEXEC)) {
    if (size > 0 && ::write(fd_, bytes, size) != static_cast<ssize_t>(size)) ::abort();
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~MemoryFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  std::string contents() const {
    std::string out(static_cast<size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
    if (::pread(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) ::abort();
    return out;
  }

 private:
  int fd_;
};

std::string checkLine(const std::string& out) {
  if (out.empty() || out.find('\n') != out.size() - 1) return "not exactly one line: " + out;
  const auto line = nlohmann::ordered_json::parse(out, nullptr, false);
  if (!line.is_object() || line.size() != 3) return "not an object of three members: " + out;
  auto it = line.begin();
  if (it.key() != "success" || !it->is_boolean()) return "bad success: " + out;
  if ((++it).key() != "text" || !it->is_string()) return "bad text: " + out;
  if ((++it).key() != "message" || !it->is_string() || it->get<std::string>().empty()) {
    return "bad message: " + out;
  }
  return "";
}

const platform::ModelPaths& english() {
  static const platform::ModelPaths model =
      *platform::ModelCatalog::installed().find(platform::Locale{"en-US"});
  return model;
}

}  // namespace

std::string checkAudioInput(const uint8_t* data, size_t size) {
  // One decoder, loaded on first use and kept: loading per input would make
  // fuzzing a thousand times slower.
  static const auto decoder = [] {
    auto loaded = platform::PocketSphinxDecoder::load(english());
    return std::shared_ptr<platform::PocketSphinxDecoder>(
        std::move(std::get<std::unique_ptr<platform::PocketSphinxDecoder>>(loaded)));
  }();
  const platform::DecoderFactory reuse =
      [] () -> std::variant<std::shared_ptr<platform::UtteranceDecoder>, platform::SpeechError> {
    return decoder;
  };
  const MemoryFile file(data, size);
  const std::atomic<bool> cancelled{false};
  const auto outcome =
      platform::transcribe(reuse, platform::PocketSphinxDecoder::sampleRateOf(english()),
                           file.path(), cancelled, 1);
  const RecognitionResult record =
      std::holds_alternative<std::string>(outcome)
          ? RecognitionResult(true, std::get<std::string>(outcome), "识别成功")
          : RecognitionResult(false, "",
                              "识别错误: " + std::get<platform::SpeechError>(outcome)
                                                 .localizedDescription);
  if (record.success() && record.text().empty()) return "success with an empty transcript";
  if (!record.success() && record.message() == "识别错误: ") return "error without description";
  platform::JsonEncoder encoder;
  record.encode(encoder);
  const auto bytes = encoder.bytes();
  return bytes ? checkLine(*bytes + "\n") : "record cannot be encoded";
}

int abortOnComplaint(const std::string& complaint) {
  if (complaint.empty()) return 0;
  std::fprintf(stderr, "%s\n", complaint.c_str());
  std::abort();
}

std::string checkDriverInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments{"brevane"};
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) arguments.push_back(current);

  static const auto service = std::make_shared<platform::PocketSphinxSpeechService>(
      platform::ModelCatalog::installed(), [] { return brevane_engine(); });
  const MemoryFile out(nullptr, 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(out.fd(), STDOUT_FILENO);
  const int status = runDriver(arguments, service);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  if (status != 0 && status != 1) return "exit status " + std::to_string(status);
  return checkLine(out.contents());
}

}  // namespace brevane::fuzz
