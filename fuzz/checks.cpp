/*
 * Runs one input at a time through the driver or the Whisper loader and returns a complaint, or an
 * empty string when the outcome is acceptable. The audio and argument checks both end in
 * checkRun(), which points standard output at a memory file while the driver runs and passes what
 * was captured to checkLine(). The model check goes round the driver and calls the recognizer
 * directly. Services, the PocketSphinx recognizer and the model folder are function-local statics
 * shared by later inputs, and standard output belongs to the whole process, so checks must run one
 * after another.
 */
#include "checks.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <vector>

#include "cli/driver.hpp"
#include "engine/engine_module.hpp"
#include "engine/engine_options.hpp"
#include "engine/pipeline/transcriber.hpp"
#include "engine/pocketsphinx/pocketsphinx_recognizer.hpp"
#include "engine/whisper/whisper_recognizer.hpp"
#include "model_files.hpp"
#include "platform/utf8.hpp"
#include "service/model_catalog.hpp"
#include "service/on_device_speech_service.hpp"

namespace brevane::fuzz {

namespace {

constexpr const char* kPocketSphinxModels = "/usr/share/pocketsphinx/model";

// A file in memory holding `bytes`, with a path that opens it.
class MemoryFile {
 public:
  MemoryFile(const void* bytes, size_t size) : fd_(::memfd_create("input", MFD_CLOEXEC)) {
    // With size 0 the write is skipped, so a null `bytes` is fine for an empty file.
    if (size > 0 && ::write(fd_, bytes, size) != static_cast<ssize_t>(size)) ::abort();
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~MemoryFile() { ::close(fd_); }
  int fd() const { return fd_; }
  // Names this process's descriptor, so the path works only while the object lives.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  // Seeking to the end yields the size; pread then reads from offset 0 whatever the file position
  // is.
  std::string contents() const {
    std::string out(static_cast<size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
    if (::pread(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) ::abort();
    return out;
  }

 private:
  int fd_;
};

std::string checkLine(const std::string& out) {
  // The empty test must come first: for "" both find() and size() - 1 give npos, and the
  // comparison alone would pass it. "{}\n" has its first newline at 2, which is size 3 - 1.
  if (out.empty() || out.find('\n') != out.size() - 1) return "not exactly one line: " + out;
  // Without exceptions, bad JSON becomes a discarded value, which is_object() rejects. The ordered
  // type keeps members as written, so the iterator below also checks their order, and the count of
  // three keeps its steps in range.
  const auto line = nlohmann::ordered_json::parse(out, nullptr, false);
  if (!line.is_object() || line.size() != 3) return "not an object of three members: " + out;
  auto it = line.begin();
  if (it.key() != "success" || !it->is_boolean()) return "bad success: " + out;
  const bool success = it->get<bool>();
  if ((++it).key() != "text" || !it->is_string()) return "bad text: " + out;
  if (success && it->get<std::string>().empty()) return "success with an empty transcript: " + out;
  if ((++it).key() != "message" || !it->is_string() || it->get<std::string>().empty()) {
    return "bad message: " + out;
  }
  // The prefix alone means that the error's description was empty.
  if (it->get<std::string>() == "识别错误: ") return "error without description: " + out;
  return "";
}

// Runs the driver in-process on `arguments`; what it wrote to standard output
// must be one valid record.
std::string checkRun(const std::vector<std::string>& arguments,
                     const std::shared_ptr<service::SpeechService>& service) {
  const MemoryFile out(nullptr, 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(out.fd(), STDOUT_FILENO);
  const int status = runDriver(arguments, service);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  if (status != 0 && status != 1) return "exit status " + std::to_string(status);
  return checkLine(out.contents());
}

// The engine's transcription on one thread with one PocketSphinx recognizer,
// loaded on first use and kept: loading per input would make fuzzing a
// thousand times slower. The audio path is the same for every recognizer.
std::variant<std::string, engine::SpeechError> transcribeWithKeptRecognizer(
    const engine::SpeechModel& model, const std::string& path,
    std::stop_token cancel, const engine::Progress& progress) {
  const auto& pocketSphinx = std::get<engine::PocketSphinxModel>(model);
  // Initialized from the first call's model; later calls reuse it whatever model they pass.
  static const auto recognizer = std::get<std::shared_ptr<engine::UtteranceRecognizer>>(
      engine::PocketSphinxRecognizer::factory(pocketSphinx)());
  const engine::RecognizerFactory reuse =
      [] () -> std::variant<std::shared_ptr<engine::UtteranceRecognizer>, engine::SpeechError> {
    return recognizer;
  };
  return engine::transcribeFile(reuse, engine::PocketSphinxRecognizer::audioSettings(pocketSphinx),
                                engine::TextWriter(), path, cancel, progress, 1);
}

}  // namespace

std::string checkAudioInput(const uint8_t* data, size_t size) {
  static const engine::Engine engine{&transcribeWithKeptRecognizer};
  static const auto service = std::make_shared<service::OnDeviceSpeechService>(
      service::ModelCatalog({}, {kPocketSphinxModels}), [] { return &engine; });
  // Must outlive checkRun(), since the driver opens the file through its descriptor.
  const MemoryFile file(data, size);
  return checkRun({"brevane", "recognize", "-i", file.path(), "-l", "en-US"}, service);
}

std::string checkModelInput(const uint8_t* data, size_t size) {
  // One folder for the whole run, removed when the run ends.
  static const struct Folder {
    std::string path;
    Folder() {
      char name[] = "/tmp/brevane-model-fuzz-XXXXXX";
      path = ::mkdtemp(name);
      writeWhisperFolder(path, "");
    }
    ~Folder() { std::filesystem::remove_all(path); }
  } folder;
  // Replaces the previous input's model; the explicit size keeps NUL bytes in the data.
  writeWhisperFolder(folder.path, std::string(reinterpret_cast<const char*>(data), size));
  // A refused model is an acceptable outcome, so an error is a complaint only when its description
  // is empty or not valid UTF-8.
  const auto described = [](const engine::SpeechError& error) -> std::string {
    if (error.localizedDescription.empty() ||
        !platform::utf8TextFromBytes(error.localizedDescription)) {
      return "an error without a valid description";
    }
    return "";
  };
  auto loaded = engine::whisper::WhisperRecognizer::load(
      {folder.path, "en", ""}, 1, engine::EngineOptions::forLanguage("en").transcription);
  if (auto* error = std::get_if<engine::SpeechError>(&loaded)) return described(*error);
  engine::Utterance second;
  second.samples.resize(16000);
  for (size_t i = 0; i < second.samples.size(); ++i) {
    // A repeating ramp, the same on every run so that a finding can be replayed: sample 54 is
    // 1998, and sample 55 wraps from 2035 to 35.
    second.samples[i] = static_cast<int16_t>((i * 37) % 2000);
  }
  const auto outcome =
      std::get<std::unique_ptr<engine::whisper::WhisperRecognizer>>(loaded)->recognize(second, {});
  if (auto* error = std::get_if<engine::SpeechError>(&outcome)) return described(*error);
  return "";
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
  // The last argument has no NUL after it: "a\0b" gives a and b, "a\0" gives a and an empty
  // argument, and no bytes leave just the invocation name.
  if (size > 0) arguments.push_back(current);

  static const auto service = std::make_shared<service::OnDeviceSpeechService>(
      service::ModelCatalog::installed(), [] { return brevane_engine(); });
  return checkRun(arguments, service);
}

}  // namespace brevane::fuzz
