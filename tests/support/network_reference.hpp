#pragma once

// The tiny Whisper model and the inputs whose network outputs
// tests/engine/whisper/network/network_reference.py computes from Whisper's
// definition, and the values it wrote. The script has its own copy of the
// inputs' formulas.
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "engine/whisper/network/whisper_model.hpp"
#include "model_files.hpp"
#include "support/recordings.hpp"

namespace brevane::testing {

// Two encoder and two decoder layers over 80 mel bins; eight values a
// position, two heads, 1500 audio positions, 14 tokens.
inline std::string referenceModel(fuzz::Storage storage) {
  return fuzz::tinyWhisperModel(14, {80, 2, 2}, storage);
}

// The model stored in `storage`, loaded; null where it does not load.
inline std::shared_ptr<const engine::whisper::WhisperModel> loadReferenceModel(fuzz::Storage storage) {
  TemporaryFolder folder;
  fuzz::writeWhisperFolder(folder.path(), referenceModel(storage));
  auto loaded = engine::whisper::WhisperModel::load(folder.path());
  auto* model = std::get_if<std::shared_ptr<const engine::whisper::WhisperModel>>(&loaded);
  return model ? *model : nullptr;
}

// The storages the model is computed in, as network_reference.txt names
// them.
struct ReferenceStorage {
  const char* name;
  fuzz::Storage storage;
};
inline constexpr ReferenceStorage kReferenceStorages[] = {{"float32", fuzz::Storage::kFloat32},
                                                          {"int8", fuzz::Storage::kInt8}};

// The encoder's input: `frames` rows of `bins` features,
// sin(0.013 t (1 + m mod 5) + 0.7 m) at frame t, bin m.
inline std::vector<float> referenceFeatures(size_t frames, size_t bins) {
  std::vector<float> out(frames * bins);
  for (size_t t = 0; t < frames; ++t) {
    for (size_t m = 0; m < bins; ++m) {
      out[t * bins + m] = static_cast<float>(std::sin(0.013 * t * (1 + m % 5) + 0.7 * m));
    }
  }
  return out;
}

// The audio the decoder attends to: `rows` rows of `width` values,
// sin(0.021 t (c + 1) + c) at row t, column c, and 3 more at every 150th
// row from 17 on, where attention peaks.
inline std::vector<float> referenceAudio(size_t rows, size_t width) {
  std::vector<float> out(rows * width);
  for (size_t t = 0; t < rows; ++t) {
    for (size_t c = 0; c < width; ++c) {
      out[t * width + c] =
          static_cast<float>(std::sin(0.021 * t * (c + 1) + c)) + (t % 150 == 17 ? 3.0f : 0.0f);
    }
  }
  return out;
}

// The tokens fed to the decoder: a prompt at once, then one more on its own.
inline const std::vector<int> kReferencePrompt = {7, 9, 10, 12};
constexpr int kReferenceNext = 2;

// The lines of network_reference.txt: values by name.
inline std::map<std::string, std::vector<float>> referenceValues() {
  std::ifstream in(BREVANE_SOURCE_DIR "/tests/engine/whisper/network/network_reference.txt");
  std::map<std::string, std::vector<float>> values;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    for (float value; fields >> value;) values[name].push_back(value);
  }
  return values;
}

}  // namespace brevane::testing
