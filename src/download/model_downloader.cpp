/*
 * Turns a model URL and a set of public settings into one download and its result. Start claims
 * the worker, snapshots the settings and runs the transfer on the worker thread, while Download
 * does the same on the caller's thread. Both go through Run, which hands the work to a DownloadRun
 * and converts exceptions into a Failed result. The cancel flag is shared between them: each
 * lowers it before its run, and the run holds a reference to it. SplitDownloadUrl is a separate,
 * pure parser that fills the connection fields of a request.
 */
#include "download/model_downloader.h"

#include <exception>
#include <system_error>
#include <utility>

#include "download/download_run.h"
#include "platform/text.h"

namespace quorvel {

namespace {

constexpr std::size_t kMaxHost = 255;
constexpr std::size_t kMaxPath = 1023;

bool IsAsciiAlnum(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

bool IsHexOrColon(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') ||
         c == L':' || c == L'.';
}

// Only s is folded to lower case, so prefix must be given in lower case. Folding covers ASCII
// letters alone and does not depend on the locale.
bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != L'\0'; ++i) {
    if (i >= s.size()) return false;
    wchar_t c = s[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool SplitDownloadUrl(const std::wstring& url, HttpRequest& out) {
  std::size_t pos;
  bool secure;
  if (StartsWithNoCase(url, L"https://")) {
    secure = true;
    pos = 8;
  } else if (StartsWithNoCase(url, L"http://")) {
    secure = false;
    pos = 7;
  } else {
    return false;
  }
  const std::size_t authorityEnd = url.find_first_of(L"/?#", pos);
  const std::wstring authority =
      url.substr(pos, authorityEnd == std::wstring::npos ? std::wstring::npos : authorityEnd - pos);

  std::wstring host;
  std::wstring portText;
  if (!authority.empty() && authority[0] == L'[') {
    const std::size_t close = authority.find(L']');
    if (close == std::wstring::npos) return false;
    host = authority.substr(1, close - 1);
    for (wchar_t c : host) {
      if (!IsHexOrColon(c)) return false;
    }
    const std::wstring rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != L':') return false;
      portText = rest.substr(1);
    }
  } else {
    // User names and passwords are refused without a check of their own: '@' is neither a host
    // character nor a digit, so it fails on either side of the colon.
    const std::size_t colon = authority.find(L':');
    host = authority.substr(0, colon);
    if (colon != std::wstring::npos) portText = authority.substr(colon + 1);
    for (wchar_t c : host) {
      if (!IsAsciiAlnum(c) && c != L'-' && c != L'.' && c != L'_') return false;
    }
  }
  if (host.empty() || host.size() > kMaxHost) return false;

  unsigned long port = secure ? 443 : 80;
  if (!portText.empty()) {
    if (portText.size() > 5) return false;
    port = 0;
    for (wchar_t c : portText) {
      if (c < L'0' || c > L'9') return false;
      port = port * 10 + static_cast<unsigned long>(c - L'0');
    }
    if (port == 0 || port > 65535) return false;
  }

  // A URL whose authority is followed by nothing, '?' or '#' asks for the root path.
  std::wstring path = L"/";
  if (authorityEnd != std::wstring::npos && url[authorityEnd] == L'/') {
    const std::size_t pathEnd = url.find_first_of(L"?#", authorityEnd);
    path = url.substr(authorityEnd,
                      pathEnd == std::wstring::npos ? std::wstring::npos : pathEnd - authorityEnd);
  }
  if (path.size() > kMaxPath) return false;
  for (wchar_t c : path) {
    // Spaces, control characters and non-ASCII must arrive percent-encoded; nothing is escaped
    // here.
    if (c <= L' ' || c >= 0x7f) return false;
  }

  out.secure = secure;
  out.host = host;
  out.port = static_cast<std::uint16_t>(port);
  out.path = path;
  out.userAgent = kDownloadUserAgent;
  return true;
}

ModelDownloader::Config ModelDownloader::CurrentConfig() const {
  Config config;
  config.url = modelUrl;
  config.knownModels = knownModels;
  config.sizeLimit = sizeLimit;
  config.restart = restart;
  config.retryLimit = retryLimit;
  config.retryDelay = retryDelay;
  config.stallWindow = stallWindow;
  config.minBytesPerSecond = minBytesPerSecond;
  return config;
}

void ModelDownloader::Start(const std::wstring& destPath, ProgressCallback onProgress,
                            DoneCallback onDone) {
  std::optional<SingleWorker::Claim> claim = worker_.TryClaim();
  if (!claim) return;
  // Lowered only once the claim is held; done earlier, a refused Start would wipe out a Cancel
  // meant for the download already running.
  cancel_.store(false);
  // The settings are copied here on the calling thread, so changing the public members later does
  // not affect this run. The worker gets back the final report as a function, or an empty one when
  // there is no callback.
  claim->Launch([this, config = CurrentConfig(), dest = destPath, progress = std::move(onProgress),
                 done = std::move(onDone)]() -> std::function<void()> {
    DownloadResult result = Run(config, dest, progress);
    if (!done) return {};
    return [done, result = std::move(result)] { done(result); };
  });
}

void ModelDownloader::Download(const std::wstring& destPath, ProgressCallback onProgress,
                               DoneCallback onDone) {
  cancel_.store(false);
  const DownloadResult result = Run(CurrentConfig(), destPath, onProgress);
  if (onDone) onDone(result);
}

DownloadResult ModelDownloader::Run(const Config& config, const std::wstring& destPath,
                                    const ProgressCallback& onProgress) {
  DownloadResult result;
  try {
    result = DownloadRun(config, cancel_, PathFromWide(destPath), onProgress).Run();
    if (result.ok()) result.destination = destPath;
  } catch (const std::exception& e) {
    result = {DownloadEnd::Failed, {}, {DownloadErrorCode::Internal, WideFromUtf8(e.what())}};
  } catch (...) {
    result = {DownloadEnd::Failed, {}, {DownloadErrorCode::Internal}};
  }
  return result;
}

}  // namespace quorvel
