#include "engine/whisper/model/model_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "engine/whisper/model/half_widening.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr const char* kTruncated = "语音模型文件不完整";
constexpr const char* kMalformed = "语音模型文件格式无效";
constexpr uint32_t kOldestVersion = 5;  // the layout read here: typed arrays, aliases
constexpr uint32_t kNewestVersion = 6;
constexpr size_t kMaxRank = 4;

size_t sizeOf(Storage storage) {
  switch (storage) {
    case Storage::kInt8: return 1;
    case Storage::kInt16: case Storage::kFloat16: case Storage::kBFloat16: return 2;
    case Storage::kFloat32: case Storage::kInt32: return 4;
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

float widen(Storage storage, const unsigned char* bytes) {
  switch (storage) {
    case Storage::kFloat32: return load<float>(bytes);
    case Storage::kInt8: return static_cast<float>(load<int8_t>(bytes));
    case Storage::kInt16: return static_cast<float>(load<int16_t>(bytes));
    case Storage::kInt32: return static_cast<float>(load<int32_t>(bytes));
    case Storage::kFloat16: return halfToFloat(load<uint16_t>(bytes));
    case Storage::kBFloat16: return fromBits(static_cast<uint32_t>(load<uint16_t>(bytes)) << 16);
  }
  return 0;
}

// Walks bytes of the file front to back, the whole file or a part of it
// that `beyond` more bytes follow; what is left of the file bounds every
// length.
class Cursor {
 public:
  Cursor(const unsigned char* begin, size_t size, uint64_t beyond = 0)
      : begin_(begin), next_(begin), end_(begin + size), beyond_(beyond) {}

  size_t left() const { return static_cast<size_t>(end_ - next_); }
  uint64_t leftInFile() const { return left() + beyond_; }
  size_t consumed() const { return static_cast<size_t>(next_ - begin_); }
  const unsigned char* here() const { return next_; }

  bool skip(size_t count) {
    if (count > left()) return false;
    next_ += count;
    return true;
  }

  template <typename T>
  bool value(T& out) {
    if (sizeof out > left()) return false;
    std::memcpy(&out, next_, sizeof out);
    next_ += sizeof out;
    return true;
  }

  // A length-prefixed string whose length counts its final NUL.
  bool text(std::string& out) {
    uint16_t length = 0;
    if (!value(length) || length == 0 || length > left() || next_[length - 1] != '\0') {
      return false;
    }
    out.assign(reinterpret_cast<const char*>(next_), length - 1);
    next_ += length;
    return true;
  }

 private:
  const unsigned char* begin_;
  const unsigned char* next_;
  const unsigned char* end_;
  uint64_t beyond_;
};

// The start of the file, up to its first variable: its kind and how many
// variables follow.
std::optional<SpeechError> readPreamble(Cursor& in, std::string& kind, uint32_t& count) {
  uint32_t version = 0, revision = 0;
  if (!in.value(version)) return SpeechError{kTruncated};
  if (version < kOldestVersion || version > kNewestVersion) {
    return SpeechError{"不支持这个版本的语音模型文件"};
  }
  if (!in.text(kind) || !in.value(revision) || !in.value(count)) return SpeechError{kMalformed};
  return std::nullopt;
}

// A file opened for reading, closed with the object.
class Descriptor {
 public:
  explicit Descriptor(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Descriptor() { if (fd_ >= 0) ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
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

// A variable's header, which `byteCount` bytes of values follow.
std::optional<SpeechError> readHeader(Cursor& in, std::string& name, Variable& variable,
                                      uint32_t& byteCount) {
  uint8_t rank = 0, storage = 0;
  if (!in.text(name) || !in.value(rank) || rank > kMaxRank) return SpeechError{kMalformed};
  variable.shape.resize(rank);
  variable.count = 1;
  for (uint32_t& dimension : variable.shape) {
    if (!in.value(dimension)) return SpeechError{kTruncated};
    // Every value takes a byte at least, so what is left bounds the count.
    if (dimension != 0 && variable.count > in.leftInFile() / dimension) {
      return SpeechError{kTruncated};
    }
    variable.count *= dimension;
  }
  if (!in.value(storage) || storage > static_cast<uint8_t>(Storage::kBFloat16) ||
      !in.value(byteCount)) {
    return SpeechError{kMalformed};
  }
  variable.storage = static_cast<Storage>(storage);
  if (byteCount != variable.count * sizeOf(variable.storage)) return SpeechError{kMalformed};
  if (byteCount > in.leftInFile()) return SpeechError{kTruncated};
  return std::nullopt;
}

}  // namespace

std::vector<float> Variable::floats() const {
  std::vector<float> values(count);
  floats(0, count, values.data());
  return values;
}

void Variable::floats(size_t first, size_t n, float* out) const {
  const size_t size = sizeOf(storage);
  const unsigned char* from = bytes + first * size;
  if (storage == Storage::kFloat32) {
    std::memcpy(out, from, n * size);
    return;
  }
  // Most models are float16: widened by the processor where it can, a
  // vector an instruction.
  const size_t done =
      storage == Storage::kFloat16 ? BREVANE_DISPATCH(HalfWidening, widen)(from, n, out) : 0;
  for (size_t i = done; i < n; ++i) out[i] = widen(storage, from + i * size);
}

void Variable::release(size_t end) const {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<uintptr_t>(bytes) + page - 1) / page * page;
  const auto last =
      (reinterpret_cast<uintptr_t>(bytes) + std::min(end, count) * sizeOf(storage)) / page * page;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void ModelFile::Unmap::operator()(void* start) const { ::munmap(start, size); }

std::optional<SpeechError> ModelFile::map(const std::string& path) {
  const Descriptor file(path);
  const std::optional<uint64_t> size = file.size();
  if (!size) return SpeechError{"无法打开语音模型文件"};
  if (*size == 0) return std::nullopt;
  void* start = ::mmap(nullptr, *size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (start == MAP_FAILED) {
    return SpeechError{errno == ENOMEM ? kOutOfMemory : "无法打开语音模型文件"};
  }
  mapping_ = std::unique_ptr<void, Unmap>(start, Unmap{*size});
  return std::nullopt;
}

std::variant<ModelFile, SpeechError> ModelFile::read(const std::string& path) {
  ModelFile model;
  if (auto error = model.map(path)) return *error;
  try {
    Cursor in(model.begin(), model.size());
    uint32_t count = 0;
    if (auto error = readPreamble(in, model.kind_, count)) return *error;
    for (uint32_t i = 0; i < count; ++i) {
      std::string name;
      Variable variable;
      uint32_t byteCount = 0;
      if (auto error = readHeader(in, name, variable, byteCount)) return *error;
      variable.bytes = in.here();
      in.skip(byteCount);
      if (!model.variables_.emplace(std::move(name), std::move(variable)).second) {
        return SpeechError{kMalformed};
      }
    }
    // The aliases that follow only give tied weights a second name.
    return model;
  } catch (const std::bad_alloc&) {
    return SpeechError{kOutOfMemory};
  }
}

std::optional<std::vector<uint32_t>> ModelFile::shapeOf(const std::string& path,
                                                        const std::string& name) {
  // Read header by header rather than mapped: a look at a model takes next
  // to no memory, whatever the model's size.
  constexpr uint32_t kLookedAt = 32;  // the small variables come first
  constexpr size_t kLongestHeader = 2 + 65535 + 1 + kMaxRank * 4 + 1 + 4;
  const Descriptor file(path);
  const std::optional<uint64_t> size = file.size();
  if (!size) return std::nullopt;
  std::vector<unsigned char> buffer(kLongestHeader);
  uint64_t offset = 0;
  // The bytes at `offset`, as many as a header can take.
  const auto at = [&]() {
    const ssize_t got =
        ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    const size_t held = got > 0 ? static_cast<size_t>(got) : 0;
    return Cursor(buffer.data(), held, *size - std::min(*size, offset + held));
  };
  Cursor preamble = at();
  std::string kind;
  uint32_t count = 0;
  if (readPreamble(preamble, kind, count)) return std::nullopt;
  offset = preamble.consumed();
  for (uint32_t i = 0; i < std::min(count, kLookedAt); ++i) {
    Cursor in = at();
    std::string found;
    Variable variable;
    uint32_t byteCount = 0;
    if (readHeader(in, found, variable, byteCount)) return std::nullopt;
    if (found == name) return variable.shape;
    offset += in.consumed() + byteCount;
  }
  return std::nullopt;
}

const Variable* ModelFile::find(const std::string& name) const {
  const auto it = variables_.find(name);
  return it == variables_.end() ? nullptr : &it->second;
}

}  // namespace brevane::engine::whisper
