#pragma once
// The requests to stop a command-line program: SIGINT and SIGTERM (on Windows Ctrl+C,
// Ctrl+Break and the console's closing). While a StopSignals object lives, the first such
// request calls onStop on a thread of the object's own, so the program can stop its work
// cleanly and end with ExitStatus(); a second request ends the process at once with it.
#include <functional>
#include <memory>

namespace quorvel {

class StopSignals {
 public:
  // Create it before any other thread of the process: on POSIX the signals are blocked for
  // the threads created afterwards and taken by the object's own thread.
  explicit StopSignals(std::function<void()> onStop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // 0 while no request has come; otherwise the status a shell reports for the signal:
  // 130 for SIGINT (Ctrl+C), 143 for SIGTERM (Ctrl+Break, the console closing).
  int ExitStatus() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quorvel
