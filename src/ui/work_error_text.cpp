/*
 * Turns the error codes and stage values of long work into one line of text in the user's
 * language. Each function switches on the code: a fixed sentence comes straight from the string
 * table, and one with blanks goes through With, which fills the table's format with the error's
 * numbers or text. Batch errors caused by the model pass on to the conversion texts, so both read
 * alike. Nothing is stored between calls. A new code needs its case here, or it gets the general
 * text that follows the switch.
 */
#include "ui/work_error_text.h"

#include <cstdint>

#include "app/strings.h"
#include "pipeline/execution_provider.h"
#include "ui/ui_common.h"

namespace quorvel {

namespace {

constexpr std::uint64_t kMiB = 1048576;

std::wstring N(std::uint64_t value) { return std::to_wstring(value); }
// Whole mebibytes, rounded down: 1572864 bytes give "1", and anything below 1048576 bytes gives
// "0".
std::wstring MiB(std::uint64_t bytes) { return std::to_wstring(bytes / kMiB); }

// The string table's format `id` filled with args.
std::wstring With(int id, std::initializer_list<TextArg> args) {
  return FillText(GetString(id), args);
}

}  // namespace

// Sizes that are compared with a limit or the free space are told in MiB, while received amounts
// are told in exact bytes.
std::wstring DownloadErrorText(const DownloadError& e) {
  using C = DownloadErrorCode;
  // Without a default label, a compiler that checks switches over enumerations can point out a
  // code that has no case.
  switch (e.code) {
    case C::BadUrl: return GetString(IDS_DLERR_BAD_URL);
    case C::DestinationIsFolder: return With(IDS_DLERR_DEST_FOLDER_FMT, {e.detail});
    case C::DestinationNotFile: return With(IDS_DLERR_DEST_NOT_FILE_FMT, {e.detail});
    case C::CreateFolder: return With(IDS_DLERR_CREATE_FOLDER_FMT, {e.detail});
    case C::CreateFile: return With(IDS_DLERR_CREATE_FILE_FMT, {e.detail});
    case C::WriteFile: return With(IDS_DLERR_WRITE_FILE_FMT, {e.detail});
    case C::MoveFile: return With(IDS_DLERR_MOVE_FILE_FMT, {e.detail});
    case C::AnnouncedTooLarge:
      return With(IDS_DLERR_ANNOUNCED_TOO_LARGE_FMT, {MiB(e.value), MiB(e.limit)});
    case C::DiskFull: return With(IDS_DLERR_DISK_FULL_FMT, {MiB(e.value), MiB(e.limit), e.detail});
    case C::Empty: return GetString(IDS_DLERR_EMPTY);
    case C::NotAModel: return GetString(IDS_DLERR_NOT_A_MODEL);
    case C::Checksum: return GetString(IDS_DLERR_CHECKSUM);
    case C::HttpStatus: return With(IDS_DLERR_HTTP_STATUS_FMT, {N(e.value)});
    case C::TooManyRedirects: return GetString(IDS_DLERR_TOO_MANY_REDIRECTS);
    case C::SessionFailed: return GetString(IDS_DLERR_SESSION_FAILED);
    case C::ConnectFailed: return GetString(IDS_DLERR_CONNECT_FAILED);
    case C::RequestFailed: return GetString(IDS_DLERR_REQUEST_FAILED);
    case C::HttpFailed: return GetString(IDS_DLERR_HTTP_FAILED);
    case C::NotContinuing: return GetString(IDS_DLERR_NOT_CONTINUING);
    // Exact bytes matter here: 1000 of 2000 bytes would read as 0 of 0 in MiB.
    case C::Incomplete: return With(IDS_DLERR_INCOMPLETE_FMT, {N(e.value), N(e.limit)});
    case C::EndedEarly: return With(IDS_DLERR_ENDED_EARLY_FMT, {N(e.value)});
    case C::Interrupted: return With(IDS_DLERR_INTERRUPTED_FMT, {N(e.value)});
    case C::SentMoreThanAnnounced: return With(IDS_DLERR_SENT_MORE_FMT, {N(e.limit)});
    case C::LargerThanLimit: return With(IDS_DLERR_LARGER_THAN_LIMIT_FMT, {MiB(e.limit)});
    case C::Stalled: return GetString(IDS_DL_STALLED);
    case C::Cancelled: return GetString(IDS_DL_CANCELLED);
    // The format with a blank is used only when there is a detail to put into it. The explicit
    // std::wstring gives both branches of the conditional the same type.
    case C::Internal:
      return e.detail.empty() ? std::wstring(GetString(IDS_DLERR_INTERNAL))
                              : With(IDS_DLERR_INTERNAL_FMT, {e.detail});
  }
  // Reached only by a value that matches no case, such as a number cast to the enumeration; the
  // caller still gets a sentence to show.
  return GetString(IDS_DLERR_INTERNAL);
}

// Numbers are taken by their position in the error, so the code that raises an error must store
// them in the order its format expects. The error's text goes into the line only for codes whose
// format has a blank for it.
std::wstring ConversionErrorText(const ConversionError& e) {
  using C = ConversionErrorCode;
  switch (e.code) {
    case C::Cancelled: return GetString(IDS_GENERATION_CANCELLED);
    case C::OutOfMemory: return GetString(IDS_CVERR_OUT_OF_MEMORY);
    case C::Unknown: return GetString(IDS_CVERR_UNKNOWN);
    case C::Internal: return With(IDS_CVERR_INTERNAL_FMT, {e.text});
    case C::OpenOutput: return GetString(IDS_CVERR_OPEN_OUTPUT);
    case C::WriteOutput: return GetString(IDS_CVERR_WRITE_OUTPUT);
    case C::OpenImage: return GetString(IDS_CVERR_OPEN_IMAGE);
    case C::ImageTooLarge: return With(IDS_CVERR_IMAGE_TOO_LARGE_FMT, {e.Number(0), e.Number(1)});
    case C::DecodeImage: return With(IDS_CVERR_DECODE_IMAGE_FMT, {e.text});
    case C::ResizeImage: return GetString(IDS_CVERR_RESIZE_IMAGE);
    case C::RuntimeMissing: return With(IDS_CVERR_RUNTIME_MISSING_FMT, {e.text});
    case C::RuntimeUnloadable: return GetString(IDS_CVERR_RUNTIME_UNLOADABLE);
    case C::RuntimeVersion: return With(IDS_CVERR_RUNTIME_VERSION_FMT, {e.text});
    case C::RuntimeFailed: return With(IDS_CVERR_RUNTIME_FAILED_FMT, {e.text});
    case C::CudaMissing: return With(IDS_CVERR_CUDA_MISSING_FMT, {e.text});
    case C::ModelIsFolder: return With(IDS_CVERR_MODEL_IS_FOLDER_FMT, {e.text});
    case C::ModelNotFile: return With(IDS_CVERR_MODEL_NOT_FILE_FMT, {e.text});
    case C::ImageTensorSize: return With(IDS_CVERR_IMAGE_TENSOR_SIZE_FMT, {e.Number(0), e.Number(1)});
    case C::UnexpectedInput: return With(IDS_CVERR_UNEXPECTED_INPUT_FMT, {e.text});
    case C::OutputNotFloat: return With(IDS_CVERR_OUTPUT_NOT_FLOAT_FMT, {e.Number(0)});
    case C::OutputNoDimensions: return GetString(IDS_CVERR_OUTPUT_NO_DIMENSIONS);
    case C::OutputGaussianCount: return With(IDS_CVERR_OUTPUT_GAUSSIAN_COUNT_FMT, {e.Number(0)});
    case C::OutputTooShort:
      // The format takes all four numbers, in the order they were stored.
      return With(IDS_CVERR_OUTPUT_TOO_SHORT_FMT, {e.Number(0), e.Number(1), e.Number(2), e.Number(3)});
    case C::OutputColumns: return With(IDS_CVERR_OUTPUT_COLUMNS_FMT, {e.Number(0)});
    case C::OutputCount: return With(IDS_CVERR_OUTPUT_COUNT_FMT, {e.Number(0)});
    case C::NoUsableGaussians: return GetString(IDS_CVERR_NO_USABLE_GAUSSIANS);
    case C::FewerRows: return GetString(IDS_CVERR_FEWER_ROWS);
  }
  // A value outside the enumeration reads the same as Unknown.
  return GetString(IDS_CVERR_UNKNOWN);
}

// Three sources feed the result: the string table for the batch's own failures,
// ConversionErrorText for a model failure, and the error's own text for the rest.
std::wstring BatchErrorText(const BatchError& error) {
  switch (error.code) {
    case BatchErrorCode::ScanFailed: return GetString(IDS_BATCH_SCAN_FAILED);
    case BatchErrorCode::CheckFailed: return GetString(IDS_BATCH_CHECK_FAILED);
    case BatchErrorCode::NoOutputFolder: return GetString(IDS_BATCH_NO_OUTPUT_FOLDER);
    // The nested conversion error decides the wording here; error.text is not used for it.
    case BatchErrorCode::Model: return ConversionErrorText(error.conversion);
    // These two carry their finished sentence in error.text, so they leave the switch and it is
    // returned unchanged, even when empty.
    case BatchErrorCode::Refused:
    case BatchErrorCode::NotStarted: break;
  }
  return error.text;
}

std::wstring ConversionStageText(const ConversionProgress& progress) {
  switch (progress.stage) {
    case ConversionStage::Preprocessing: return GetString(IDS_STAGE_PREPROCESSING);
    case ConversionStage::Inference:
      // The provider is looked at for this stage only, and every value other than kProviderCuda
      // reads as CPU.
      return GetString(progress.provider == kProviderCuda ? IDS_STAGE_INFERENCE_CUDA
                                                          : IDS_STAGE_INFERENCE_CPU);
    case ConversionStage::Unprojecting: return GetString(IDS_STAGE_UNPROJECTING);
    case ConversionStage::Writing: return GetString(IDS_STAGE_WRITING);
  }
  // A stage that matches no case gives an empty line instead of a wrong one.
  return {};
}

}  // namespace quorvel
