#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/speech_error.hpp"

namespace brevane::engine::whisper {

enum class Storage : uint8_t { kFloat32, kInt8, kInt16, kInt32, kFloat16, kBFloat16 };

// One named array of a model file, its values as the file stores them.
struct Variable {
  std::vector<uint32_t> shape;  // empty for a scalar
  Storage storage;
  size_t count;                 // of values
  const unsigned char* bytes;   // inside the file's mapping, unaligned

  // The values widened to float.
  std::vector<float> floats() const;
  // Values [first, first + n) widened to float.
  void floats(size_t first, size_t n, float* out) const;
  // Gives back the memory the mapped values take once they have been read
  // (values [0, end), or all): read again, they come from the file again.
  void release(size_t end = SIZE_MAX) const;
};

// The variables of a model file in the CTranslate2 format (model.bin), by
// name, read from the file mapped into memory: nothing is copied until a
// variable is asked for, and the pages go when the ModelFile does. Every
// length in the file is checked against its size, so a damaged file is an
// error, never a crash or a huge allocation.
class ModelFile {
 public:
  static std::variant<ModelFile, SpeechError> read(const std::string& path);

  // The shape of the variable `name` among the file's first variables: a
  // look at a model without loading it.
  static std::optional<std::vector<uint32_t>> shapeOf(const std::string& path,
                                                      const std::string& name);

  // The kind of model the file says it holds, such as "WhisperSpec".
  const std::string& modelKind() const { return kind_; }
  // The variable called `name`, or null.
  const Variable* find(const std::string& name) const;

 private:
  struct Unmap {
    size_t size;
    void operator()(void* start) const;
  };

  // Maps the file at `path` whole, if it opens and is a regular file.
  std::optional<SpeechError> map(const std::string& path);
  const unsigned char* begin() const { return static_cast<const unsigned char*>(mapping_.get()); }
  size_t size() const { return mapping_.get_deleter().size; }

  std::unique_ptr<void, Unmap> mapping_{nullptr, Unmap{0}};
  std::string kind_;
  std::map<std::string, Variable> variables_;
};

}  // namespace brevane::engine::whisper
