#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "engine/compute/compute_threads.hpp"
#include "engine/compute/spare_core.hpp"
#include "engine/pipeline/audio_settings.hpp"
#include "engine/pipeline/text_writer.hpp"
#include "engine/pipeline/utterance_recognizer.hpp"
#include "engine/speech_model.hpp"
#include "engine/whisper/network/audio_encoder.hpp"
#include "engine/whisper/network/log_mel_spectrogram.hpp"
#include "engine/whisper/network/text_decoder.hpp"
#include "engine/whisper/network/whisper_model.hpp"
#include "engine/whisper/transcription_options.hpp"
#include "engine/whisper/window_policy.hpp"

namespace brevane::engine::whisper {

// Transcribes windows of up to 30 s with a Whisper model, in one language.
// It is the network a WindowPolicy reads each window with.
class WhisperRecognizer : public UtteranceRecognizer, private WindowReader {
 public:
  // Loads the model of `choice` and readies a recognizer computing on `threads`
  // threads (1 or 2), reading windows as `options` say (EngineOptions has
  // each language's defaults), its network rounding as `precision` says.
  static std::variant<std::unique_ptr<WhisperRecognizer>, SpeechError> load(
      const WhisperModelChoice& choice, int threads, const TranscriptionOptions& options,
      const Precision& precision = {});

  // A factory of recognizers loaded as load() loads them.
  static RecognizerFactory factory(const WhisperModelChoice& choice, int threads,
                                   const TranscriptionOptions& options,
                                   const Precision& precision = {});

  // The audio a model reads: 16 kHz, in windows of up to 30 s.
  static AudioSettings audioSettings();

  // The writer of Whisper's text in the language of `choice`: in Chinese,
  // in the script `choice` converts to, with full-width marks.
  static std::unique_ptr<TextWriter> textWriter(const WhisperModelChoice& choice);

  // The window's segments, none where the model finds no speech in it, each
  // after the pause the detector heard between it and the one before.
  // Where the options ask for it, its first reading goes after the text of
  // the window before.
  std::variant<std::vector<TextPiece>, SpeechError> recognize(const Utterance& utterance,
                                                              const TextBefore& before) override;

  // A second recognizer sharing the loaded model; this one and the second
  // then compute on one thread each, the two of them on a core each, and
  // on both while the other waits for the text of its window or has
  // nothing left to read (lendCore).
  std::unique_ptr<UtteranceRecognizer> splitInTwo() override;
  void lendCore(bool lent) override;

 private:
  // On `threads` threads, or on one and the core `spare` lends.
  WhisperRecognizer(std::shared_ptr<const WhisperModel> model, std::vector<int> prompt,
                    const TranscriptionOptions& options, int threads,
                    std::shared_ptr<compute::SpareCore> spare = nullptr);

  // Computes the features of the samples, encodes them, and has the text
  // recognizer attend to them.
  void listen(const float* samples, size_t count, size_t before, size_t after) override;
  bool hasTextBefore() override;
  // One reading of the window listened to: a beam search at temperature 0,
  // tokens drawn above it; after the prompt asked for, where there is one.
  Attempt search(float temperature, Prompt prompt, bool giveUpLoops, size_t beams,
                 const std::vector<int>& begun) override;
  // Whether `written`, read after the text before or after the initial
  // prompt, says that prompt back.
  bool echoesPrompt(const std::string& written, bool afterText) const;
  // How many times over `written` text compresses (zlib).
  static double compression(const std::string& written);

  std::shared_ptr<const WhisperModel> model_;
  std::vector<int> prompt_;  // the initial prompt, if any, then the start
  size_t start_;             // where in prompt_ the start token is
  std::string echo_;         // what a reading that says the initial prompt back begins with
  // The window being read: what tells the text before it, and that text
  // as a prompt once told (empty for none), and as written.
  const TextBefore* before_ = nullptr;
  std::optional<std::vector<int>> textBefore_;
  std::string textBeforeWritten_;
  std::unordered_set<std::string_view> echoRuns_;  // its runs of kEchoedBytes bytes
  TranscriptionOptions options_;
  int timestampBegin_;  // the id of the timestamp 0.00
  // Split in two, the core each lends the other while it waits.
  std::shared_ptr<compute::SpareCore> spare_;
  std::optional<compute::SpareCore::Lending> lent_;
  std::unique_ptr<compute::ComputeThreads> threads_;
  LogMelSpectrogram spectrogram_;
  AudioEncoder encoder_;
  TextDecoder text_;
  std::vector<float> samples_, padded_, features_, audio_;
};

}  // namespace brevane::engine::whisper
