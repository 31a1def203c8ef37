#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevane::fuzz {

// Model files in the CTranslate2 layout, made up for tests and fuzzing.

struct FileVariable {
  std::string name;
  std::vector<uint32_t> shape;
  std::vector<float> values;  // as many as the shape holds; written as float16
};

// The bytes of a model.bin holding `variables` and no aliases.
std::string modelFileBytes(const std::vector<FileVariable>& variables);

// The bytes of a model.bin holding a whole Whisper model, tiny: eight values
// a position, two heads, one layer on each side, weights of no meaning, and
// `vocabularySize` tokens (at least tinyVocabulary()'s).
std::string tinyWhisperModel(uint32_t vocabularySize);

// A vocabulary.json with a few text tokens and the special ones.
std::string tinyVocabulary();

// Writes `modelBin` as a model folder's model.bin, with config.json naming
// `languageCount` language tokens and tinyVocabulary() as vocabulary.json.
void writeWhisperFolder(const std::string& folder, const std::string& modelBin,
                        size_t languageCount = 2);

}  // namespace brevane::fuzz
