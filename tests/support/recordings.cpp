/*
 * Supplies tests with audio and scores transcripts of it. Recordings come from the source tree,
 * from ffmpeg conversions and joins of them, or from WAV bytes assembled by hand. The helpers that
 * make files with ffmpeg go through runFfmpeg and give back the new file's path, or an empty
 * string on failure. Scoring splits both texts into normalized words and compares the two
 * sequences.
 */
#include "support/recordings.hpp"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/utf8.hpp"
#include "support/process.hpp"

namespace brevane::testing {

namespace {

// Chinese punctuation such as U+3002 lies below 0x3400 and so counts as a break, not a word.
bool isIdeograph(char32_t c) { return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3FFFF); }

// Lower-case words of letters, digits and apostrophes; each Chinese
// character a word of its own; everything else a break.
std::vector<std::string> words(const std::string& text) {
  // The last element is the word being built and may be empty; "He's 一二" ends as "he's", "一", "二".
  std::vector<std::string> result(1);
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = platform::nextCodePoint(text, i);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') {
      result.back() += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      result.back() += static_cast<char>(c - 'A' + 'a');
    } else {
      if (!result.back().empty()) result.emplace_back();
      if (isIdeograph(c)) result.back() = text.substr(start, i - start), result.emplace_back();
    }
  }
  if (result.back().empty()) result.pop_back();
  return result;
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string samplePath() { return BREVANE_SOURCE_DIR "/samples/he-might-even.wav"; }

std::string sampleTranscript() { return firstLine(BREVANE_SOURCE_DIR "/samples/he-might-even.txt"); }

std::string mandarinSamplePath() { return BREVANE_SOURCE_DIR "/samples/yi-er-xian.wav"; }

std::string mandarinSampleTranscript() {
  return firstLine(BREVANE_SOURCE_DIR "/samples/yi-er-xian.txt");
}

std::string secondMandarinSamplePath() { return BREVANE_SOURCE_DIR "/samples/shen-zhi-chu-xian.wav"; }

std::string secondMandarinSampleTranscript() {
  return firstLine(BREVANE_SOURCE_DIR "/samples/shen-zhi-chu-xian.txt");
}

std::string whisperModelFolder() { return BREVANE_SOURCE_DIR "/share/brevane/models/whisper-base"; }

std::string voiceActivityModelPath() {
  return BREVANE_SOURCE_DIR "/share/brevane/models/silero-vad/silero_vad_16k.safetensors";
}

TemporaryFolder::TemporaryFolder() {
  char name[] = "/tmp/brevane-test-XXXXXX";
  path_ = ::mkdtemp(name);
}

TemporaryFolder::~TemporaryFolder() {
  // Passing an error code selects the overload that reports failure through it instead of
  // throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool runFfmpeg(const std::vector<std::string>& arguments) {
  // These options keep ffmpeg from reading standard input and let it overwrite an existing output
  // file.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProcess("/usr/bin/ffmpeg", argv).exitStatus == 0;
}

const std::vector<RecordingFormat>& commonFormats() {
  // The video entry adds a second input, a generated colour picture without end; -shortest stops
  // it with the recording, and the maps take the picture from input 1 and the sound from input 0.
  static const std::vector<RecordingFormat> formats = {
      {"mono-48k.wav", {"-ar", "48000"}},
      {"stereo-44k-float.wav", {"-ac", "2", "-ar", "44100", "-c:a", "pcm_f32le"}},
      {"22k-unsigned.wav", {"-ar", "22050", "-c:a", "pcm_u8"}},
      {"48k-24bit-6ch.wav", {"-ac", "6", "-ar", "48000", "-c:a", "pcm_s24le"}},
      {"clip.flac", {"-c:a", "flac"}},
      {"clip.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, true},
      {"clip.m4a", {"-c:a", "aac", "-b:a", "96k"}, true},
      {"clip.ogg", {"-c:a", "libvorbis"}, true},
      {"clip.opus", {"-c:a", "libopus", "-b:a", "32k"}, true},
      {"clip.aiff", {"-c:a", "pcm_s16be"}},
      {"clip.caf", {"-c:a", "pcm_s16le"}},
      {"video.mp4", {"-f", "lavfi", "-i", "color=c=blue:s=64x64:r=5", "-shortest",
                     "-map", "1:v", "-map", "0:a", "-c:v", "mpeg4", "-c:a", "aac"}, true},
  };
  return formats;
}

std::string makeSampleIn(const RecordingFormat& format, const std::string& folder) {
  std::vector<std::string> arguments{"-i", samplePath()};
  arguments.insert(arguments.end(), format.options.begin(), format.options.end());
  const std::string path = folder + "/" + format.name;
  arguments.push_back(path);
  return runFfmpeg(arguments) ? path : "";
}

std::string samplePcm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  return bytes.substr(44);  // the samples' headers are the plain 44-byte one
}

