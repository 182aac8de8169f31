#include "download/download_run.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr unsigned long long kMiB = 1048576;
using Code = DownloadErrorCode;

// Content-Length as text: the value of its leading decimal digits (after blanks); 0 when there
// are none or when the number does not fit.
unsigned long long ParseContentLength(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::size_t i = 0;
  while (i < text->size() && ((*text)[i] == ' ' || (*text)[i] == '\t')) ++i;
  unsigned long long value = 0;
  for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
    const unsigned long long digit = static_cast<unsigned long long>((*text)[i] - '0');
    if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::wstring ProgressText(unsigned long long count, unsigned long long total) {
  std::wstring text = L"Downloading\u2026 " + std::to_wstring(count / kMiB) + L" MB";
  if (total > 0) text += L" / " + std::to_wstring(total / kMiB) + L" MB";
  return text;
}

DownloadErrorCode OutcomeCode(HttpOutcome outcome) {
  switch (outcome) {
    case HttpOutcome::TooManyRedirects: return Code::TooManyRedirects;
    case HttpOutcome::SessionFailed: return Code::SessionFailed;
    case HttpOutcome::ConnectFailed: return Code::ConnectFailed;
    case HttpOutcome::RequestFailed: return Code::RequestFailed;
    default: return Code::HttpFailed;
  }
}

// The SHA-256 that a download of request must have, or empty when its URL is not a known one.
std::string KnownSha256(const HttpRequest& request, const std::vector<KnownModel>& known) {
  for (const KnownModel& model : known) {
    HttpRequest candidate;
    if (SplitDownloadUrl(model.url, candidate) && candidate.secure == request.secure &&
        candidate.host == request.host && candidate.port == request.port &&
        candidate.path == request.path) {
      return model.sha256;
    }
  }
  return {};
}

// Only a regular file (or nothing) at the destination can be replaced: a folder or a device
// there is refused before anything is downloaded.
std::optional<DownloadError> DestinationProblem(const fs::path& dest) {
  std::error_code ec;
  const fs::file_status status = fs::status(dest, ec);
  if (status.type() == fs::file_type::directory) {
    return DownloadError{Code::DestinationIsFolder, WideFromPath(dest)};
  }
  if (!ec && status.type() != fs::file_type::regular &&
      status.type() != fs::file_type::not_found) {
    return DownloadError{Code::DestinationNotFile, WideFromPath(dest)};
  }
  return std::nullopt;
}

// A ".tmp" left by an interrupted download; a folder of that name is left alone.
void RemoveStaleTemp(const fs::path& tmp) {
  std::error_code ec;
  if (fs::symlink_status(tmp, ec).type() == fs::file_type::regular) fs::remove(tmp, ec);
}

// An announced size that is over the limit or does not fit on the disk is refused at once.
std::optional<DownloadError> SizeProblem(unsigned long long total, std::uint64_t limit,
                                         const fs::path& dest) {
  if (total == 0) return std::nullopt;
  if (total > limit) return DownloadError{Code::AnnouncedTooLarge, {}, total, limit};
  std::error_code ec;
  const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  const fs::space_info space = fs::space(folder, ec);
  if (!ec && space.available < total) {
    return DownloadError{Code::DiskFull, WideFromPath(folder), total, space.available};
  }
  return std::nullopt;
}

// Why a completely received body must not become the model, or empty when it may.
std::optional<DownloadError> ContentProblem(unsigned long long count,
                                            const OnnxEnvelopeCheck& envelope,
                                            const std::string& expectedSha256, Sha256& sha256) {
  if (count == 0) return DownloadError{Code::Empty};
  if (!envelope.Complete()) return DownloadError{Code::NotAModel};
  if (!expectedSha256.empty() && sha256.HexDigest() != expectedSha256) {
    return DownloadError{Code::Checksum};
  }
  return std::nullopt;
}

// "bytes START-END/SIZE" of a 206 answer; false for any other form (an unknown size included).
bool ParseContentRange(const std::optional<std::string>& text, std::uint64_t& start,
                       std::uint64_t& end, std::uint64_t& size) {
  if (!text) return false;
  const std::string& s = *text;
  std::size_t i = 0;
  if (s.compare(0, 6, "bytes ") != 0) return false;
  i = 6;
  const auto number = [&](std::uint64_t& value) {
    const std::size_t from = i;
    value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
      value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    return i > from;
  };
  if (!number(start) || i >= s.size() || s[i++] != '-' || !number(end) || i >= s.size() ||
      s[i++] != '/' || !number(size)) {
    return false;
  }
  return i == s.size() && start <= end && end < size;
}

std::string UrlKey(const HttpRequest& request) {
  return (request.secure ? "https://" : "http://") + Utf8FromWide(request.host) + ":" +
         std::to_string(request.port) + Utf8FromWide(request.path);
}

std::wstring RetryText(int retry, int limit, int seconds) {
  return L"Connection lost; retrying in " + std::to_wstring(seconds) + L" s (retry " +
         std::to_wstring(retry) + L" of " + std::to_wstring(limit) + L")\u2026";
}

}  // namespace

