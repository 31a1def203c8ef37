// Reads a list of recordings with Whisper under several settings and prints
// each recording's text, to see what each of the engine's steps and
// roundings does to the text on every kind of speech at once. The model
// loads once a setting, and each recording is read as the tool reads it
// (but on one worker: the text does not depend on the workers).
//
//   brevane_whisper_tune MODELS LIST SETTINGS...
//
// MODELS: the folder holding whisper-base and silero-vad (or any models
// folder the tool reads). LIST: one recording a line, "kind<TAB>path"
// (anything after a second tab is left alone). Each SETTINGS is a
// blank-separated list of name=value pairs, "" for the tool's own:
//   language=zh|en|...    the model's language code (default zh), whose
//                         defaults (EngineOptions::forLanguage) the other
//                         pairs change, wherever it stands
//   vad=1|0               read where Silero VAD hears speech, or the whole
//                         recording cut at pauses (default 1)
//   whole=0|1             with vad=1, a recording of up to 30 s read whole
//                         where speech is heard in it, or in windows of its
//                         speech (wholeShortRecordings)
//   precision=int8|int8-weights|float32, encoder=..., decoder=..., half=1|0
//                         what the network rounds (see Precision), all its
//                         products or the encoder's or the decoder's
//   parity=1              every step of the engine's own off, searching as
//                         faster-whisper does (see parityOptions); later
//                         pairs still apply
//   any field of TranscriptionOptions, VoiceActivityOptions or PauseOptions
//                         by its name, such as longestPromptedWindow=0,
//                         minSilenceDuration=1 or initialPrompt=以下是普通话。
//                         (a text without blanks; initialPrompt= for none)
// Prints "SETTING<TAB>kind<TAB>path<TAB>text" a recording, the setting by
// its number from 0, and "!" and the message where a recording fails.
//
//   brevane_whisper_tune --dump DIR MODELS AUDIO [SETTINGS]
//
// writes what the network makes of the first 30 s of AUDIO, as raw float32
// files, for comparing with what bench/peer_windows.py --dump writes of the
// same: features.f32 (mel bins x 3000 frames), encoded.f32 (1500 x width)
// and first_step.f32 (the log probabilities of the first token after
// <|startoftranscript|><|LANGUAGE|><|transcribe|><|notimestamps|>).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/compute/layers.hpp"
#include "engine/engine_options.hpp"
#include "engine/pipeline/audio_reader.hpp"
#include "engine/pipeline/transcriber.hpp"
#include "engine/silero/voice_activity_detector.hpp"
#include "engine/whisper/whisper_recognizer.hpp"
#include "service/model_catalog.hpp"

using namespace brevane::engine;
using brevane::engine::whisper::Precision;
using brevane::engine::whisper::TranscriptionOptions;
using brevane::engine::whisper::WhisperRecognizer;

