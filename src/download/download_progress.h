#pragma once
// What a running download reports after every chunk and while it waits to retry, and the
// measure of its speed.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace quorvel {

struct DownloadProgress {
  double fraction = 0.0;         // 0.0..1.0 of the whole file; 0.0 while its size is unknown
  std::uint64_t received = 0;    // bytes of the file so far, a resumed part included
  std::uint64_t total = 0;       // the file's size; 0 while unknown
  double bytesPerSecond = 0.0;   // over the last few seconds; 0.0 until measured
  std::int64_t secondsLeft = -1; // at that speed; -1 while unknown
  // While waiting to retry after a dropped connection: the retry's number (from 1), the most
  // retries in a row and the seconds until it starts; 0 while transferring.
  int retry = 0;
  int retryLimit = 0;
  int retryInSeconds = 0;
  // The same in English: "Downloading… 3 MB / 1254 MB" or the retry notice.
  std::wstring text;
};

// Bytes per second over a sliding span of recent samples.
class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateMeter(std::chrono::milliseconds span = std::chrono::milliseconds(5000))
      : span_(span) {}

  // Forgets the samples (a new attempt, or the count starting again).
  void Reset() { samples_.clear(); }
  void Add(Clock::time_point now, std::uint64_t bytes);
  // 0.0 until the samples cover a tenth of the span.
  double BytesPerSecond() const;

 private:
  std::chrono::milliseconds span_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

// Language-neutral pieces of progress texts: "312 MB" (whole mebibytes), "4.2 MB/s" or
// "512 KB/s", and "0:45", "3:45" or "1:02:03".
std::wstring FormatMebibytes(std::uint64_t bytes);
std::wstring FormatSpeed(double bytesPerSecond);
std::wstring FormatDuration(std::int64_t seconds);

// Seconds to receive the rest at bytesPerSecond, rounded up; -1 when total or speed is unknown.
std::int64_t SecondsLeft(std::uint64_t received, std::uint64_t total, double bytesPerSecond);

}  // namespace quorvel
