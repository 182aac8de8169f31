#pragma once
// Why a download failed: a code, and the path or library text and the byte counts it names.
// EnglishText gives the fixed English line (the command line prints it); the user interface
// turns the same value into its own language's text.
#include <cstdint>
#include <string>
#include <utility>

namespace quorvel {

enum class DownloadErrorCode {
  BadUrl,                 // the URL cannot be requested
  DestinationIsFolder,    // detail: the destination
  DestinationNotFile,     // detail: the destination (a device, a FIFO, ...)
  CreateFolder,           // detail: the folder
  CreateFile,             // detail: the partial file
  WriteFile,              // detail: the partial file
  MoveFile,               // detail: the destination
  AnnouncedTooLarge,      // value: the announced bytes, limit: the most accepted
  DiskFull,               // value: bytes needed, limit: bytes free, detail: the folder
  Empty,                  // the server sent no bytes
  NotAModel,              // the body is not an ONNX model
  Checksum,               // the body's SHA-256 is not the known model's
  HttpStatus,             // value: the status code
  TooManyRedirects,
  SessionFailed,          // the HTTP library could not start a session
  ConnectFailed,          // ... open a connection
  RequestFailed,          // ... open the request
  HttpFailed,             // the request failed without an answer
  NotContinuing,          // the server's answer does not continue the kept partial file
  Incomplete,             // value: bytes received, limit: the announced bytes
  EndedEarly,             // value: bytes received; the body stopped before the model was whole
  Interrupted,            // value: bytes received when the connection dropped
  SentMoreThanAnnounced,  // limit: the announced bytes
  LargerThanLimit,        // limit: the most accepted bytes
  Stalled,                // the server stopped sending
  Cancelled,              // ModelDownloader::Cancel
  Internal,               // detail: the library's text, possibly empty
};

struct DownloadError {
  DownloadError() = default;
  DownloadError(DownloadErrorCode c, std::wstring d = {}, std::uint64_t v = 0, std::uint64_t l = 0)
      : code(c), detail(std::move(d)), value(v), limit(l) {}

  DownloadErrorCode code = DownloadErrorCode::Internal;
  std::wstring detail;
  std::uint64_t value = 0;
  std::uint64_t limit = 0;
};

// The English line, such as "Download incomplete: received 1000 of 2000 bytes."
std::wstring EnglishText(const DownloadError& error);

}  // namespace quorvel