namespace {

// Longer than any recording, and more than any text compresses.
constexpr double kNever = 1e9;

struct Setting {
  std::string language = "zh";
  bool vad = true;
  EngineOptions options;
  Precision precision;
};

// The engine with none of its own steps: no made-up silence, no initial prompt,
// no splitting, no reading again what the text passed over, reading on
// right where the text stops (in a listen of its own), and faster-whisper's
// rules for falling back to higher temperatures and for no speech (its defaults:
// log_prob_threshold -1, no_speech_threshold 0.6, compression ratio 2.4).
TranscriptionOptions parityOptions() {
  TranscriptionOptions options;
  options.catchLoops = false;
  options.noSpeechThreshold = 0.6;
  options.noSpeechLogProbThreshold = -1.0;
  options.logProbThreshold = -1.0;
  options.speechHeard = kNever;
  options.shortestRest = 0;
  options.compressionRatioThreshold = 2.4;
  options.noSpeechCompressionRatioThreshold = kNever;
  options.shortestSplit = kNever;
  options.unreadSpeech = kNever;
  options.sparsestText = 0;
  options.readOnMargin = 0;
  options.goOnWhereStopped = false;
  options.silenceAround = 0;
  options.longestPromptedWindow = 0;
  options.conditionOnPreviousText = true;
  return options;
}

bool flag(const std::string& value) { return value == "1" || value == "true"; }

std::optional<Precision::Products> productsOf(const std::string& value) {
  if (value == "int8") return Precision::Products::kInt8;
  if (value == "int8-weights") return Precision::Products::kInt8Weights;
  if (value == "float32") return Precision::Products::kFloat;
  return std::nullopt;
}

// Sets `name` to `value`; false for a name it does not know.
bool set(Setting& setting, const std::string& name, const std::string& value) {
  TranscriptionOptions& o = setting.options.transcription;
  VoiceActivityOptions& v = setting.options.voiceActivity;
  PauseOptions& p = setting.options.pauses;
  const std::map<std::string, double*> numbers = {
      {"noSpeechThreshold", &o.noSpeechThreshold},
      {"noSpeechLogProbThreshold", &o.noSpeechLogProbThreshold},
      {"logProbThreshold", &o.logProbThreshold},
      {"speechHeard", &o.speechHeard},
      {"shortestRest", &o.shortestRest},
      {"compressionRatioThreshold", &o.compressionRatioThreshold},
      {"noSpeechCompressionRatioThreshold", &o.noSpeechCompressionRatioThreshold},
      {"shortestSplit", &o.shortestSplit},
      {"unreadSpeech", &o.unreadSpeech},
      {"timestampMargin", &o.timestampMargin},
      {"sparsestText", &o.sparsestText},
      {"sparsePause", &o.sparsePause},
      {"shortestSparseSplit", &o.shortestSparseSplit},
      {"moreInParts", &o.moreInParts},
      {"readOnMargin", &o.readOnMargin},
      {"silenceAround", &o.silenceAround},
      {"longestPromptedWindow", &o.longestPromptedWindow},
      {"longestPauseBefore", &o.longestPauseBefore},
      {"minSilenceDuration", &v.minSilenceDuration},
      {"minSpeechDuration", &v.minSpeechDuration},
      {"speechPad", &v.speechPad},
      {"cutMargin", &v.cutMargin},
      {"minPauseDuration", &p.minPauseDuration},
      {"quietSearch", &p.quietSearch},
  };
  const std::map<std::string, float*> levels = {
      {"threshold", &v.threshold},
      {"negThreshold", &v.negThreshold},
      {"speechAboveFloor", &p.speechAboveFloor},
      {"quietest", &p.quietest},
  };
  if (const auto number = numbers.find(name); number != numbers.end()) {
    *number->second = std::stod(value);
  } else if (const auto level = levels.find(name); level != levels.end()) {
    *level->second = std::stof(value);
  } else if (name == "beamSize") {
    o.beamSize = std::stoul(value);
  } else if (name == "initialPrompt") {
    o.initialPrompt = value;
  } else if (name == "goOnWhereStopped") {
    o.goOnWhereStopped = flag(value);
  } else if (name == "catchLoops") {
    o.catchLoops = flag(value);
  } else if (name == "conditionOnPreviousText") {
    o.conditionOnPreviousText = flag(value);
  } else if (name == "parity") {
    if (flag(value)) o = parityOptions();
  } else if (name == "language") {
    // taken first, in settingOf()
  } else if (name == "vad") {
    setting.vad = flag(value);
  } else if (name == "whole") {
    v.wholeShortRecordings = flag(value);
  } else if (name == "half") {
    setting.precision.halfKeysValues = flag(value);
  } else if (const auto products = productsOf(value);
             products && (name == "precision" || name == "encoder" || name == "decoder")) {
    if (name != "decoder") setting.precision.encoder = *products;
    if (name != "encoder") setting.precision.decoder = *products;
  } else {
    return false;
  }
  return true;
}

// The setting of a SETTINGS argument, or an error message.
std::variant<Setting, std::string> settingOf(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream words(text);
  for (std::string pair; words >> pair;) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) return "not a name=value pair: " + pair;
    pairs.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
  }
  Setting setting;
  for (const auto& [name, value] : pairs) {
    if (name == "language") setting.language = value;
  }
  setting.options = EngineOptions::forLanguage(setting.language);
  for (const auto& [name, value] : pairs) {
    try {
      if (!set(setting, name, value)) return "unknown setting: " + name;
    } catch (const std::exception&) {
      return "not a value for " + name + ": " + value;
    }
  }
  if (const std::string problem = setting.options.validate(); !problem.empty()) return problem;
  return setting;
}

void write(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()),
             static_cast<std::streamsize>(values.size() * sizeof(float)));
}

