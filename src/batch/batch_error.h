#pragma once
// Why a batch run ended before it had tried all its files. EnglishText gives the fixed English
// line (the command line prints it); the batch dialog turns the same value into the user's
// language.
#include <string>
#include <utility>

#include "pipeline/conversion_error.h"

namespace quorvel {

enum class BatchErrorCode {
  ScanFailed,      // the input folder cannot be read; detail: the folder and the system's reason
  CheckFailed,     // existing outputs cannot be checked; detail: the output folder and the reason
  NoOutputFolder,  // detail: the output folder
  Refused,         // text: what the caller's check before the first file answered
  Model,           // conversion: a file's failure in the model's stage (every file would meet it)
  NotStarted,      // text: why the run's worker could not be started
};

struct BatchError {
  BatchError() = default;
  BatchError(BatchErrorCode c, std::wstring t = {}, std::wstring d = {})
      : code(c), text(std::move(t)), detail(std::move(d)) {}

  BatchErrorCode code = BatchErrorCode::NotStarted;
  std::wstring text;
  // What a user needs beyond the line to act on it, shown apart from it; empty when nothing.
  std::wstring detail;
  ConversionError conversion;  // Model only
};

BatchError ModelBatchError(const ConversionError& conversion);

// The English line, such as "Failed to scan input directory.".
std::wstring EnglishText(const BatchError& error);

}  // namespace quorvel
