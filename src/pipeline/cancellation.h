#pragma once
// A cancel request for one conversion: a flag any thread may raise, checked by the stages at
// their next check, and the way to stop a blocking call that is under way (ONNX Runtime's run).
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace quorvel {

// What a stage throws when it finds the request raised. Its text is the status the user sees.
class ConversionCancelled : public std::runtime_error {
 public:
  ConversionCancelled() : std::runtime_error("Generation cancelled.") {}
};

class Cancellation {
 public:
  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Raises the request and stops the blocking call under way, if any. Any thread; not from a
  // signal handler (it takes a lock).
  void Request();
  bool Requested() const { return requested_.load(); }
  // Lowers the request, for the next conversion.
  void Clear() { requested_.store(false); }
  // Throws ConversionCancelled when the request is raised.
  void ThrowIfRequested() const;

  // While it lives, a Request calls stop (once, on the requesting thread); when the request is
  // raised already, stop is called at once. After its destruction stop is never called again,
  // so stop may reference what the blocking call uses.
  class StopWhileRunning {
   public:
    StopWhileRunning(Cancellation* owner, std::function<void()> stop);
    ~StopWhileRunning();
    StopWhileRunning(const StopWhileRunning&) = delete;
    StopWhileRunning& operator=(const StopWhileRunning&) = delete;

   private:
    Cancellation* owner_;
  };

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;  // guards stop_
  std::function<void()> stop_;
};

// Throws ConversionCancelled when cancel is given and raised.
inline void ThrowIfCancelled(const Cancellation* cancel) {
  if (cancel) cancel->ThrowIfRequested();
}

}  // namespace quorvel
