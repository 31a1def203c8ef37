#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

#include "engine/compute/compute_threads.hpp"

namespace brevane::engine::compute {

// The core of a worker that waits, lent to the other worker: two workers
// each computing on one thread, where one of them waits for the other (a
// window read after the text of the window before) or has nothing left to
// read, would leave a core idle. While a worker lends its core (Lending),
// the other's products are split with a helper of this one's, as on two
// threads of their own; the parts are the same, so are the numbers.
class SpareCore {
 public:
  // Marks the core of the calling worker as lent while it lives.
  class Lending {
   public:
    explicit Lending(SpareCore* spare);  // none: nothing lent
    ~Lending();
    Lending(const Lending&) = delete;
    Lending& operator=(const Lending&) = delete;

   private:
    SpareCore* spare_;
  };

  // Runs `part` as ComputeThreads::run does, on two threads where a core
  // is lent and the helper free; false, having run nothing, where not.
  bool run(size_t total, const std::function<void(size_t begin, size_t end)>& part, size_t grain);

 private:
  std::mutex mutex_;
  int lent_ = 0;  // cores lent now
  bool inUse_ = false;
  ComputeThreads threads_{2};
};

}  // namespace brevane::engine::compute
