#include "engine/whisper/model/vocabulary.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/utf8.hpp"

namespace brevane::engine::whisper {

namespace {

constexpr size_t kMaxFileSize = 64 << 20;

// The byte-level alphabet: printable bytes stand for themselves, the other
// 68 bytes for the characters from U+0100 on, in byte order.
std::array<int, 324> byteOfCharacter() {
  std::array<int, 324> byteOf;
  byteOf.fill(-1);
  int shifted = 0;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
    byteOf[printable ? b : 256 + shifted++] = b;
  }
  return byteOf;
}

// What `token` stands for, or nothing when it is not written in the
// byte-level alphabet (special tokens such as "<|endoftext|>" are, but
// they are told apart by their position in the vocabulary).
std::optional<std::string> bytesOf(std::string_view token) {
  static const std::array<int, 324> byteOf = byteOfCharacter();
  std::string bytes;
  for (size_t i = 0; i < token.size();) {
    const char32_t c = platform::nextCodePoint(token, i);
    if (c >= byteOf.size() || byteOf[c] < 0) return std::nullopt;
    bytes += static_cast<char>(byteOf[c]);
  }
  return bytes;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxFileSize) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  if (!in) return std::nullopt;
  return contents.str();
}

// Collects a JSON array of strings as it is parsed, building no document:
// freeing a document allocates, which with memory run out would end the
// process rather than fail the load. Anything but strings in one array
// stops the parse.
class TokenList : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> tokens;

  bool string(string_t& value) override {
    tokens.push_back(std::move(value));
    return depth_ == 1;
  }
  bool start_array(size_t) override { return ++depth_ == 1; }
  bool end_array() override { return true; }
  bool null() override { return false; }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_unsigned(number_unsigned_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool start_object(size_t) override { return false; }
  bool key(string_t&) override { return false; }
  bool end_object() override { return false; }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
};

std::optional<std::vector<std::string>> parseTokens(const std::string& contents, bool json) {
  std::vector<std::string> tokens;
  if (json) {
    TokenList list;
    if (!nlohmann::json::sax_parse(contents, &list)) return std::nullopt;
    tokens = std::move(list.tokens);
  } else {
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) tokens.push_back(line);
  }
  return tokens;
}

}  // namespace

std::variant<Vocabulary, SpeechError> Vocabulary::read(const std::string& folder) {
  const std::filesystem::path base(folder);
  std::optional<std::vector<std::string>> tokens;
  for (const bool json : {true, false}) {
    const auto contents = readSmallFile(base / (json ? "vocabulary.json" : "vocabulary.txt"));
    if (contents) {
      tokens = parseTokens(*contents, json);
      break;
    }
  }
  if (!tokens || tokens->empty()) return SpeechError{"语音模型缺少可用的词表"};

  Vocabulary vocabulary;
  for (size_t id = 0; id < tokens->size(); ++id) {
    vocabulary.ids_.emplace((*tokens)[id], static_cast<int>(id));
  }
  const auto endOfText = vocabulary.find("<|endoftext|>");
  if (!endOfText) return SpeechError{"语音模型的词表不完整"};
  vocabulary.bytes_.resize(tokens->size());
  for (int id = 0; id < *endOfText; ++id) {
    auto bytes = bytesOf((*tokens)[static_cast<size_t>(id)]);
    if (!bytes) return SpeechError{"语音模型的词表格式无效"};
    vocabulary.bytes_[static_cast<size_t>(id)] = std::move(*bytes);
  }
  return vocabulary;
}

std::optional<int> Vocabulary::find(std::string_view token) const {
  const auto it = ids_.find(std::string(token));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<int>> Vocabulary::encode(std::string_view text) const {
  // The longest token at each byte of the text, from one pass over the
  // tokens: the text is short, the vocabulary long.
  std::vector<int> longest(text.size(), -1);
  for (size_t id = 0; id < bytes_.size(); ++id) {
    const std::string& piece = bytes_[id];
    if (piece.empty()) continue;  // a special token
    for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) {
      if (longest[at] < 0 || bytes_[static_cast<size_t>(longest[at])].size() < piece.size()) {
        longest[at] = static_cast<int>(id);
      }
    }
  }
  std::vector<int> ids;
  for (size_t at = 0; at < text.size(); at += bytes_[static_cast<size_t>(ids.back())].size()) {
    if (longest[at] < 0) return std::nullopt;
    ids.push_back(longest[at]);
  }
  return ids;
}

std::string Vocabulary::text(const std::vector<int>& ids) const {
  std::string text;
  for (int id : ids) {
    if (id >= 0 && static_cast<size_t>(id) < bytes_.size()) text += bytes_[static_cast<size_t>(id)];
  }
  return text;
}

}  // namespace brevane::engine::whisper
