#include "engine/whisper/model/model_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace brevane::engine::whisper {

namespace {

constexpr const char* kTruncated = "语音模型文件不完整";
constexpr const char* kMalformed = "语音模型文件格式无效";
constexpr uint32_t kOldestVersion = 5;  // the layout read here: typed arrays, aliases
constexpr uint32_t kNewestVersion = 6;
constexpr size_t kMaxRank = 4;
constexpr size_t kBufferSize = 1 << 20;

enum class Type : uint8_t { kFloat32, kInt8, kInt16, kInt32, kFloat16, kBFloat16 };

size_t sizeOf(Type type) {
  switch (type) {
    case Type::kInt8: return 1;
    case Type::kInt16: case Type::kFloat16: case Type::kBFloat16: return 2;
    case Type::kFloat32: case Type::kInt32: return 4;
  }
  return 0;
}

float fromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

float halfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  const uint32_t exponent = (half >> 10) & 0x1F;
  const uint32_t mantissa = half & 0x3FF;
  if (exponent == 0x1F) return fromBits(sign | 0x7F800000 | (mantissa << 13));
  if (exponent != 0) return fromBits(sign | ((exponent + 112) << 23) | (mantissa << 13));
  // Zero or subnormal: mantissa * 2^-24.
  const float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
  return sign ? -magnitude : magnitude;
}

template <typename T>
T load(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

float widen(Type type, const unsigned char* bytes) {
  switch (type) {
    case Type::kFloat32: return load<float>(bytes);
    case Type::kInt8: return static_cast<float>(load<int8_t>(bytes));
    case Type::kInt16: return static_cast<float>(load<int16_t>(bytes));
    case Type::kInt32: return static_cast<float>(load<int32_t>(bytes));
    case Type::kFloat16: return halfToFloat(load<uint16_t>(bytes));
    case Type::kBFloat16: return fromBits(static_cast<uint32_t>(load<uint16_t>(bytes)) << 16);
  }
  return 0;
}

// Reads the file front to back through a buffer; `left` bounds every length.
class Reader {
 public:
  Reader(int fd, uint64_t size, size_t bufferSize = kBufferSize)
      : fd_(fd), left_(size), buffer_(bufferSize) {}

  uint64_t left() const { return left_ + (end_ - next_); }

  bool bytes(void* out, size_t count) {
    auto* to = static_cast<unsigned char*>(out);
    while (count > 0) {
      if (next_ == end_ && !fill()) return false;
      const size_t n = std::min(count, end_ - next_);
      std::memcpy(to, buffer_.data() + next_, n);
      next_ += n, to += n, count -= n;
    }
    return true;
  }

  template <typename T>
  bool value(T& out) { return bytes(&out, sizeof out); }

  bool skip(uint64_t count) {
    const uint64_t buffered = std::min<uint64_t>(count, end_ - next_);
    next_ += buffered, count -= buffered;
    if (count > left_ || ::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) return false;
    left_ -= count;
    return true;
  }

  // A length-prefixed string whose length counts its final NUL.
  bool text(std::string& out) {
    uint16_t length = 0;
    if (!value(length) || length == 0 || length > left()) return false;
    out.resize(length);
    if (!bytes(out.data(), length) || out.back() != '\0') return false;
    out.pop_back();
    return true;
  }

  // `count` values of `type`, widened to float a buffer at a time.
  bool values(Type type, size_t count, std::vector<float>& out) {
    const size_t size = sizeOf(type);
    out.resize(count);
    for (size_t i = 0; i < count;) {
      if (next_ == end_ && !fill()) return false;
      const size_t n = std::min(count - i, (end_ - next_) / size);
      if (n == 0) {  // a value split across two fills
        unsigned char split[4];
        if (!bytes(split, size)) return false;
        out[i++] = widen(type, split);
        continue;
      }
      const unsigned char* from = buffer_.data() + next_;
      for (size_t k = 0; k < n; ++k) out[i + k] = widen(type, from + k * size);
      next_ += n * size, i += n;
    }
    return true;
  }

 private:
  bool fill() {
    const size_t kept = end_ - next_;
    std::memmove(buffer_.data(), buffer_.data() + next_, kept);
    next_ = 0, end_ = kept;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(left_, buffer_.size() - kept));
    if (wanted == 0) return false;
    ssize_t got;
    do got = ::read(fd_, buffer_.data() + end_, wanted);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    end_ += static_cast<size_t>(got), left_ -= static_cast<uint64_t>(got);
    return true;
  }

  int fd_;
  uint64_t left_;  // not yet read from the file
  std::vector<unsigned char> buffer_;
  size_t next_ = 0, end_ = 0;
};

