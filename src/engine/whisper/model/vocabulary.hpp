#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/speech_error.hpp"

namespace brevane::engine::whisper {

// A model's tokens: the bytes each text token stands for, and the ids of the
// special tokens by name. Read from vocabulary.json (an array of token
// strings) or vocabulary.txt (a token a line), tokens written in the
// byte-level alphabet where every byte is one printable character.
class Vocabulary {
 public:
  static std::variant<Vocabulary, SpeechError> read(const std::string& folder);

  size_t size() const { return bytes_.size(); }
  // The id of the token written `token` ("<|endoftext|>", "<|zh|>"), if any.
  std::optional<int> find(std::string_view token) const;
  // The bytes of text tokens, in order; special tokens add nothing.
  std::string text(const std::vector<int>& ids) const;
  // Text tokens that spell `text`, the longest token first wherever one
  // starts, or none where some byte has no token. On the Chinese and English
  // prompts tried this is what the model's own byte-pair merges give.
  std::optional<std::vector<int>> encode(std::string_view text) const;

 private:
  std::vector<std::string> bytes_;  // what each stands for; empty for special tokens
  std::unordered_map<std::string, int> ids_;  // by the token as written
};

}  // namespace brevane::engine::whisper
