#include "engine/compute/spare_core.hpp"

namespace brevane::engine::compute {

SpareCore::Lending::Lending(SpareCore* spare) : spare_(spare) {
  if (!spare_) return;
  std::lock_guard<std::mutex> lock(spare_->mutex_);
  ++spare_->lent_;
}

SpareCore::Lending::~Lending() {
  if (!spare_) return;
  std::lock_guard<std::mutex> lock(spare_->mutex_);
  --spare_->lent_;
}

bool SpareCore::run(size_t total, const std::function<void(size_t, size_t)>& part, size_t grain) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lent_ == 0 || inUse_) return false;
    inUse_ = true;
  }
  // A product under way finishes on both threads even if the lender stops
  // waiting meanwhile: it lasts a few milliseconds at most.
  struct Release {
    SpareCore& spare;
    ~Release() {
      std::lock_guard<std::mutex> lock(spare.mutex_);
      spare.inUse_ = false;
    }
  } release{*this};
  threads_.run(total, part, grain);
  return true;
}

}  // namespace brevane::engine::compute
