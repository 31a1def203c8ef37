#include "engine/pipeline/audio_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/pipeline/library_logging.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace brevane::engine {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// Rates outside these are damage, not audio: at 1 Hz a few kilobytes would
// claim hours of sound and take as long to recognize.
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 1000000;

bool plausibleRate(int rate) { return rate >= kLowestRate && rate <= kHighestRate; }

SpeechError failure(const char* description) { return SpeechError{description}; }

struct File {
  int fd = -1;
  bool regular = false;
  int64_t size = 0;
};

int readFile(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<File*>(opaque);
  for (;;) {
    const ssize_t n = ::read(file->fd, buffer, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seekFile(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<File*>(opaque);
  if (whence & AVSEEK_SIZE) return file->regular ? file->size : AVERROR(ENOSYS);
  const off_t position = ::lseek(file->fd, offset, whence & ~AVSEEK_FORCE);
  return position < 0 ? AVERROR(errno) : position;
}

// Some formats (playlists, concatenation lists, session descriptions) name
// further files, URLs or ports inside the data. Following them would let a
// file read or fetch anything, or have the tool take audio from the
// network. Formats that open through the context are refused here; those
// that open on their own (a session description's RTP, a concatenation
// list's files) by a list of protocols allowed that names none.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

struct AudioReader::Impl {
  File file;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int streamIndex = -1;
  int outputRate = 0;
  bool draining = false;
  bool finished = false;
  // The input that `resampler` was made for, as the frames give it, to
  // notice a change mid-stream (a resampler made anew drops what its filter
  // holds: made for every frame, it would drop a little of each).
  int inputRate = 0;
  int inputFormat = -1;
  AVChannelLayout inputLayout{};

  ~Impl() {
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_channel_layout_uninit(&inputLayout);
    if (file.fd >= 0) ::close(file.fd);
  }

  // The steps of opening, each returning a description of what is wrong,
  // or null. The file itself, as only a regular file or a pipe:
  const char* openFile(const std::string& path) {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) {
      if (errno == EACCES) return "没有读取音频文件的权限";
      if (errno == ENOENT) return "音频文件不存在";
      return "无法打开音频文件";
    }
    struct stat info;
    if (::fstat(file.fd, &info) != 0) return "无法打开音频文件";
    if (S_ISDIR(info.st_mode)) return "路径是一个文件夹，不是音频文件";
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) return "路径不是普通文件";
    file.regular = S_ISREG(info.st_mode);
    file.size = info.st_size;
    if (file.regular && file.size == 0) return "音频文件是空的";
    return nullptr;
  }

  // Its container, read through `file` alone:
  const char* openContainer(const std::string& path) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return kOutOfMemory;
    io = avio_alloc_context(buffer, kIoBufferSize, 0, &file, readFile, nullptr,
                            file.regular ? seekFile : nullptr);
    if (!io) {
      av_free(buffer);
      return kOutOfMemory;
    }
    format = avformat_alloc_context();
    if (!format) return kOutOfMemory;
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuseNestedOpen;
    AVDictionary* options = nullptr;
    if (av_dict_set(&options, "protocol_whitelist", "none", 0) < 0) return kOutOfMemory;
    // The path only hints at the format by its extension; the data is read from `io`.
    const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return "无法识别的音频格式，文件可能已损坏或不是音频文件";
    // Some formats tell their parameters only here; a file that fails this
    // may still decode, so the track search decides.
    avformat_find_stream_info(format, nullptr);
    return nullptr;
  }

  // And its best audio track, with a decoder:
  const char* openTrack() {
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex == AVERROR_DECODER_NOT_FOUND) return "不支持这种音频编码";
    if (streamIndex < 0) return "文件中没有音频";
    const AVCodecParameters& track = *format->streams[streamIndex]->codecpar;
    if (track.sample_rate != 0 && !plausibleRate(track.sample_rate)) return "音频采样率无效";
    codec = avcodec_alloc_context3(decoder);
    if (!codec) return kOutOfMemory;
    if (avcodec_parameters_to_context(codec, &track) < 0 ||
        avcodec_open2(codec, decoder, nullptr) < 0) {
      return "无法解码这种音频编码";
    }
    return nullptr;
  }

  // Readies the resampler for `input`; a description of what is wrong if it cannot be.
  const char* prepareResampler(const AVFrame& input) {
    if (resampler && input.sample_rate == inputRate && input.format == inputFormat &&
        av_channel_layout_compare(&input.ch_layout, &inputLayout) == 0) {
      return nullptr;
    }
    if (!plausibleRate(input.sample_rate)) return "音频采样率无效";
    if (input.ch_layout.nb_channels <= 0) return "音频声道数无效";
    av_channel_layout_uninit(&inputLayout);
    if (av_channel_layout_copy(&inputLayout, &input.ch_layout) < 0) return kOutOfMemory;
    inputRate = input.sample_rate;
    inputFormat = input.format;
    swr_free(&resampler);
    // Channels in no order stand for the usual layout of their count.
    AVChannelLayout layout{};
    if (input.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&layout, input.ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&layout, &input.ch_layout) < 0) {
      return kOutOfMemory;
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    const bool ready = swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_S16, outputRate,
                                           &layout, static_cast<AVSampleFormat>(inputFormat),
                                           inputRate, 0, nullptr) == 0 &&
                       swr_init(resampler) == 0;
    av_channel_layout_uninit(&layout);
    if (!ready) swr_free(&resampler);
    return ready ? nullptr : "音频格式无法转换";
  }

  // Converts `input` (or, given none, what the resampler still holds).
  bool convert(const AVFrame* input, std::vector<int16_t>& chunk) {
    const int inCount = input ? input->nb_samples : 0;
    const int capacity = swr_get_out_samples(resampler, inCount);
    if (capacity <= 0) return capacity == 0;
    chunk.resize(static_cast<size_t>(capacity));
    uint8_t* out = reinterpret_cast<uint8_t*>(chunk.data());
    const int n = swr_convert(resampler, &out, capacity,
                              input ? const_cast<const uint8_t**>(input->extended_data) : nullptr,
                              inCount);
    if (n < 0) return false;
    chunk.resize(static_cast<size_t>(n));
    return true;
  }

  // Hands the decoder the next packet of our track, or tells it the input is over.
  void feed() {
    for (;;) {
      if (av_read_frame(format, packet) < 0) {
        avcodec_send_packet(codec, nullptr);
        draining = true;
        return;
      }
      const bool ours = packet->stream_index == streamIndex;
      if (ours) avcodec_send_packet(codec, packet);  // a damaged packet is skipped
      av_packet_unref(packet);
      if (ours) return;
    }
  }
};

