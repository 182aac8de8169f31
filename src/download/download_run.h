#pragma once
// One download from its first request to its outcome: resumption of a kept partial file, the
// attempts with their retries, the checks of the body and the move into place. Used by
// ModelDownloader on the thread that runs the download.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "download/download_progress.h"
#include "download/model_downloader.h"
#include "download/onnx_envelope.h"
#include "download/resume_state.h"
#include "platform/http.h"
#include "platform/partial_file.h"
#include "platform/sha256.h"

namespace quorvel {

class DownloadRun {
 public:
  DownloadRun(const ModelDownloader::Config& config, const std::atomic<bool>& cancel,
              std::filesystem::path dest, const ModelDownloader::ProgressCallback& onProgress);
  // The outcome; the destination of a completed download is left for the caller to fill.
  DownloadResult Run();

 private:
  enum class Attempt { Done, Retry, RestartFromZero };

  std::optional<DownloadError> Prepare();
  void ResumeKeptPartial();
  void StartCount(std::uint64_t count);
  bool Rehash(std::uint64_t size);
  bool OnResponse(const HttpResponse& response);
  bool OnFreshBody(const HttpResponse& response);
  bool OnData(const char* data, std::size_t size);
  void Report(int retry, int retryInSeconds);
  bool WaitBeforeRetry(std::chrono::milliseconds delay);
  DownloadResult Finish();
  DownloadResult Fail(DownloadError error, bool discard);

  const ModelDownloader::Config& config_;
  const std::atomic<bool>& cancel_;
  const std::filesystem::path dest_;
  const ModelDownloader::ProgressCallback& onProgress_;

  HttpRequest request_;
  std::string urlKey_;
  std::string expectedSha256_;
  std::optional<ResumeState> state_;
  PartialFile file_;
  std::filesystem::path partialPath_;

  // The body received so far: bytes, checks and speed.
  std::uint64_t count_ = 0;
  std::uint64_t total_ = 0;  // the whole file's size; 0 while unknown
  bool lengthKnown_ = false;
  std::optional<OnnxEnvelopeCheck> envelope_;
  std::unique_ptr<Sha256> sha256_;
  RateMeter rate_;

  // The attempt under way.
  bool responded_ = false;
  bool restartFromZero_ = false;
  bool discard_ = false;  // the body cannot become the model: drop the partial file
  std::optional<DownloadError> handlerError_;
};

}  // namespace quorvel
