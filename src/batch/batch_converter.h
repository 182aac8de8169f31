#pragma once
// BatchConverter: converts every supported image of one folder into PLY files in another folder,
// one file after the other, through the conversion job's synchronous Run. It owns no thread: the
// caller runs Run on a worker thread and hears everything through onProgress and onConflict.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvel {

class ConversionJob;

struct BatchProgressInfo {
  std::int32_t current = 0;  // 1-based position of the file being converted; 0 when closing
  std::int32_t total = 0;    // files in the run's list; 0 when closing
  std::wstring fileName;     // input file name being converted; empty when closing
  bool finished = false;     // the run ended normally (also when no file was found)
  bool cancelled = false;    // the run ended on a cancel request or a Cancel answer
  std::wstring errorMessage;  // set only in the closing record of a run that could not go on
  std::wstring errorDetail;   // with errorMessage: the folder and the system's reason, if known
  std::int32_t failed = 0;   // closing records: files whose conversion failed in this run
};

enum class BatchConflictPolicy : std::int32_t {
  // Existing outputs are replaced (also the policy when nothing exists). An output that an
  // earlier file of the same run wrote is never replaced: that file gets the next free name.
  Overwrite = 1,
  Rename = 2,     // an existing output's name gets "(N)" before its extension
  Cancel = 3,     // the run ends before any file is converted
};

class BatchConverter {
 public:
  explicit BatchConverter(ConversionJob* job);
  BatchConverter(const BatchConverter&) = delete;
  BatchConverter& operator=(const BatchConverter&) = delete;

  ConversionJob* job;  // not owned
  std::function<void(const BatchProgressInfo&)> onProgress;
  std::function<BatchConflictPolicy(const std::wstring&)> onConflict;
  // A file of the run failed: its name, the job's message and its detail (may be empty). For
  // callers that list failures; may be empty.
  std::function<void(const std::wstring& fileName, const std::wstring& message,
                     const std::wstring& detail)>
      onFileFailed;
  std::atomic<bool> cancelRequested{false};

  // Callable from any thread while Run executes: the running file stops as the job's
  // RequestCancel stops it (no output of it is written) and no further file starts.
  void RequestCancel();

  // Blocks until the run is over and delivers exactly one closing record through onProgress.
  // The output folder must exist. provider: kProviderCuda, anything else the CPU.
  void Run(const std::wstring& modelPath, const std::wstring& inputDir,
           const std::wstring& outputDir, std::int32_t provider);
};

}  // namespace quorvel