DownloadRun::DownloadRun(const ModelDownloader::Config& config, const std::atomic<bool>& cancel,
                         fs::path dest, const ModelDownloader::ProgressCallback& onProgress)
    : config_(config), cancel_(cancel), dest_(std::move(dest)), onProgress_(onProgress) {}

DownloadResult DownloadRun::Run() {
  if (std::optional<DownloadError> problem = Prepare()) {
    return {DownloadEnd::Failed, {}, std::move(*problem)};
  }
  ResumeKeptPartial();

  int failuresInRow = 0;
  bool restartedFromZero = false;
  for (;;) {
    if (file_.IsOpen() && file_.Truncate(count_)) {
      return Fail({Code::WriteFile, WideFromPath(partialPath_)}, false);
    }
    const std::string validator = state_ ? state_->Validator() : std::string();
    request_.rangeFrom = file_.IsOpen() && count_ > 0 && !validator.empty() ? count_ : 0;
    request_.ifRange = request_.rangeFrom > 0 ? validator : std::string();
    const std::uint64_t countBefore = count_;
    responded_ = false;
    restartFromZero_ = false;
    discard_ = false;
    handlerError_.reset();

    HttpHandlers handlers;
    handlers.onResponse = [this](const HttpResponse& r) { return OnResponse(r); };
    handlers.onData = [this](const char* data, std::size_t size) { return OnData(data, size); };
    const HttpOutcome outcome = HttpGet(request_, handlers);

    if (outcome == HttpOutcome::Cancelled) {
      file_.Close();
      return {DownloadEnd::Cancelled, {}, {Code::Cancelled}};
    }
    if (outcome == HttpOutcome::Stalled) {
      file_.Close();
      return {DownloadEnd::Stalled, {}, {Code::Stalled}};
    }
    if (restartFromZero_) {
      // The kept part cannot be continued (the server refused or misplaced the range): once,
      // the whole file is asked for instead.
      if (restartedFromZero) {
        return Fail({Code::NotContinuing}, true);
      }
      restartedFromZero = true;
      StartCount(0);
      continue;
    }
    if (handlerError_) return Fail(*handlerError_, discard_);
    if (outcome == HttpOutcome::Stopped) return Fail({Code::HttpFailed}, false);

    const bool received = outcome == HttpOutcome::Complete && responded_;
    if (received && (lengthKnown_ ? count_ == total_ : envelope_->Complete())) return Finish();

    // What went wrong, and whether another attempt may help: a connection dropped in the body
    // or a body that ended early, or no answer at all after such a drop.
    DownloadError error;
    if (responded_ && lengthKnown_) {
      error = {Code::Incomplete, {}, count_, total_};
    } else if (received) {
      error = {Code::EndedEarly, {}, count_};
    } else if (responded_) {
      error = {Code::Interrupted, {}, count_};
    } else {
      error = {OutcomeCode(outcome)};
    }
    const bool retryable =
        responded_ || (outcome == HttpOutcome::SendFailed && failuresInRow > 0);
    if (count_ > countBefore) failuresInRow = 0;
    if (!retryable || failuresInRow >= config_.retryLimit) return Fail(error, false);
    ++failuresInRow;
    auto delay = config_.retryDelay;
    for (int i = 1; i < failuresInRow && delay < kDownloadRetryDelayCap; ++i) delay *= 2;
    delay = std::min(delay, std::chrono::milliseconds(kDownloadRetryDelayCap));
    Report(failuresInRow, static_cast<int>((delay.count() + 999) / 1000));
    if (!WaitBeforeRetry(delay)) {
      file_.Close();
      return {DownloadEnd::Cancelled, {}, {Code::Cancelled}};
    }
  }
}

