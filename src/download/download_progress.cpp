/*
 * Measures download speed from timed running totals and formats sizes, speeds and times for
 * display. DownloadRun adds a sample after each stored chunk, then passes the measured speed to
 * SecondsLeft, where a speed of 0.0 means unknown.
 */
#include "download/download_progress.h"

#include <cmath>
#include <cwchar>

namespace quorvel {

void RateMeter::Add(Clock::time_point now, std::uint64_t bytes) {
  // A smaller count means counting began again; keeping older samples could make the unsigned
  // difference wrap.
  if (!samples_.empty() && bytes < samples_.back().second) samples_.clear();
  // With a 5 s span and samples at 0, 2, 4, 6 and 8 s, only the first is dropped, leaving 6 s
  // covered.
  samples_.emplace_back(now, bytes);
  // Keep the latest sample at or before the span's start, so the span is covered whole.
  while (samples_.size() > 2 && samples_[1].first <= now - span_) samples_.pop_front();
}

double RateMeter::BytesPerSecond() const {
  if (samples_.size() < 2) return 0.0;
  const auto elapsed = samples_.back().first - samples_.front().first;
  // For the default span this asks for 500 ms, so a first burst gives no wild figure.
  if (elapsed < span_ / 10) return 0.0;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

std::wstring FormatMebibytes(std::uint64_t bytes) {
  return std::to_wstring(bytes / 1048576) + L" MB";
}

std::wstring FormatSpeed(double bytesPerSecond) {
  wchar_t text[32];
  if (bytesPerSecond >= 1048576.0) {
    std::swprintf(text, 32, L"%.1f MB/s", bytesPerSecond / 1048576.0);
  } else {
    std::swprintf(text, 32, L"%.0f KB/s", bytesPerSecond / 1024.0);
  }
  return text;
}

std::wstring FormatDuration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  wchar_t text[32];
  const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) {
    std::swprintf(text, 32, L"%lld:%02lld:%02lld", h, m, s);
  } else {
    std::swprintf(text, 32, L"%lld:%02lld", m, s);
  }
  return text;
}

std::int64_t SecondsLeft(std::uint64_t received, std::uint64_t total, double bytesPerSecond) {
  if (total == 0 || bytesPerSecond <= 0.0) return -1;
  // Must precede the unsigned subtraction, which would wrap if received exceeded total.
  if (received >= total) return 0;
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(total - received) / bytesPerSecond));
}

}  // namespace quorvel
