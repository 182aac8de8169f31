/*
 * Builds each trace line whole and hands it to a single fwrite; both log functions first read a
 * shared atomic switch, so a disabled trace skips the timestamp and the UTF-8 conversion.
 */
#include "pipeline/pipeline_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace quorvel {

namespace {
std::atomic<bool> traceEnabled{true};
}  // namespace

void SetTraceEnabled(bool enabled) { traceEnabled.store(enabled); }

std::string LogTimestamp() {
  const std::time_t now =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Filled by the reentrant calls, so threads logging at once share no static buffer; the two
  // variants take their arguments in opposite order.
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[32];
  // Four-digit years give 19 characters plus the terminator, which n leaves out.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

void LogInfo(const std::string& message) {
  if (!traceEnabled.load()) return;
  const std::string line = LogTimestamp() + " - INFO - " + message + "\n";
  // A closed or failing stream is ignored: the trace never fails a conversion.
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void LogInfoWide(const std::wstring& message) {
  if (!traceEnabled.load()) return;
  const std::string line = "INFO - " + Utf8FromWide(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace quorvel
