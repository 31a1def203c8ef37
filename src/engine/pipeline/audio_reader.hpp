#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/speech_error.hpp"

namespace brevane::engine {

// Decodes the audio track of any file FFmpeg reads into mono 16-bit samples
// at one sample rate, a chunk at a time, so a long file is never held whole.
class AudioReader {
 public:
  enum class Status { kSamples, kEnd, kFailed };

  // Opens the file at `path` (its bytes used as they are: never read as a
  // URL or a protocol) and finds its audio track. Failures are described in
  // the words the user reads.
  static std::variant<std::unique_ptr<AudioReader>, SpeechError> open(const std::string& path,
                                                                      int sampleRate);
  ~AudioReader();

  // Replaces `chunk` with the next samples. kEnd once the track is over;
  // a damaged stretch is skipped, a truncated file ends where its data ends.
  Status read(std::vector<int16_t>& chunk);

  // How long the track lasts, in seconds, as the file tells; 0 when it
  // does not.
  double duration() const;

  // Why read() failed.
  const SpeechError& error() const { return error_; }

 private:
  struct Impl;
  explicit AudioReader(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  SpeechError error_;
};

}  // namespace brevane::engine
