/*
 * Turns one audio file into text in a single pass: the audio is opened at the model's sample rate,
 * the model is loaded, and chunks go to the decoder until the file ends. The first error met is
 * returned as it is.
 */
#include "platform/transcriber.hpp"

#include <memory>
#include <vector>

#include "platform/audio_decoder.hpp"
#include "platform/pocketsphinx_decoder.hpp"
#include "platform/transcript.hpp"

namespace brevane::platform {

std::variant<std::string, SpeechError> transcribe(const ModelPaths& model,
                                                  const std::string& path,
                                                  const std::atomic<bool>& cancelled) {
  // The file is opened before the model is loaded, so bad input is told at once.
  auto opened = AudioDecoder::open(path, PocketSphinxDecoder::sampleRateOf(model));
  if (auto* error = std::get_if<SpeechError>(&opened)) return *error;
  // A reference only: `opened` keeps ownership and must outlive the loop.
  AudioDecoder& audio = *std::get<std::unique_ptr<AudioDecoder>>(opened);

  auto loaded = PocketSphinxDecoder::load(model);
  if (auto* error = std::get_if<SpeechError>(&loaded)) return *error;
  PocketSphinxDecoder& decoder = *std::get<std::unique_ptr<PocketSphinxDecoder>>(loaded);

  std::vector<int16_t> chunk;
  size_t sampleCount = 0;
  decoder.startUtterance();
  for (;;) {
    // Checked once a chunk, so cancelling waits for the chunk in hand, and for the model's loading
    // before that.
    if (cancelled.load()) return std::string();
    const AudioDecoder::Status status = audio.read(chunk);
    if (status == AudioDecoder::Status::kFailed) return audio.error();
    if (status == AudioDecoder::Status::kEnd) break;
    sampleCount += chunk.size();
    decoder.process(chunk.data(), chunk.size());
  }
  std::string transcript;
  appendWords(transcript, decoder.finishUtterance());
  // Tested before the empty transcript, so that a file without samples is not reported as one
  // without speech.
  if (sampleCount == 0) return SpeechError{"文件中没有可解码的音频数据"};
  if (transcript.empty()) return SpeechError{"未检测到语音"};
  return transcript;
}

}  // namespace brevane::platform