std::optional<DownloadError> DownloadRun::Prepare() {
  // The fixed-name ".tmp" of earlier versions; a link or anything else there stays.
  fs::path legacy = dest_;
  legacy += ".tmp";
  RemoveStaleTemp(legacy);
  if (!SplitDownloadUrl(config_.url, request_)) return DownloadError{Code::BadUrl};
  request_.cancel = &cancel_;
  request_.stallWindow = config_.stallWindow;
  request_.minBytesPerSecond = config_.minBytesPerSecond;
  urlKey_ = UrlKey(request_);
  expectedSha256_ = KnownSha256(request_, config_.knownModels);

  if (std::optional<DownloadError> problem = DestinationProblem(dest_)) return problem;
  if (dest_.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(dest_.parent_path(), ec);
    if (ec) return DownloadError{Code::CreateFolder, WideFromPath(dest_.parent_path())};
  }
  return std::nullopt;
}

void DownloadRun::ResumeKeptPartial() {
  state_ = LoadResumeState(dest_);
  if (state_ && !config_.restart && state_->url == urlKey_) {
    partialPath_ = PartialPath(dest_, state_->token);
    // A link, a FIFO or a file with more names is never written: it stays where it is and the
    // download starts in a new file.
    if (!file_.Reopen(partialPath_)) {
      const std::uint64_t size = file_.Size();
      if (size <= config_.sizeLimit && Rehash(size)) return;
      StartCount(0);
      return;
    }
  }
  DiscardResume(dest_, state_);
  state_.reset();
  StartCount(0);
}

void DownloadRun::StartCount(std::uint64_t count) {
  count_ = count;
  envelope_.emplace();
  sha256_ = std::make_unique<Sha256>();
  rate_.Reset();
}

// The kept part's bytes go through the checks again, so that they cover the whole file.
bool DownloadRun::Rehash(std::uint64_t size) {
  StartCount(0);
  std::vector<char> buffer(kHttpChunkSize);
  std::uint64_t at = 0;
  while (at < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
    const std::size_t got = file_.ReadAt(at, buffer.data(), want);
    if (got == 0 || !envelope_->Feed(buffer.data(), got)) return false;
    sha256_->Update(buffer.data(), got);
    at += got;
  }
  count_ = size;
  return true;
}

bool DownloadRun::OnResponse(const HttpResponse& response) {
  responded_ = true;
  if (request_.rangeFrom > 0) {
    if (response.status == 206) {
      std::uint64_t start = 0, end = 0, size = 0;
      if (!ParseContentRange(response.contentRange, start, end, size) || start != count_ ||
          end + 1 != size) {
        restartFromZero_ = true;
        return false;
      }
      total_ = size;
      lengthKnown_ = true;
      if (total_ > config_.sizeLimit) {
        handlerError_ = SizeProblem(total_, config_.sizeLimit, dest_);
        discard_ = true;
        return false;
      }
      handlerError_ = SizeProblem(total_ - count_, config_.sizeLimit, dest_);
      return !handlerError_;
    }
    if (response.status == 416) {
      restartFromZero_ = true;
      return false;
    }
  }
  if (response.status != 200) {
    handlerError_ = DownloadError{Code::HttpStatus, {}, static_cast<std::uint64_t>(response.status)};
    return false;
  }
  return OnFreshBody(response);
}

