/*
 * Connects a cancel flag with a callback that interrupts a blocking call, using one mutex to
 * settle races between them.
 */
#include "pipeline/cancellation.h"

#include <utility>

namespace quorvel {

void Cancellation::Request() {
  // Raised before locking, so a StopWhileRunning being built either sees the flag or has already
  // installed its stop.
  requested_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_) std::exchange(stop_, nullptr)();
}

void Cancellation::ThrowIfRequested() const {
  if (requested_.load()) throw ConversionCancelled();
}

Cancellation::StopWhileRunning::StopWhileRunning(Cancellation* owner, std::function<void()> stop)
    : owner_(owner) {
  if (!owner_) return;
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  if (owner_->requested_.load()) {
    stop();
  } else {
    owner_->stop_ = std::move(stop);
  }
}

Cancellation::StopWhileRunning::~StopWhileRunning() {
  if (!owner_) return;
  // Waits for a stop in progress, which runs under this mutex.
  std::lock_guard<std::mutex> lock(owner_->mutex_);
  owner_->stop_ = nullptr;
}

}  // namespace quorvel
