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

// How the values are stored: as floats of 32 or 16 bits (IEEE or bfloat16),
// or, for int8 (CTranslate2's int8 and int8_float32) and int8_float16, the
// weights of products and embeddings as 8-bit integers with a float32 scale
// a row (as CTranslate2 quantizes them) and the rest as float32 or float16.
enum class Storage { kFloat32, kFloat16, kBFloat16, kInt8, kInt8Float16 };

// The bytes of a model.bin holding `variables` and no aliases.
std::string modelFileBytes(const std::vector<FileVariable>& variables,
                           Storage storage = Storage::kFloat16);

// The shape of a tiny Whisper model.
struct TinyShape {
  uint32_t melBins = 80;
  uint32_t encoderLayers = 1;
  uint32_t decoderLayers = 1;
};

// The variables of a whole Whisper model, tiny: eight values a position,
// two heads, weights of no meaning, and `vocabularySize` tokens (at least
// tinyVocabulary()'s).
std::vector<FileVariable> tinyWhisperVariables(uint32_t vocabularySize, const TinyShape& shape = {});

// The bytes of a model.bin holding them.
std::string tinyWhisperModel(uint32_t vocabularySize, const TinyShape& shape = {},
                             Storage storage = Storage::kFloat16);

// A vocabulary.json with a few text tokens and the special ones.
std::string tinyVocabulary();

// Writes `modelBin` as a model folder's model.bin, with config.json naming
// `languageCount` language tokens and tinyVocabulary() as vocabulary.json.
void writeWhisperFolder(const std::string& folder, const std::string& modelBin,
                        size_t languageCount = 2);

}  // namespace brevane::fuzz
