#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/speech_error.hpp"

namespace brevane::engine::whisper {

// One named array of a model file, its values widened to float whatever
// they were stored as.
struct Variable {
  std::vector<uint32_t> shape;  // empty for a scalar
  std::vector<float> values;
};

// The variables of a model file in the CTranslate2 format (model.bin), by
// name. Every length in the file is checked against what is left of it
// before anything is allocated, so a damaged file is an error, never a crash
// or a huge allocation.
class ModelFile {
 public:
  static std::variant<ModelFile, SpeechError> read(const std::string& path);

  // The shape of the variable `name` among the file's first variables, read
  // from their headers alone: a look at a model without loading it.
  static std::optional<std::vector<uint32_t>> shapeOf(const std::string& path,
                                                      const std::string& name);

  // The kind of model the file says it holds, such as "WhisperSpec".
  const std::string& modelKind() const { return kind_; }
  // The variable called `name`, or null.
  const Variable* find(const std::string& name) const;
  // Hands over a variable's values, leaving the variable empty.
  std::vector<float> take(const std::string& name);

 private:
  std::string kind_;
  std::map<std::string, Variable> variables_;
};

}  // namespace brevane::engine::whisper
