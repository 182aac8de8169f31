#pragma once
// ModelDownloader: fetches the model file over HTTP(S) on a background thread into a temporary
// file next to the destination and moves it into place once the whole body has arrived.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"

namespace quorvel {

inline constexpr wchar_t kDefaultModelUrl[] =
    L"https://huggingface.co/pearsonkyle/Sharp-onnx/resolve/main/sharp_fp16.onnx";
inline constexpr wchar_t kDownloadUserAgent[] = L"Quorvel/1.0";
inline constexpr char kDefaultModelSha256[] =
    "a45328f6c1b7f7d57d3a19c1d1b71647bff72a42a532814e826cf86d1e8a4040";
// Largest body accepted, announced or not: far above any model this program runs (the default
// one is 1.3 GB), low enough that an endless answer cannot fill the disk.
inline constexpr std::uint64_t kDownloadSizeLimit = std::uint64_t{16} << 30;

// A model whose content is known: a download from its URL must have this SHA-256.
struct KnownModel {
  std::wstring url;
  std::string sha256;  // 64 lower-case hex digits
};

// Where a download to destPath is received until it is complete: destPath + ".tmp".
std::wstring DownloadTempPath(const std::wstring& destPath);

// Splits an http:// or https:// URL into host, port and path (the query and fragment are
// dropped). Returns false for other schemes, a missing or over-long host (255 characters at
// most), a bad port, an over-long path (1023 characters at most) or characters that do not
// belong in a URL.
bool SplitDownloadUrl(const std::wstring& url, HttpRequest& out);

class ModelDownloader {
 public:
  // fraction 0.0..1.0 (0.0 while the size is unknown) and a text such as
  // "Downloading… 3 MB / 1254 MB"; called after every chunk written.
  using ProgressCallback = std::function<void(double fraction, const std::wstring& text)>;
  // ok with the destination path, or !ok with a fixed English error text; called exactly once.
  using DoneCallback = std::function<void(bool ok, const std::wstring& text)>;

  // A download is running: set by Start, cleared just before onDone.
  std::atomic<bool> busy{false};

  // The URL fetched by the next Start or Download.
  std::wstring modelUrl = kDefaultModelUrl;
  // Downloads from these URLs (compared without query) replace nothing unless their SHA-256
  // matches.
  std::vector<KnownModel> knownModels{{kDefaultModelUrl, kDefaultModelSha256}};
  // The transfer stops above this many bytes; a larger announced size is refused at once.
  std::uint64_t sizeLimit = kDownloadSizeLimit;

  ModelDownloader() = default;
  ModelDownloader(const ModelDownloader&) = delete;
  ModelDownloader& operator=(const ModelDownloader&) = delete;
  // Waits for a started download to end.
  ~ModelDownloader();

  // Starts Download on the downloader's worker thread unless one is running; a call while busy
  // returns at once and never calls its callbacks. Throws std::system_error when no thread can be
  // started (busy is released first). Not to be called from the callbacks.
  void Start(const std::wstring& destPath, ProgressCallback onProgress, DoneCallback onDone);

  // The whole transfer on the calling thread; ends by clearing busy and calling onDone.
  void Download(const std::wstring& destPath, ProgressCallback onProgress, DoneCallback onDone);

  // Waits until the worker of the last Start has ended, onDone included; returns at once when
  // none runs. For the thread that calls Start.
  void Wait();

 private:
  std::thread worker_;

  void DownloadFrom(const std::wstring& url, const std::vector<KnownModel>& known,
                    std::uint64_t limit, const std::wstring& destPath,
                    const ProgressCallback& onProgress, const DoneCallback& onDone);
};

}  // namespace quorvel
