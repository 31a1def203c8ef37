#include "engine/pocketsphinx/pocketsphinx_recognizer.hpp"

#include <fstream>
#include <sstream>

#include "engine/pipeline/library_logging.hpp"
#include "engine/pocketsphinx/recognizer_process.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>

#include <csetjmp>

namespace brevane::engine {

namespace {

// PocketSphinx ends the process where an allocation fails, unless told to
// jump back instead: `call` runs with that jump set, and false is memory
// that ran out part way (what PocketSphinx held then is left as it was).
// The jump is the process's own: only the thread that holds the decoder
// calls PocketSphinx in a process, and `call` holds nothing to destroy.
template <typename Call>
bool withAllocationsChecked(const Call& call) {
  std::jmp_buf failed;
  if (setjmp(failed) != 0) {
    ckd_set_jump(nullptr, 0);
    return false;
  }
  ckd_set_jump(&failed, 0);
  call();
  ckd_set_jump(nullptr, 0);
  return true;
}

}  // namespace

int PocketSphinxRecognizer::sampleRateOf(const PocketSphinxModel& model) {
  std::ifstream params(model.acousticModel + "/feat.params");
  std::string name;
  double value = 0;
  for (std::string line; std::getline(params, line);) {
    std::istringstream fields(line);
    if (fields >> name >> value && name == "-samprate" && value >= 8000 && value <= 48000) {
      return static_cast<int>(value);
    }
  }
  return 16000;
}

std::variant<std::unique_ptr<PocketSphinxRecognizer>, SpeechError> PocketSphinxRecognizer::load(
    const PocketSphinxModel& model, const std::vector<std::string>& extraSettings) {
  silenceLibraryLogging();
  std::vector<std::string> settings = {
      "-hmm", model.acousticModel,
      "-lm", model.languageModel,
      "-dict", model.dictionary,
      "-samprate", std::to_string(sampleRateOf(model)),
      // Caps the search at 5000 active HMMs a frame: about 15% less decoding
      // time with the same words on real, noisy, low-rate MP3 and synthetic
      // speech (bench/run --tune); at 2000 noisy speech loses words.
      "-maxhmmpf", "5000",
  };
  settings.insert(settings.end(), extraSettings.begin(), extraSettings.end());
  std::vector<char*> argv;
  for (std::string& setting : settings) argv.push_back(setting.data());
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  // Where memory runs out part way, what was loaded stays: it is little
  // beside what the process goes on to free as it ends.
  if (!withAllocationsChecked([&] {
        config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
        if (config) decoder = ps_init(config);
      })) {
    return SpeechError{kOutOfMemory};
  }
  if (!config) return SpeechError{"语音模型配置无效"};
  cmd_ln_free_r(config);
  if (!decoder) return SpeechError{"语音模型加载失败，模型文件可能已损坏"};
  return std::unique_ptr<PocketSphinxRecognizer>(new PocketSphinxRecognizer(decoder, std::move(settings)));
}

// A decoder that ran out of memory part way may be in no state to free.
PocketSphinxRecognizer::~PocketSphinxRecognizer() {
  if (!outOfMemory_) ps_free(decoder_);
}

RecognizerFactory PocketSphinxRecognizer::factory(const PocketSphinxModel& model,
                                                  const std::vector<std::string>& extraSettings) {
  return recognizerFactory([model, extraSettings] { return load(model, extraSettings); });
}

AudioSettings PocketSphinxRecognizer::audioSettings(const PocketSphinxModel& model) {
  return {sampleRateOf(model), {15, 30}};
}

std::variant<std::vector<TextPiece>, SpeechError> PocketSphinxRecognizer::recognize(
    const Utterance& utterance, const TextBefore&) {
  const std::vector<int16_t>& samples = utterance.samples;
  const char* hypothesis = nullptr;  // none where the utterance cannot start
  outOfMemory_ = outOfMemory_ || !withAllocationsChecked([&] {
    if (ps_start_utt(decoder_) < 0) return;
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    int32 score = 0;
    hypothesis = ps_get_hyp(decoder_, &score);
  });
  if (outOfMemory_) return SpeechError{kOutOfMemory};
  return std::vector<TextPiece>{{hypothesis ? hypothesis : ""}};
}

// The second runs in a child process forked from this one, sharing the
// loaded model's memory: this engine version cannot share a model between
// two decoders in one process. This one goes on as it was.
std::unique_ptr<UtteranceRecognizer> PocketSphinxRecognizer::splitInTwo() {
  return RecognizerProcess::fork(*this);
}

}  // namespace brevane::engine
