#pragma once
// ModelDownloader: fetches the model file over HTTP(S) on a background thread into a partial
// file next to the destination and moves it into place once the whole body has arrived. A
// cancelled or broken download keeps its partial file, and the next download of the same URL to
// the same destination resumes it with a range request validated by the server's ETag or
// Last-Modified (download/resume_state.h); a dropped connection is retried with back-off and a
// transfer that stops moving fails instead of waiting for ever.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "download/download_error.h"
#include "download/download_progress.h"
#include "platform/http.h"
#include "platform/single_worker.h"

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

// How a download ended.
enum class DownloadEnd {
  Completed,  // the model is at the destination
  Failed,     // error says why
  Stalled,    // the server stopped sending (see ModelDownloader::stallWindow)
  Cancelled,  // ModelDownloader::Cancel
};

struct DownloadResult {
  DownloadEnd end = DownloadEnd::Failed;
  std::wstring destination;  // where the model is, when completed; else empty
  DownloadError error;       // why not, unless completed
  bool ok() const { return end == DownloadEnd::Completed; }
};

// The most retries in a row after dropped connections, and the first wait (doubled each time,
// at most kDownloadRetryDelayCap).
inline constexpr int kDownloadRetryLimit = 5;
inline constexpr std::chrono::milliseconds kDownloadRetryDelay{1000};
inline constexpr std::chrono::milliseconds kDownloadRetryDelayCap{30000};
// A transfer that brings fewer than 1 KiB per second over 60 seconds has stalled.
inline constexpr std::chrono::milliseconds kDownloadStallWindow{60000};
inline constexpr std::uint32_t kDownloadMinBytesPerSecond = 1024;

// Splits an http:// or https:// URL into host, port and path (the query and fragment are
// dropped). Returns false for other schemes, a missing or over-long host (255 characters at
// most), a bad port, an over-long path (1023 characters at most) or characters that do not
// belong in a URL.
bool SplitDownloadUrl(const std::wstring& url, HttpRequest& out);

class ModelDownloader {
 public:
  // Called after every chunk written and before each retry.
  using ProgressCallback = std::function<void(const DownloadProgress& progress)>;
  // Called exactly once, as the download's last act.
  using DoneCallback = std::function<void(const DownloadResult& result)>;

  // A download is running: set by Start (or Reserve), cleared just before onDone.
  bool Busy() const { return worker_.Busy(); }
  // Claims the downloader without a download: Start refuses until the claim goes. For a caller
  // that must keep it to itself for a while (and for tests that stand for a running download).
  std::optional<SingleWorker::Claim> Reserve() { return worker_.TryClaim(); }

  // The URL fetched by the next Start or Download.
  std::wstring modelUrl = kDefaultModelUrl;
  // Downloads from these URLs (compared without query) replace nothing unless their SHA-256
  // matches.
  std::vector<KnownModel> knownModels{{kDefaultModelUrl, kDefaultModelSha256}};
  // The transfer stops above this many bytes; a larger announced size is refused at once.
  std::uint64_t sizeLimit = kDownloadSizeLimit;
  // The next download discards a kept partial file and starts from the first byte.
  bool restart = false;
  int retryLimit = kDownloadRetryLimit;
  std::chrono::milliseconds retryDelay = kDownloadRetryDelay;
  std::chrono::milliseconds stallWindow = kDownloadStallWindow;
  std::uint32_t minBytesPerSecond = kDownloadMinBytesPerSecond;

  ModelDownloader() = default;
  ModelDownloader(const ModelDownloader&) = delete;
  ModelDownloader& operator=(const ModelDownloader&) = delete;
  // Waits for a started download to end.
  ~ModelDownloader() = default;

  // Starts Download on the downloader's worker thread unless one is running; a call while busy
  // returns at once and never calls its callbacks. Throws std::system_error when no thread can be
  // started (busy is released first). Not to be called from the callbacks.
  void Start(const std::wstring& destPath, ProgressCallback onProgress, DoneCallback onDone);

  // The whole transfer on the calling thread, ending with onDone; Busy is not touched.
  void Download(const std::wstring& destPath, ProgressCallback onProgress, DoneCallback onDone);

  // Ends the running download soon (DownloadEnd::Cancelled), keeping its partial file. Safe
  // from any thread and from a signal handler; does nothing when none runs.
  void Cancel() noexcept { cancel_.store(true); }

  // Waits until the worker of the last Start has ended, onDone included; returns at once when
  // none runs. For the thread that calls Start.
  void Wait() { worker_.Wait(); }

  // What one download uses, taken from the members when it starts.
  struct Config {
    std::wstring url;
    std::vector<KnownModel> knownModels;
    std::uint64_t sizeLimit = kDownloadSizeLimit;
    bool restart = false;
    int retryLimit = kDownloadRetryLimit;
    std::chrono::milliseconds retryDelay = kDownloadRetryDelay;
    std::chrono::milliseconds stallWindow = kDownloadStallWindow;
    std::uint32_t minBytesPerSecond = kDownloadMinBytesPerSecond;
  };

 private:
  SingleWorker worker_;  // its reports (onDone) run on the worker thread
  std::atomic<bool> cancel_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "Cancel is called from signal handlers");

  Config CurrentConfig() const;
  DownloadResult Run(const Config& config, const std::wstring& destPath,
                     const ProgressCallback& onProgress);
};

}  // namespace quorvel