class Descriptor {
 public:
  explicit Descriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Descriptor() { if (fd_ >= 0) ::close(fd_); }
  int get() const { return fd_; }
  // The size of the file when it opened and is a regular file.
  std::optional<uint64_t> size() const {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
  }

 private:
  int fd_;
};

// The start of the file, up to its first variable: its kind and how many
// variables follow.
std::optional<SpeechError> readPreamble(Reader& in, std::string& kind, uint32_t& count) {
  uint32_t version = 0, revision = 0;
  if (!in.value(version)) return SpeechError{kTruncated};
  if (version < kOldestVersion || version > kNewestVersion) {
    return SpeechError{"不支持这个版本的语音模型文件"};
  }
  if (!in.text(kind) || !in.value(revision) || !in.value(count)) return SpeechError{kMalformed};
  return std::nullopt;
}

struct Header {
  std::string name;
  std::vector<uint32_t> shape;
  Type type;
  uint64_t elements;
};

// A variable's header, its values following in the file.
std::optional<SpeechError> readHeader(Reader& in, Header& header) {
  uint8_t rank = 0, type = 0;
  if (!in.text(header.name) || !in.value(rank) || rank > kMaxRank) return SpeechError{kMalformed};
  header.shape.resize(rank);
  header.elements = 1;
  for (uint32_t& dimension : header.shape) {
    if (!in.value(dimension)) return SpeechError{kTruncated};
    // Every element takes a byte at least, so what is left bounds the count.
    if (dimension != 0 && header.elements > in.left() / dimension) return SpeechError{kTruncated};
    header.elements *= dimension;
  }
  uint32_t byteCount = 0;
  if (!in.value(type) || type > static_cast<uint8_t>(Type::kBFloat16) || !in.value(byteCount)) {
    return SpeechError{kMalformed};
  }
  header.type = static_cast<Type>(type);
  if (byteCount != header.elements * sizeOf(header.type)) return SpeechError{kMalformed};
  if (byteCount > in.left()) return SpeechError{kTruncated};
  return std::nullopt;
}

}  // namespace

std::variant<ModelFile, SpeechError> ModelFile::read(const std::string& path) {
  const Descriptor file(path);
  const std::optional<uint64_t> size = file.size();
  if (!size) return SpeechError{"无法打开语音模型文件"};
  try {
    Reader in(file.get(), *size);
    ModelFile model;
    uint32_t count = 0;
    if (auto error = readPreamble(in, model.kind_, count)) return *error;
    for (uint32_t i = 0; i < count; ++i) {
      Header header;
      if (auto error = readHeader(in, header)) return *error;
      Variable variable{std::move(header.shape), {}};
      if (!in.values(header.type, header.elements, variable.values)) {
        return SpeechError{kTruncated};
      }
      if (!model.variables_.emplace(std::move(header.name), std::move(variable)).second) {
        return SpeechError{kMalformed};
      }
    }
    // The aliases that follow only give tied weights a second name.
    return model;
  } catch (const std::bad_alloc&) {
    return SpeechError{"内存不足"};
  }
}

std::optional<std::vector<uint32_t>> ModelFile::shapeOf(const std::string& path,
                                                        const std::string& name) {
  constexpr uint32_t kLookedAt = 32;  // the small variables come first
  const Descriptor file(path);
  const std::optional<uint64_t> size = file.size();
  if (!size) return std::nullopt;
  Reader in(file.get(), *size, 4096);
  std::string kind;
  uint32_t count = 0;
  if (readPreamble(in, kind, count)) return std::nullopt;
  for (uint32_t i = 0; i < std::min(count, kLookedAt); ++i) {
    Header header;
    if (readHeader(in, header)) return std::nullopt;
    if (header.name == name) return header.shape;
    if (!in.skip(header.elements * sizeOf(header.type))) return std::nullopt;
  }
  return std::nullopt;
}

const Variable* ModelFile::find(const std::string& name) const {
  const auto it = variables_.find(name);
  return it == variables_.end() ? nullptr : &it->second;
}

std::vector<float> ModelFile::take(const std::string& name) {
  const auto it = variables_.find(name);
  return it == variables_.end() ? std::vector<float>() : std::move(it->second.values);
}

}  // namespace brevane::engine::whisper