std::string wavBytes(int channels, int sampleRate, const std::string& pcm,
                     int64_t declaredBytes) {
  // A negative length means the real one; any other value goes into both size fields, even when it
  // disagrees with `pcm`.
  const uint32_t dataBytes = static_cast<uint32_t>(declaredBytes < 0 ? pcm.size() : declaredBytes);
  std::string out;
  // Lowest byte first, as RIFF wants: 16 becomes 10 00 00 00 in hex.
  const auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i)); };
  const auto u16 = [&](uint32_t v) { for (int i = 0; i < 2; ++i) out += static_cast<char>(v >> (8 * i)); };
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for
  // the data header make 36.
  u32(36 + dataBytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(static_cast<uint32_t>(channels));
  u32(static_cast<uint32_t>(sampleRate));
  u32(static_cast<uint32_t>(sampleRate * channels * 2));
  u16(static_cast<uint32_t>(channels * 2));
  u16(16);
  out += "data";
  u32(dataBytes);
  return out + pcm;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string repeatedRecording(const TemporaryFolder& folder, const std::vector<std::string>& paths,
                              int copies, double pause) {
  std::vector<std::string> arguments;
  std::ostringstream filter;
  for (int i = 0; i < copies; ++i) {
    arguments.insert(arguments.end(), {"-i", paths[static_cast<size_t>(i) % paths.size()]});
    // Two copies with a pause of 1.5 build
    // [0]apad=pad_dur=1.5[a0];[1]apad=pad_dur=1.5[a1];[a0][a1]concat=n=2:v=0:a=1. `paths` must not
    // be empty, since its size is the divisor that picks each input.
    filter << '[' << i << "]apad=pad_dur=" << pause << "[a" << i << "];";
  }
  for (int i = 0; i < copies; ++i) filter << "[a" << i << ']';
  filter << "concat=n=" << copies << ":v=0:a=1";
  const std::string out = folder.file("repeated.wav");
  arguments.insert(arguments.end(), {"-y", "-filter_complex", filter.str(), out});
  return runFfmpeg(arguments) ? out : "";
}

double wordRecall(const std::string& reference, const std::string& hypothesis) {
  const std::vector<std::string> ref = words(reference);
  const std::vector<std::string> hyp = words(hypothesis);
  // common[i][j] is the length of the longest common subsequence of the first i reference words
  // and the first j hypothesis words; row and column 0 stay zero. Reference "a b c" against "a c"
  // gives 2, a recall of 2/3. Extra words in the hypothesis cost nothing.
  std::vector<std::vector<size_t>> common(ref.size() + 1, std::vector<size_t>(hyp.size() + 1));
  for (size_t i = 1; i <= ref.size(); ++i) {
    for (size_t j = 1; j <= hyp.size(); ++j) {
      common[i][j] = ref[i - 1] == hyp[j - 1] ? common[i - 1][j - 1] + 1
                                              : std::max(common[i - 1][j], common[i][j - 1]);
    }
  }
  // An empty reference has no word to miss, and the check avoids dividing by zero.
  return ref.empty() ? 1.0 : static_cast<double>(common[ref.size()][hyp.size()]) / ref.size();
}

}  // namespace brevane::testing
