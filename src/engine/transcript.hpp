#pragma once

#include <string>
#include <string_view>

namespace brevane::engine {

// Appends `words` (blank-separated, as a decoder gives them) to `transcript`,
// one blank between words, except between two Chinese or Japanese words,
// which are written together as those languages are.
void appendWords(std::string& transcript, std::string_view words);

}  // namespace brevane::engine
