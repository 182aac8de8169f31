/*
 * Keeps a JSON object that maps a model-and-provider key to its last run times and a recency mark,
 * and derives a time estimate from them. Record and ExpectedSeconds each read the whole text
 * afresh under the mutex, from the file or, without one, from memory_, so they also see what
 * another process has saved. Text that does not parse to an object counts as no figures, and
 * Record then starts anew.
 */
#include "pipeline/run_timings.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace quorvel {
namespace {

constexpr std::size_t kRunsKept = 5;
constexpr std::size_t kModelsKept = 32;

// The model file as it is now: a rewritten model takes other times.
std::string KeyOf(const std::wstring& modelPath, std::int32_t provider) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path = fs::absolute(PathFromWide(modelPath), ec);
  const auto size = fs::file_size(path, ec);
  const auto time = fs::last_write_time(path, ec).time_since_epoch().count();
  // When the time cannot be read, size and time both enter the key as 0, so a key is still formed.
  return Utf8FromWide(WideFromPath(path)) + "|" + std::to_string(ec ? 0 : size) + "|" +
         std::to_string(ec ? 0 : time) + "|" + std::to_string(provider);
}

// When the entry was last recorded (0: unknown or not an entry).
std::uint64_t UsedOf(const nlohmann::json& entry) {
  if (!entry.is_object()) return 0;
  const auto used = entry.find("used");
  // 0 ranks below the marks Record writes, which start at 1, so a malformed entry is evicted
  // first.
  return used != entry.end() && used->is_number_unsigned() ? used->get<std::uint64_t>() : 0;
}

nlohmann::json Parse(const std::string& text) {
  nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
  return data.is_object() ? data : nlohmann::json::object();
}

}  // namespace

RunTimings::RunTimings(std::filesystem::path file) : file_(std::move(file)) {}

std::string RunTimings::ReadText() const {
  if (file_.empty()) return memory_;
  std::ifstream in(file_, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::optional<double> RunTimings::ExpectedSeconds(const std::wstring& modelPath,
                                                  std::int32_t provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = ReadText();
  const nlohmann::json data = Parse(text);
  const auto entry = data.find(KeyOf(modelPath, provider));
  if (entry == data.end() || !entry->is_object()) return std::nullopt;
  std::vector<double> runs;
  const nlohmann::json stored = entry->value("runs", nlohmann::json::array());
  if (!stored.is_array()) return std::nullopt;
  for (const auto& value : stored) {
    if (value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() >= 0) {
      runs.push_back(value.get<double>());
    }
  }
  if (runs.empty()) return std::nullopt;
  std::sort(runs.begin(), runs.end());
  // The upper middle for an even count: 10 and 20 give 20. With 9, 10, 11, 12 and 60 the result is
  // 11, so one slow run does not shift it.
  return runs[runs.size() / 2];
}

void RunTimings::Record(const std::wstring& modelPath, std::int32_t provider, double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = ReadText();
  nlohmann::json data = Parse(text);
  // Oldest-recorded models go first once there are too many.
  std::uint64_t newest = 0;
  // The mark is a counter, not a clock time: one above the highest stored makes the entry being
  // recorded the newest.
  for (const auto& [key, value] : data.items()) newest = std::max(newest, UsedOf(value));
  nlohmann::json& entry = data[KeyOf(modelPath, provider)];
  if (!entry.is_object()) entry = nlohmann::json::object();
  nlohmann::json runs = entry.value("runs", nlohmann::json::array());
  if (!runs.is_array()) runs = nlohmann::json::array();
  runs.push_back(seconds);
  while (runs.size() > kRunsKept) runs.erase(runs.begin());
  entry["runs"] = runs;
  entry["used"] = newest + 1;
  // The entry just recorded holds the highest mark and therefore stays; with 33 models marked 1 to
  // 33, the one marked 1 goes.
  while (data.size() > kModelsKept) {
    auto oldest = data.begin();
    for (auto it = data.begin(); it != data.end(); ++it) {
      if (UsedOf(*it) < UsedOf(*oldest)) oldest = it;
    }
    data.erase(oldest);
  }
  text = data.dump();
  if (file_.empty()) {
    memory_ = text;
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  const std::filesystem::path temp = TemporarySibling(file_, ".run_times-");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings out write errors still hidden in the buffer; on failure the previous file
    // stays untouched.
    if (!out.flush()) {
      std::filesystem::remove(temp, ec);
      return;
    }
  }
  if (ReplaceFile(temp, file_, Replacement::InOneStep)) std::filesystem::remove(temp, ec);
}

std::filesystem::path DefaultRunTimingsFile() {
  const std::filesystem::path cache = UserCacheFolder();
  return cache.empty() ? cache : cache / "run_times.json";
}

std::optional<int> RemainingSeconds(std::optional<double> expected, double elapsed) {
  if (!expected) return std::nullopt;
  const double left = *expected - elapsed;
  // Of 20 expected seconds, 7.4 elapsed leave 12.6, returned as 13; at 19.5 the remaining 0.5
  // gives none, so a result is never below 1.
  if (left < 1.0) return std::nullopt;
  return static_cast<int>(std::ceil(left));
}

}  // namespace quorvel
