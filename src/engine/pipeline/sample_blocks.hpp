#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brevane::engine {

// Regroups a stream of samples, in pieces of any length, into blocks of one
// length, as a segmenter reads them.
class SampleBlocks {
 public:
  explicit SampleBlocks(size_t length) : pending_(length) {}

  // Calls block(first sample) for each whole block `samples` complete, in order.
  template <typename Block>
  void add(const int16_t* samples, size_t count, Block&& block) {
    size_t used = 0;
    if (filled_ > 0) {
      used = std::min(count, pending_.size() - filled_);
      std::copy_n(samples, used, pending_.begin() + static_cast<long>(filled_));
      filled_ += used;
      if (filled_ < pending_.size()) return;
      block(pending_.data());
      filled_ = 0;
    }
    for (; used + pending_.size() <= count; used += pending_.size()) block(samples + used);
    filled_ = count - used;
    std::copy_n(samples + used, filled_, pending_.begin());
  }

  // The samples short of a whole block, which leave.
  std::vector<int16_t> takeRest() {
    std::vector<int16_t> rest(pending_.begin(), pending_.begin() + static_cast<long>(filled_));
    filled_ = 0;
    return rest;
  }

 private:
  std::vector<int16_t> pending_;  // a block's room, the first `filled_` taken
  size_t filled_ = 0;
};

}  // namespace brevane::engine
