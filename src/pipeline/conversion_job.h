#pragma once
// One conversion: image file -> model -> Gaussians -> PLY file, synchronously (Run) or on a
// worker thread the job owns (Start, platform/single_worker.h); the job's destruction waits for
// that worker.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pipeline/cancellation.h"
#include "pipeline/conversion_error.h"
#include "pipeline/execution_provider.h"
#include "pipeline/records.h"
#include "pipeline/run_timings.h"
#include "platform/single_worker.h"

namespace quorvel {

// How a run ended: the file it wrote, or why it wrote none.
struct ConversionResult {
  std::wstring outputPath;  // the file written, when ok
  double seconds = 0;       // the run's length, when ok
  std::optional<ConversionError> error;  // why not (a cancel too), unless ok
  bool ok() const { return !error; }
  explicit operator bool() const { return ok(); }
};

class ConversionJob {
 public:
  ConversionJob() = default;
  ConversionJob(const ConversionJob&) = delete;
  ConversionJob& operator=(const ConversionJob&) = delete;
  // Waits for a started conversion to end.
  ~ConversionJob() = default;

  // True from the moment Start (or Reserve) claims the job until its worker has finished Run
  // (onComplete included).
  bool Busy() const { return worker_.Busy(); }
  // Claims the job without a run: Start refuses until the claim goes. For a caller that must
  // keep the job to itself for a while (and for tests that stand for a running generation).
  std::optional<SingleWorker::Claim> Reserve() { return worker_.TryClaim(); }
  // Each stage as it begins, on the worker thread. May be empty.
  std::function<void(const ConversionProgress&)> onProgress;
  // Called exactly once at the end of every Run, on the worker thread, with Run's result.
  std::function<void(const ConversionResult&)> onComplete;
  // Where a successful Run records its seconds (per model and provider); may be null. Set
  // before starting; not owned.
  RunTimings* timings = nullptr;

  // Returns false at once if Busy. Otherwise creates the output folder chain, starts the job's
  // worker running Run with copies of the values and returns true. A failure to create the folder
  // (std::filesystem::filesystem_error) or the thread (std::system_error) is thrown after busy has
  // been released. The callables must stay usable until the worker has ended (Wait or the
  // destructor). Not to be called from the callbacks.
  bool Start(const std::wstring& modelPath, const std::wstring& imagePath,
             const std::wstring& outputPath, float keepRatio, int32_t provider);

  // One whole conversion on the calling thread. Never throws; returns what onComplete hears:
  // the output or the error, with the stage it happened in. kProviderCuda selects CUDA, any
  // other value the CPU. Does not create the output folder.
  ConversionResult Run(const std::wstring& modelPath, const std::wstring& imagePath,
           const std::wstring& outputPath, float keepRatio, int32_t provider);

  // Waits until the worker of the last Start has ended, its completion report included; returns
  // at once when none runs. For the thread that calls Start.
  void Wait() { worker_.Wait(); }

  // Stops the running conversion, from any thread (not a signal handler): preprocessing,
  // unprojection and writing at their next check, ONNX Runtime's run after its current kernel.
  // The run then fails with ConversionErrorCode::Cancelled and LastRunCancelled(); no output
  // file is created or changed. The request holds until the next Start or ClearCancel, so one made
  // before a Run starts cancels that Run. The kept inference session is not touched.
  void RequestCancel() { cancel_.Request(); }
  void ClearCancel() { cancel_.Clear(); }
  bool CancelRequested() const { return cancel_.Requested(); }
  // The last Run ended because of a cancel request. Written by Run before onComplete.
  bool LastRunCancelled() const { return lastRunCancelled_.load(); }

 private:
  SingleWorker worker_;  // its reports run on the worker thread: onComplete is called by Run
  Cancellation cancel_;
  std::atomic<bool> lastRunCancelled_{false};
};

}  // namespace quorvel
