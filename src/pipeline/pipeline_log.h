#pragma once
// Developer trace on standard output. Never fails: with standard output closed nothing happens.
#include <string>

namespace quorvel {

// Turns the trace on (the default) or off for the rest of the process, e.g. to keep a terminal
// free for progress and results. Set before any conversion starts.
void SetTraceEnabled(bool enabled);

// Local time of the current second, "%Y-%m-%d %H:%M:%S".
std::string LogTimestamp();

// One line: timestamp + " - INFO - " + message + "\n". Does not flush.
void LogInfo(const std::string& message);

// One line without timestamp: "INFO - " + message + "\n" (wide text, e.g. file paths; written
// as UTF-8).
void LogInfoWide(const std::wstring& message);

}  // namespace quorvel
