#pragma once
// When a transfer has stalled: over the last `window` it brought fewer than
// max(1, minBytesPerSecond × window) bytes. Nothing at all for a window is a stall, and so is a
// trickle below the floor; the first window after the start is given whole. Both HTTP backends
// judge by this rule.
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace quorvel {

class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;

  TransferWatch(std::chrono::milliseconds window, std::uint32_t minBytesPerSecond,
                Clock::time_point start);

  // Records that `bytes` had arrived in all by `now` (never fewer than before); true once the
  // transfer counts as stalled.
  bool Stalled(Clock::time_point now, std::uint64_t bytes);

 private:
  std::chrono::milliseconds window_;
  std::uint64_t needed_;
  Clock::time_point start_;
  // (time, bytes by then), oldest first; the first one is the latest at or before now - window.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace quorvel