// A whole file from its first byte: into a new partial file, or the kept one emptied.
bool DownloadRun::OnFreshBody(const HttpResponse& response) {
  lengthKnown_ = response.contentLength.has_value();
  total_ = ParseContentLength(response.contentLength);
  if (lengthKnown_ && total_ == 0 && response.contentLength->find('0') == std::string::npos) {
    lengthKnown_ = false;  // a header without a number says nothing
  }
  handlerError_ = SizeProblem(total_, config_.sizeLimit, dest_);
  if (handlerError_) return false;

  ResumeState state;
  state.url = urlKey_;
  state.etag = response.etag.value_or("");
  state.lastModified = response.lastModified.value_or("");
  if (file_.IsOpen()) {
    state.token = state_->token;
    if (file_.Truncate(0)) {
      handlerError_ = DownloadError{Code::WriteFile, WideFromPath(partialPath_)};
      return false;
    }
    SaveResumeState(dest_, state);
  } else {
    // The state names the partial file before it exists, so that no partial file is left
    // that nothing knows of. A name already taken is never opened: another one is drawn.
    std::error_code error;
    for (int tries = 0; tries < 8; ++tries) {
      state.token = NewPartialToken();
      partialPath_ = PartialPath(dest_, state.token);
      SaveResumeState(dest_, state);
      error = file_.Create(partialPath_);
      if (error != std::errc::file_exists) break;
    }
    if (error) {
      DiscardResume(dest_, std::nullopt);
      handlerError_ = DownloadError{Code::CreateFile, WideFromPath(partialPath_)};
      return false;
    }
  }
  state_ = state;
  StartCount(0);
  return true;
}

bool DownloadRun::OnData(const char* data, std::size_t size) {
  if ((total_ > 0 && size > total_ - count_) || (lengthKnown_ && total_ == 0) ||
      size > config_.sizeLimit - count_) {
    handlerError_ = total_ > 0 || lengthKnown_
                        ? DownloadError{Code::SentMoreThanAnnounced, {}, 0, total_}
                        : DownloadError{Code::LargerThanLimit, {}, 0, config_.sizeLimit};
    discard_ = true;
    return false;
  }
  if (!envelope_->Feed(data, size)) {
    handlerError_ = DownloadError{Code::NotAModel};
    discard_ = true;
    return false;
  }
  if (!expectedSha256_.empty()) sha256_->Update(data, size);
  if (file_.Append(data, size)) {
    handlerError_ = DownloadError{Code::WriteFile, WideFromPath(partialPath_)};
    return false;
  }
  count_ += size;
  rate_.Add(RateMeter::Clock::now(), count_);
  Report(0, 0);
  return true;
}

void DownloadRun::Report(int retry, int retryInSeconds) {
  if (!onProgress_) return;
  DownloadProgress progress;
  progress.received = count_;
  progress.total = total_;
  progress.fraction =
      total_ > 0 ? static_cast<double>(count_) / static_cast<double>(total_) : 0.0;
  progress.bytesPerSecond = retry > 0 ? 0.0 : rate_.BytesPerSecond();
  progress.secondsLeft = SecondsLeft(count_, total_, progress.bytesPerSecond);
  progress.retry = retry;
  progress.retryLimit = config_.retryLimit;
  progress.retryInSeconds = retryInSeconds;
  progress.text = retry > 0 ? RetryText(retry, config_.retryLimit, retryInSeconds)
                            : ProgressText(count_, total_);
  onProgress_(progress);
}

// False when cancelled meanwhile.
bool DownloadRun::WaitBeforeRetry(std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!cancel_.load()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - now, std::chrono::milliseconds(20)));
  }
  return false;
}

DownloadResult DownloadRun::Finish() {
  if (file_.Close()) {
    return Fail({Code::WriteFile, WideFromPath(partialPath_)}, false);
  }
  // Only a whole model replaces the old one.
  if (std::optional<DownloadError> problem =
          ContentProblem(count_, *envelope_, expectedSha256_, *sha256_)) {
    return Fail(std::move(*problem), true);
  }
  // The old model is replaced in one step; when that fails, it stays as it was.
  if (ReplaceFile(partialPath_, dest_, Replacement::InOneStep)) {
    return Fail({Code::MoveFile, WideFromPath(dest_)}, true);
  }
  DiscardResume(dest_, std::nullopt);
  return {DownloadEnd::Completed, {}, {}};
}

// A failure keeps the partial file for the next download unless its bytes are known to be of
// no use.
DownloadResult DownloadRun::Fail(DownloadError error, bool discard) {
  file_.Close();
  if (discard) DiscardResume(dest_, state_);
  return {DownloadEnd::Failed, {}, std::move(error)};
}

}  // namespace quorvel
