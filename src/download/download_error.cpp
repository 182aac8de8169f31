/*
 * Builds the fixed English sentence for a download failure by switching on its code and filling in
 * the text and numbers the error carries. What value and limit mean depends on the code, so
 * whoever creates the error and the matching case here must agree on them. Sizes weighed against a
 * limit or free space are shown in whole mebibytes, received counts in exact bytes. No state is
 * kept between calls.
 */
#include "download/download_error.h"

namespace quorvel {

namespace {

// Integer division by this rounds down, so 1572864 bytes show as 1 MB.
constexpr std::uint64_t kMiB = 1048576;

std::wstring Number(std::uint64_t value) { return std::to_wstring(value); }

}  // namespace

std::wstring EnglishText(const DownloadError& e) {
  switch (e.code) {
    case DownloadErrorCode::BadUrl: return L"Failed to parse download URL.";
    case DownloadErrorCode::DestinationIsFolder:
      return L"Cannot download to " + e.detail + L": it is a folder.";
    case DownloadErrorCode::DestinationNotFile:
      return L"Cannot download to " + e.detail + L": it is not a regular file.";
    case DownloadErrorCode::CreateFolder: return L"Cannot create folder: " + e.detail;
    case DownloadErrorCode::CreateFile: return L"Cannot create output file: " + e.detail;
    case DownloadErrorCode::WriteFile: return L"Failed to write output file: " + e.detail;
    case DownloadErrorCode::MoveFile: return L"Failed to move downloaded file: " + e.detail;
    case DownloadErrorCode::AnnouncedTooLarge:
      // With value 3221225472 and limit 2147483648 the line reads 3072 MB against 2048 MB.
      return L"Download refused: the server announces " + Number(e.value / kMiB) +
             L" MB, more than the limit of " + Number(e.limit / kMiB) + L" MB.";
    case DownloadErrorCode::DiskFull:
      // Here limit carries the free bytes, not a configured maximum. For a resumed download value
      // is only the rest: 2000 MB with 1500 MB kept needs 500 MB.
      return L"Not enough free space for the download: " + Number(e.value / kMiB) +
             L" MB needed, " + Number(e.limit / kMiB) + L" MB free in " + e.detail + L".";
    case DownloadErrorCode::Empty: return L"The server sent an empty file.";
    case DownloadErrorCode::NotAModel: return L"The downloaded file is not an ONNX model.";
    case DownloadErrorCode::Checksum:
      return L"The downloaded file does not match the model's SHA-256 checksum.";
    case DownloadErrorCode::HttpStatus: return L"HTTP error: " + Number(e.value);
    case DownloadErrorCode::TooManyRedirects: return L"HTTP request failed: too many redirects.";
    case DownloadErrorCode::SessionFailed: return L"WinHttpOpen failed.";
    case DownloadErrorCode::ConnectFailed: return L"WinHttpConnect failed.";
    case DownloadErrorCode::RequestFailed: return L"WinHttpOpenRequest failed.";
    // OutcomeCode also falls back to this code for outcomes it does not list.
    case DownloadErrorCode::HttpFailed: return L"HTTP request failed.";
    case DownloadErrorCode::NotContinuing:
      return L"Download failed: the server's answer does not continue the partial file.";
    case DownloadErrorCode::Incomplete:
      return L"Download incomplete: received " + Number(e.value) + L" of " + Number(e.limit) +
             L" bytes.";
    case DownloadErrorCode::EndedEarly:
      // Used when no length was announced, so there is no total to name; the end was judged from
      // the model's structure.
      return L"Download incomplete: the file ended after " + Number(e.value) +
             L" bytes, before the model was complete.";
    case DownloadErrorCode::Interrupted:
      return L"Download interrupted after " + Number(e.value) + L" bytes.";
    case DownloadErrorCode::SentMoreThanAnnounced:
      // Only limit is filled in, as OnData refuses the surplus chunk before counting it.
      return L"Download stopped: the server sent more than the " + Number(e.limit) +
             L" bytes it announced.";
    case DownloadErrorCode::LargerThanLimit:
      // Applies when the server gave no usable size; an announced one over the limit is refused
      // earlier as AnnouncedTooLarge.
      return L"Download stopped: larger than " + Number(e.limit / kMiB) + L" MB.";
    case DownloadErrorCode::Stalled: return L"The server stopped sending.";
    case DownloadErrorCode::Cancelled: return L"Download cancelled.";
    case DownloadErrorCode::Internal:
      return e.detail.empty() ? L"Download failed." : L"Download failed: " + e.detail;
  }
  // Each listed code returns above, so this serves only a value outside the enumeration.
  return L"Download failed.";
}

}  // namespace quorvel