int dump(const std::filesystem::path& folder, const WhisperModelChoice& choice,
         const std::string& audioPath, const Setting& setting) {
  using namespace brevane::engine::whisper;
  auto opened = AudioReader::open(audioPath, LogMelSpectrogram::kSampleRate);
  auto loaded = WhisperModel::load(choice.folder, setting.precision);
  if (std::holds_alternative<SpeechError>(opened) || std::holds_alternative<SpeechError>(loaded)) {
    std::fprintf(stderr, "cannot open the audio or the model\n");
    return 2;
  }
  std::vector<float> samples;
  std::vector<int16_t> chunk;
  auto& audio = *std::get<std::unique_ptr<AudioReader>>(opened);
  while (audio.read(chunk) == AudioReader::Status::kSamples) {
    for (int16_t sample : chunk) samples.push_back(sample / 32768.0f);
  }
  const WhisperModel& model = *std::get<std::shared_ptr<const WhisperModel>>(loaded);
  compute::ComputeThreads threads(2);
  std::vector<float> features, encoded, logits;
  LogMelSpectrogram(model.melBins).compute(samples.data(), samples.size(), threads, features);
  AudioEncoder(model).encode(features, threads, encoded);
  TextDecoder text(model, 1);
  text.listen(encoded, threads);
  std::vector<TokenScorer::Token> prompt;
  const std::vector<std::string> promptTokens = {"<|startoftranscript|>", "<|" + choice.language + "|>",
                                                 "<|transcribe|>", "<|notimestamps|>"};
  for (const std::string& token : promptTokens) {
    prompt.push_back({*model.vocabulary.find(token), 0});
  }
  text.feed(prompt, threads, logits);
  std::vector<float> last(logits.end() - static_cast<long>(model.vocabulary.size()), logits.end());
  compute::logSoftmax(last.data(), last.size());
  // Frames come a row each here, a mel bin a row in the peer's.
  std::vector<float> byBin(features.size());
  const size_t frames = features.size() / model.melBins;
  for (size_t f = 0; f < frames; ++f) {
    for (size_t b = 0; b < model.melBins; ++b) byBin[b * frames + f] = features[f * model.melBins + b];
  }
  std::filesystem::create_directories(folder);
  write(folder / "features.f32", byBin);
  write(folder / "encoded.f32", encoded);
  write(folder / "first_step.f32", last);
  return 0;
}

std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n') c = ' ';
  }
  return text;
}

// The Whisper model the folder `models` has for the setting's language.
std::optional<WhisperModelChoice> whisperFor(const std::string& models, const Setting& setting) {
  const auto found =
      brevane::service::ModelCatalog({models}, {}).find(brevane::platform::Locale{setting.language});
  const auto* choice = found ? std::get_if<WhisperModelChoice>(&*found) : nullptr;
  if (!choice) return std::nullopt;
  return *choice;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--dump") {
    const auto setting = settingOf(argc > 5 ? argv[5] : "");
    const auto choice =
        std::holds_alternative<Setting>(setting) ? whisperFor(argv[3], std::get<Setting>(setting))
                                                  : std::nullopt;
    if (!choice) {
      std::fprintf(stderr, "bad setting, or no Whisper model in %s\n", argv[3]);
      return 2;
    }
    return dump(argv[2], *choice, argv[4], std::get<Setting>(setting));
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s MODELS LIST SETTINGS...\n", argv[0]);
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> recordings;  // kind, path
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string kind, path;
    if (std::getline(fields, kind, '\t') && std::getline(fields, path, '\t')) {
      recordings.emplace_back(kind, path);
    }
  }
  for (int s = 3; s < argc; ++s) {
    const auto parsed = settingOf(argv[s]);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
      std::fprintf(stderr, "%s\n", error->c_str());
      return 2;
    }
    const Setting& setting = std::get<Setting>(parsed);
    const auto choice = whisperFor(argv[1], setting);
    if (!choice) {
      std::fprintf(stderr, "no Whisper model for %s in %s\n", setting.language.c_str(), argv[1]);
      return 2;
    }
    AudioSettings audio = WhisperRecognizer::audioSettings();
    audio.voiceActivity = setting.options.voiceActivity;
    audio.pauses = setting.options.pauses;
    if (setting.vad && !choice->voiceActivityModel.empty()) {
      audio.speechDetector = silero::VoiceActivityDetector::factory(choice->voiceActivityModel);
    }
    auto loaded = WhisperRecognizer::load(*choice, 2, setting.options.transcription, setting.precision);
    if (auto* error = std::get_if<SpeechError>(&loaded)) {
      std::fprintf(stderr, "%s\n", error->localizedDescription.c_str());
      return 2;
    }
    std::shared_ptr<UtteranceRecognizer> recognizer = std::move(std::get<0>(loaded));
    const RecognizerFactory reuse =
        [recognizer]() -> std::variant<std::shared_ptr<UtteranceRecognizer>, SpeechError> {
      return recognizer;
    };
    const std::unique_ptr<TextWriter> writer = WhisperRecognizer::textWriter(*choice);
    for (const auto& [kind, path] : recordings) {
      const auto outcome = transcribeFile(reuse, audio, *writer, path, {}, nullptr, 1);
      const auto* text = std::get_if<std::string>(&outcome);
      std::printf("%d\t%s\t%s\t%s\n", s - 3, kind.c_str(), path.c_str(),
                  text ? oneLine(*text).c_str()
                       : ("!" + std::get<SpeechError>(outcome).localizedDescription).c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
