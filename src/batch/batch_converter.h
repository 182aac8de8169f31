#pragma once
// BatchConverter: converts every supported image of one folder into PLY files in another folder,
// one file after the other, through the conversion job's synchronous Run. It owns no thread: the
// caller runs Run on a worker thread and hears everything through onProgress and onConflict.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/conversion_error.h"

namespace quorvel {

class ConversionJob;

struct BatchProgressInfo {
  std::int32_t current = 0;  // 1-based position of the file being converted; 0 when closing
  std::int32_t total = 0;    // files in the run's list; 0 when closing
  std::wstring fileName;     // input file name being converted; empty when closing
  bool finished = false;     // the run ended normally (also when no file was found)
  bool cancelled = false;    // the run ended on a cancel request or a Cancel answer
  // Set only in the closing record of a run that could not go on: the English line, and the
  // folder or file and the system's reason, if known.
  std::wstring errorMessage;
  std::wstring errorDetail;
  // With errorMessage, when a file failed in the model's stage: the error itself, for a caller
  // that shows it in the user's language.
  std::optional<ConversionError> modelError;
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
  // A file of the run failed: its name, the English line of its error and its detail (may be
  // empty). For callers that list failures; may be empty.
  std::function<void(const std::wstring& fileName, const std::wstring& message,
                     const std::wstring& detail)>
      onFileFailed;
  // Checks of the run's inputs made after the folder scan and before the conflict question and
  // the first file (the model, the output folder): a non-empty text ends the run with it as the
  // closing record's error. May be empty.
  std::function<std::wstring()> checkBeforeFirstFile;

  // While onConflict runs: the names of the outputs that exist already, in the run's order.
  const std::vector<std::wstring>& ExistingOutputs() const { return existingOutputs_; }

  // Callable from any thread while Run executes: the running file stops as the job's
  // RequestCancel stops it (no output of it is written) and no further file starts.
  void RequestCancel();
  // RequestCancel was called since the current (or last) Run began.
  bool CancelRequested() const { return cancelRequested_.load(); }

  // Blocks until the run is over and delivers exactly one closing record through onProgress.
  // Files are converted in natural name order. A missing output folder ends the run before the
  // first file, and so does a file that fails in the model's stage (the model cannot be loaded
  // or does not fit): every other file would fail the same way. provider: kProviderCuda,
  // anything else the CPU.
  void Run(const std::wstring& modelPath, const std::wstring& inputDir,
           const std::wstring& outputDir, std::int32_t provider);

 private:
  std::atomic<bool> cancelRequested_{false};
  std::vector<std::wstring> existingOutputs_;
};

// Natural order of file names: runs of digits compare by their value ("img_2" before
// "img_10"), letters without regard to ASCII case; names equal so far fall back to the plain
// comparison, so the order is total.
bool NaturalLess(const std::wstring& a, const std::wstring& b);

}  // namespace quorvel
