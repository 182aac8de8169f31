/*
 * Builds the error for a failure in the model's stage and gives a batch error's English line,
 * fixed or carried in the value.
 */
#include "batch/batch_error.h"

namespace quorvel {

BatchError ModelBatchError(const ConversionError& conversion) {
  BatchError error;
  error.code = BatchErrorCode::Model;
  // Copied up so that a caller reads the detail in one place for each code.
  error.detail = conversion.detail;
  error.conversion = conversion;
  return error;
}

std::wstring EnglishText(const BatchError& error) {
  switch (error.code) {
    case BatchErrorCode::ScanFailed:
      return L"Failed to scan input directory.";
    case BatchErrorCode::CheckFailed:
      return L"Failed to check existing output files.";
    case BatchErrorCode::NoOutputFolder:
      return L"The output folder does not exist.";
    case BatchErrorCode::Model:
      return EnglishText(error.conversion);
    // These two bring their own wording in text.
    case BatchErrorCode::Refused:
    case BatchErrorCode::NotStarted:
      break;
  }
  return error.text;
}

}  // namespace quorvel
