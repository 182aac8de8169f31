#pragma once
// How long conversions with a model took on this machine: the seconds of the last successful
// runs per model file (path, size, time) and provider, kept in a small file of the user's cache
// folder, so that a running conversion can say how long it still needs.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel {

class RunTimings {
 public:
  // file: where the figures are kept; empty keeps them in memory only.
  explicit RunTimings(std::filesystem::path file);

  // The expected seconds of one conversion: the median of the last runs recorded; none
  // before the first.
  std::optional<double> ExpectedSeconds(const std::wstring& modelPath, std::int32_t provider);
  // Adds a successful run's seconds and writes the file (a failure to write is ignored: the
  // figures are a convenience).
  void Record(const std::wstring& modelPath, std::int32_t provider, double seconds);

 private:
  std::string ReadText() const;

  std::mutex mutex_;
  std::filesystem::path file_;
  std::string memory_;  // the file's contents when there is no file
};

// <user cache folder>/run_times.json; empty when there is no cache folder.
std::filesystem::path DefaultRunTimingsFile();

// Seconds still to go when `elapsed` of `expected` have passed; none when there is no
// expectation or it has been used up.
std::optional<int> RemainingSeconds(std::optional<double> expected, double elapsed);

}  // namespace quorvel
