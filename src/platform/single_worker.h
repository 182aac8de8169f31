#pragma once
// SingleWorker: at most one background thread at a time, owned by the object that runs long work
// (a conversion, a download, a batch run) so that no second run can start beside the first and
// none outlives its owner.
//
// Contract:
// - Start-if-idle: TryClaim (or Start) makes the worker busy, or refuses at once while it is.
//   A claim that is not launched releases busy again when it goes, so a caller may prepare a run
//   (and throw) between claiming and launching.
// - Busy: from a successful claim until the work has returned; then the work's result is
//   delivered, so a result handler that starts the next run finds the worker idle.
// - Posting of results: the work returns a report (a function, may be empty), handed to the
//   Post given at construction (the owner's thread, e.g. the user-interface queue) or, without
//   one, called on the worker thread. PostReport hands intermediate reports the same way.
// - Join on destruction: the destructor waits for the thread; so does Wait, and the next launch
//   joins the finished thread of the last one. Wait, launching and destruction belong to the
//   owner's thread, never to the work or its reports run on the worker thread.
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace quorvel {

class SingleWorker {
 public:
  // Hands a function to the thread that owns the worker.
  using Post = std::function<void(std::function<void()>)>;
  // What runs on the worker thread (it must not throw); it returns the report of its result
  // (may be empty).
  using Work = std::function<std::function<void()>()>;

  explicit SingleWorker(Post post = {}) : post_(std::move(post)) {}
  SingleWorker(const SingleWorker&) = delete;
  SingleWorker& operator=(const SingleWorker&) = delete;
  ~SingleWorker() { Wait(); }

  // The worker held for one run between TryClaim and Launch.
  class Claim {
   public:
    Claim(Claim&& other) noexcept : worker_(other.worker_) { other.worker_ = nullptr; }
    Claim& operator=(Claim&&) = delete;
    // Releases busy unless launched.
    ~Claim() {
      if (worker_) worker_->busy_.store(false);
    }
    // Runs `work` on a new thread. Throws std::system_error when no thread can be started; the
    // claim then still holds busy until it goes.
    void Launch(Work work);

   private:
    friend class SingleWorker;
    explicit Claim(SingleWorker* worker) : worker_(worker) {}
    SingleWorker* worker_;
  };

  // Busy at once, or nothing while a run is busy.
  std::optional<Claim> TryClaim();
  // TryClaim and Launch: false at once (work not called) while busy; throws std::system_error,
  // busy released, when no thread can be started.
  bool Start(Work work);

  bool Busy() const { return busy_.load(); }
  // Waits until the thread of the last launch has ended, its report included when that runs on
  // the worker thread; returns at once when none runs.
  void Wait();
  // Hands `report` to the owner's thread (or runs it here without a Post).
  void PostReport(std::function<void()> report) const;

 private:
  Post post_;
  std::atomic<bool> busy_{false};
  std::thread thread_;
};

}  // namespace quorvel
