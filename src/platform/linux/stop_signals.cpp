/*
 * Turns SIGINT and SIGTERM into a callback on a watcher thread, where code unfit for a signal
 * handler may run. The constructor blocks both signals and starts the thread, which collects them
 * with sigtimedwait. The destructor ends the thread and restores the mask.
 */
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

namespace quorvel {

struct StopSignals::State {
  std::function<void()> onStop;
  sigset_t watched{};
  sigset_t previousMask{};
  std::atomic<int> status{0};
  std::atomic<bool> ending{false};
  std::thread watcher;
};

namespace {

// SIGINT (2) gives 130 and SIGTERM (15) gives 143, as shells report them.
int StatusOf(int signal) { return 128 + signal; }

void Watch(StopSignals::State* state) {
  // A short wait, so that the destructor's request to end is seen soon.
  const timespec tick{0, 100 * 1000 * 1000};
  while (!state->ending.load()) {
    const int signal = sigtimedwait(&state->watched, nullptr, &tick);
    if (signal < 0) continue;  // EAGAIN (no signal yet) or EINTR
    if (state->status.load() != 0) _exit(state->status.load());  // asked twice: stop now
    state->status.store(StatusOf(signal));
    if (state->onStop) state->onStop();
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : state_(std::make_unique<State>()) {
  state_->onStop = std::move(onStop);
  sigemptyset(&state_->watched);
  sigaddset(&state_->watched, SIGINT);
  sigaddset(&state_->watched, SIGTERM);
  // Must precede the thread's start: new threads inherit the mask, and an unblocked signal would
  // take its default action instead of waiting for sigtimedwait.
  pthread_sigmask(SIG_BLOCK, &state_->watched, &state_->previousMask);
  state_->watcher = std::thread(Watch, state_.get());
}

StopSignals::~StopSignals() {
  state_->ending.store(true);
  // The watcher uses state_, so it must finish before that is freed.
  state_->watcher.join();
  pthread_sigmask(SIG_SETMASK, &state_->previousMask, nullptr);
}

int StopSignals::ExitStatus() const { return state_->status.load(); }

}  // namespace quorvel
