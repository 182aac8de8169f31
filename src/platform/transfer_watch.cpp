#include "platform/transfer_watch.h"

#include <algorithm>

namespace quorvel {

TransferWatch::TransferWatch(std::chrono::milliseconds window, std::uint32_t minBytesPerSecond,
                             Clock::time_point start)
    : window_(window),
      needed_(std::max<std::uint64_t>(
          1, static_cast<std::uint64_t>(minBytesPerSecond) *
                 static_cast<std::uint64_t>(window.count()) / 1000)),
      start_(start) {
  samples_.emplace_back(start, 0);
}

bool TransferWatch::Stalled(Clock::time_point now, std::uint64_t bytes) {
  // Samples closer together than a 64th of the window add nothing to the judgement: the
  // newest one replaces the last while that is still that close to the one before it.
  const std::size_t n = samples_.size();
  if (n > 1 && samples_[n - 1].first - samples_[n - 2].first < window_ / 64) {
    samples_.back() = {now, bytes};
  } else {
    samples_.emplace_back(now, bytes);
  }
  const Clock::time_point from = now - window_;
  while (samples_.size() > 1 && samples_[1].first <= from) samples_.pop_front();
  if (now - start_ < window_) return false;
  return bytes - samples_.front().second < needed_;
}

}  // namespace quorvel
