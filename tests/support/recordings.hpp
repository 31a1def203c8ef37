#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevane::testing {

// The recordings kept in the repository and what is said in them: English,
// and Mandarin.
std::string samplePath();
std::string sampleTranscript();
std::string mandarinSamplePath();
std::string mandarinSampleTranscript();
// Another sentence by the same Mandarin reader.
std::string secondMandarinSamplePath();
std::string secondMandarinSampleTranscript();

// The Whisper model that scripts/setup-models installs beside the sources.
std::string whisperModelFolder();
// The voice activity model that scripts/setup-models installs beside it.
std::string voiceActivityModelPath();

// A fresh folder, removed with everything in it when the object goes.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs ffmpeg with `arguments`, the last one being the file it makes;
// true when it succeeded.
bool runFfmpeg(const std::vector<std::string>& arguments);

// `copies` recordings, those at `paths` in turn, each followed by `pause`
// seconds of silence, as a WAV file in `folder`; its path.
std::string repeatedRecording(const TemporaryFolder& folder, const std::vector<std::string>& paths,
                              int copies, double pause);

// One way to store the sample: how ffmpeg makes it from a WAV file.
struct RecordingFormat {
  std::string name;                  // also the file's name
  std::vector<std::string> options;  // ffmpeg options after the input
  bool lossy = false;                // its codec keeps only what is heard
};

// Formats a user is likely to hand in, the audio track of a video included.
const std::vector<RecordingFormat>& commonFormats();

// Makes the sample in `format` inside `folder`; the new file's path, or ""
// if ffmpeg failed.
std::string makeSampleIn(const RecordingFormat& format, const std::string& folder);

// The 16-bit samples of a sample recording (the English one by default), as
// the bytes of its WAV data chunk.
std::string samplePcm(const std::string& path = samplePath());

// A WAV file of 16-bit PCM whose header says what it is told to, whatever
// `pcm` holds; `declaredBytes` defaults to the true length.
std::string wavBytes(int channels, int sampleRate, const std::string& pcm,
                     int64_t declaredBytes = -1);

// Writes `bytes` to a new file at `path`.
void writeFile(const std::string& path, const std::string& bytes);

// The share of `reference`'s words that `hypothesis` has, in order (from
// their longest common subsequence): 1 for a perfect transcript. Letter case
// and punctuation do not count; each Chinese character is a word.
double wordRecall(const std::string& reference, const std::string& hypothesis);

}  // namespace brevane::testing
