#include "engine/pipeline/audio_reader.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "support/recordings.hpp"

namespace brevane::engine {
namespace {

// Decodes all of `path`; the samples, or the error's description.
std::variant<std::vector<int16_t>, std::string> decodeAll(const std::string& path) {
  auto opened = AudioReader::open(path, 16000);
  if (auto* error = std::get_if<SpeechError>(&opened)) return error->localizedDescription;
  AudioReader& decoder = *std::get<std::unique_ptr<AudioReader>>(opened);
  std::vector<int16_t> all;
  std::vector<int16_t> chunk;
  for (;;) {
    const auto status = decoder.read(chunk);
    if (status == AudioReader::Status::kFailed) return decoder.error().localizedDescription;
    if (status == AudioReader::Status::kEnd) return all;
    EXPECT_FALSE(chunk.empty());
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
}

std::string bytesOf(const std::string& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

constexpr size_t kSampleLength = 52640;  // the sample's samples at 16 kHz

struct Match {
  double correlation = 0;  // normalized, at the best lag
  double gain = 0;         // of `decoded`'s level over the source's there
};

// How well `decoded` matches `source` over a second of its middle, at the
// lag (within a tenth of a second either way, as codecs pad) where they
// match best.
Match bestMatch(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
  constexpr long kLags = 1600, kStretch = 16000;
  const long from = static_cast<long>(source.size()) / 2 - kStretch / 2;
  Match best;
  for (long lag = -kLags; lag <= kLags; ++lag) {
    if (from + lag < 0 || from + lag + kStretch > static_cast<long>(decoded.size())) continue;
    double both = 0, sourceEnergy = 0, decodedEnergy = 0;
    for (long i = from; i < from + kStretch; ++i) {
      const double a = source[static_cast<size_t>(i)], b = decoded[static_cast<size_t>(i + lag)];
      both += a * b, sourceEnergy += a * a, decodedEnergy += b * b;
    }
    const double correlation = both / std::sqrt(sourceEnergy * decodedEnergy + 1e-9);
    if (correlation > best.correlation) best = {correlation, std::sqrt(decodedEnergy / sourceEnergy)};
  }
  return best;
}

TEST(AudioReaderTest, EveryCommonFormatBecomesTheSame16kMonoSignal) {
  testing::TemporaryFolder folder;
  const std::string pcm = testing::samplePcm();
  std::vector<int16_t> source(pcm.size() / 2);
  std::memcpy(source.data(), pcm.data(), source.size() * 2);
  for (const auto& format : testing::commonFormats()) {
    SCOPED_TRACE(format.name);
    const std::string path = testing::makeSampleIn(format, folder.path());
    ASSERT_FALSE(path.empty());
    const auto decoded = decodeAll(path);
    ASSERT_TRUE(std::holds_alternative<std::vector<int16_t>>(decoded))
        << std::get<std::string>(decoded);
    const auto& samples = std::get<std::vector<int16_t>>(decoded);
    // Lossy codecs pad a little at either end.
    EXPECT_NEAR(static_cast<double>(samples.size()), kSampleLength, 0.03 * kSampleLength);
    // The same signal: samples in the wrong order of bytes, channels mixed
    // wrongly, a rate taken for another or a resampler that drops a little
    // of each frame would not match. Its level may change where channels
    // were mixed to make the file (-3 dB in stereo, -11 dB in 5.1) and
    // mixed back here.
    const Match match = bestMatch(source, samples);
    EXPECT_GT(match.correlation, format.lossy ? 0.9 : 0.99);
    EXPECT_GT(match.gain, 0.25);
    EXPECT_LT(match.gain, 2.0);
  }
}

TEST(AudioReaderTest, BadInputIsDescribed) {
  testing::TemporaryFolder folder;
  std::mt19937 random(7);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  testing::writeFile(folder.file("empty.wav"), "");
  testing::writeFile(folder.file("noise.wav"), noise);
  testing::writeFile(folder.file("header.wav"), bytesOf(testing::samplePath(), 30));
  testing::writeFile(folder.file("text.wav"), "这不是音频。 This is not audio.\n");
  ASSERT_TRUE(testing::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32:r=5", "-t", "1",
                                  "-c:v", "mpeg4", folder.file("silent-film.mp4")}));
  // A list that names another file beside it, as FFmpeg's own safe mode
  // lets it: following it would read any file there.
  testing::writeFile(folder.file("named.wav"), bytesOf(testing::samplePath(), 1 << 20));
  testing::writeFile(folder.file("list.wav"), "ffconcat version 1.0\nfile 'named.wav'\n");

  const std::pair<std::string, std::string> cases[] = {
      {folder.path(), "路径是一个文件夹，不是音频文件"},
      {folder.file("absent.wav"), "音频文件不存在"},
      {"/dev/null", "路径不是普通文件"},
      {folder.file("empty.wav"), "音频文件是空的"},
      {folder.file("noise.wav"), "无法识别的音频格式，文件可能已损坏或不是音频文件"},
      {folder.file("header.wav"), "无法识别的音频格式，文件可能已损坏或不是音频文件"},
      {folder.file("text.wav"), "无法识别的音频格式，文件可能已损坏或不是音频文件"},
      {folder.file("silent-film.mp4"), "文件中没有音频"},
      {folder.file("list.wav"), "无法识别的音频格式，文件可能已损坏或不是音频文件"},
  };
  for (const auto& [path, description] : cases) {
    SCOPED_TRACE(path);
    const auto decoded = decodeAll(path);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
    EXPECT_EQ(std::get<std::string>(decoded), description);
  }
}

// A session description names a port for RTP: following it, the tool would
// listen on the network, and whoever sent packets there would give the
// audio it reads. Here packets of 8-bit mu-law come for ten seconds.
TEST(AudioReaderTest, ASessionDescriptionListensToNoPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A port free now, found by binding to any and letting it go.
  socklen_t length = sizeof address;
  const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  const bool bound = probe >= 0 &&
                     ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (probe >= 0) ::close(probe);
  const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (!bound || socket < 0) GTEST_SKIP() << "no UDP on the loopback here";
  const int port = ntohs(address.sin_port) & ~1;  // RTP's port is even
  address.sin_port = htons(static_cast<uint16_t>(port));

  testing::TemporaryFolder folder;
  testing::writeFile(folder.file("session.wav"),
                     "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=x\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=audio " + std::to_string(port) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n");
  std::atomic<bool> done{false};
  std::thread packets([&] {
    for (uint32_t n = 0; n < 500 && !done; ++n) {
      unsigned char packet[12 + 160];
      std::memset(packet, 0x55, sizeof packet);  // samples, and the source's id
      packet[0] = 0x80, packet[1] = 0;           // version 2, mu-law
      packet[2] = static_cast<unsigned char>(n >> 8), packet[3] = static_cast<unsigned char>(n);
      for (int b = 0; b < 4; ++b) packet[4 + b] = static_cast<unsigned char>(n * 160 >> (24 - 8 * b));
      ::sendto(socket, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof address);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto decoded = decodeAll(folder.file("session.wav"));
  done = true;
  packets.join();
  ::close(socket);
  ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << "took audio from the network";
  EXPECT_EQ(std::get<std::string>(decoded), "无法识别的音频格式，文件可能已损坏或不是音频文件");
}

TEST(AudioReaderTest, TruncatedFileDecodesWhatIsThere) {
  testing::TemporaryFolder folder;
  const std::string half = bytesOf(testing::samplePath(), 44 + kSampleLength);  // header + half
  testing::writeFile(folder.file("half.wav"), half);
  const auto decoded = decodeAll(folder.file("half.wav"));
  ASSERT_TRUE(std::holds_alternative<std::vector<int16_t>>(decoded));
  EXPECT_NEAR(static_cast<double>(std::get<std::vector<int16_t>>(decoded).size()),
              kSampleLength / 2, 100);
}

}  // namespace
}  // namespace brevane::engine