AudioReader::AudioReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AudioReader::~AudioReader() = default;

std::variant<std::unique_ptr<AudioReader>, SpeechError> AudioReader::open(
    const std::string& path, int sampleRate) {
  silenceLibraryLogging();
  auto impl = std::make_unique<Impl>();
  impl->outputRate = sampleRate;
  const char* problem = !impl->packet || !impl->frame ? kOutOfMemory : impl->openFile(path);
  if (!problem) problem = impl->openContainer(path);
  if (!problem) problem = impl->openTrack();
  if (problem) return failure(problem);
  return std::unique_ptr<AudioReader>(new AudioReader(std::move(impl)));
}

double AudioReader::duration() const {
  const AVStream& stream = *impl_->format->streams[impl_->streamIndex];
  if (stream.duration > 0) return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  if (impl_->format->duration > 0) {
    return static_cast<double>(impl_->format->duration) / AV_TIME_BASE;
  }
  return 0;
}

AudioReader::Status AudioReader::read(std::vector<int16_t>& chunk) {
  Impl& d = *impl_;
  chunk.clear();
  while (!d.finished) {
    const int received = avcodec_receive_frame(d.codec, d.frame);
    if (received == 0) {
      const char* problem = d.prepareResampler(*d.frame);
      if (!problem && !d.convert(d.frame, chunk)) problem = "音频格式无法转换";
      av_frame_unref(d.frame);
      if (problem) {
        error_ = failure(problem);
        return Status::kFailed;
      }
      if (!chunk.empty()) return Status::kSamples;
    } else if (received == AVERROR(EAGAIN) && !d.draining) {
      d.feed();
    } else if (received == AVERROR(EAGAIN) || received == AVERROR_EOF || d.draining) {
      d.finished = true;
      if (d.resampler && !d.convert(nullptr, chunk)) chunk.clear();
      if (!chunk.empty()) return Status::kSamples;
    } else {
      d.feed();  // a frame that failed to decode is skipped
    }
  }
  return Status::kEnd;
}

}  // namespace brevane::engine
