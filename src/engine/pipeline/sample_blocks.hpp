#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace brevane::engine {

// Regroups a stream of samples, in pieces of any length, into blocks of one
// length, as a segmenter reads them.
class SampleBlocks {
 public:
  explicit SampleBlocks(size_t length) : length_(length) {}

  // Calls block(first sample) for each whole block `samples` complete, in order.
  template <typename Block>
  void add(const int16_t* samples, size_t count, Block&& block) {
    size_t used = 0;
    if (!pending_.empty()) {
      used = std::min(count, length_ - pending_.size());
      pending_.insert(pending_.end(), samples, samples + used);
      if (pending_.size() < length_) return;
      block(pending_.data());
      pending_.clear();
    }
    for (; used + length_ <= count; used += length_) block(samples + used);
    pending_.assign(samples + used, samples + count);
  }

  // The samples short of a whole block, which leave.
  std::vector<int16_t> takeRest() { return std::exchange(pending_, {}); }

 private:
  size_t length_;
  std::vector<int16_t> pending_;
};

}  // namespace brevane::engine
