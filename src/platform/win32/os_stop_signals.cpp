#include "platform/stop_signals.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace quorvel {

struct StopSignals::State {
  std::function<void()> onStop;
  std::atomic<int> status{0};
};

namespace {

std::mutex g_mutex;  // guards g_state against the object's end while a handler runs
StopSignals::State* g_state = nullptr;

// Runs on a thread the system creates for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  int status = 0;
  switch (event) {
    case CTRL_C_EVENT: status = 130; break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: status = 143; break;
    default: return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_state) return FALSE;
  if (g_state->status.load() != 0) std::_Exit(g_state->status.load());  // asked twice
  g_state->status.store(status);
  if (g_state->onStop) g_state->onStop();
  return TRUE;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : state_(std::make_unique<State>()) {
  state_->onStop = std::move(onStop);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state = state_.get();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_state = nullptr;
}

int StopSignals::ExitStatus() const { return state_->status.load(); }

}  // namespace quorvel
