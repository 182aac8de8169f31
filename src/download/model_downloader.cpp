#include "download/model_downloader.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "download/onnx_envelope.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxHost = 255;
constexpr std::size_t kMaxPath = 1023;
constexpr unsigned long long kMiB = 1048576;

bool IsAsciiAlnum(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

bool IsHexOrColon(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') ||
         c == L':' || c == L'.';
}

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

std::wstring OutcomeText(HttpOutcome outcome) {
  switch (outcome) {
    case HttpOutcome::TooManyRedirects: return L"HTTP request failed: too many redirects.";
    case HttpOutcome::SessionFailed: return L"WinHttpOpen failed.";
    case HttpOutcome::ConnectFailed: return L"WinHttpConnect failed.";
    case HttpOutcome::RequestFailed: return L"WinHttpOpenRequest failed.";
    default: return L"HTTP request failed.";
  }
}

constexpr wchar_t kNotAModel[] = L"The downloaded file is not an ONNX model.";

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
std::wstring DestinationProblem(const fs::path& dest) {
  std::error_code ec;
  const fs::file_status status = fs::status(dest, ec);
  if (status.type() == fs::file_type::directory) {
    return L"Cannot download to " + WideFromPath(dest) + L": it is a folder.";
  }
  if (!ec && status.type() != fs::file_type::regular &&
      status.type() != fs::file_type::not_found) {
    return L"Cannot download to " + WideFromPath(dest) + L": it is not a regular file.";
  }
  return {};
}

// A ".tmp" left by an interrupted download; a folder of that name is left alone.
void RemoveStaleTemp(const fs::path& tmp) {
  std::error_code ec;
  if (fs::symlink_status(tmp, ec).type() == fs::file_type::regular) fs::remove(tmp, ec);
}

// An announced size that is over the limit or does not fit on the disk is refused at once.
std::wstring SizeProblem(unsigned long long total, std::uint64_t limit, const fs::path& dest) {
  if (total == 0) return {};
  if (total > limit) {
    return L"Download refused: the server announces " + std::to_wstring(total / kMiB) +
           L" MB, more than the limit of " + std::to_wstring(limit / kMiB) + L" MB.";
  }
  std::error_code ec;
  const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  const fs::space_info space = fs::space(folder, ec);
  if (!ec && space.available < total) {
    return L"Not enough free space for the download: " + std::to_wstring(total / kMiB) +
           L" MB needed, " + std::to_wstring(space.available / kMiB) + L" MB free in " +
           WideFromPath(folder) + L".";
  }
  return {};
}

// Why a completely received body must not become the model, or empty when it may.
std::wstring ContentProblem(unsigned long long count, const OnnxEnvelopeCheck& envelope,
                            const std::string& expectedSha256, Sha256& sha256) {
  if (count == 0) return L"The server sent an empty file.";
  if (!envelope.Complete()) return kNotAModel;
  if (!expectedSha256.empty() && sha256.HexDigest() != expectedSha256) {
    return L"The downloaded file does not match the model's SHA-256 checksum.";
  }
  return {};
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

  std::wstring path = L"/";
  if (authorityEnd != std::wstring::npos && url[authorityEnd] == L'/') {
    const std::size_t pathEnd = url.find_first_of(L"?#", authorityEnd);
    path = url.substr(authorityEnd,
                      pathEnd == std::wstring::npos ? std::wstring::npos : pathEnd - authorityEnd);
  }
  if (path.size() > kMaxPath) return false;
  for (wchar_t c : path) {
    if (c <= L' ' || c >= 0x7f) return false;
  }

  out.secure = secure;
  out.host = host;
  out.port = static_cast<std::uint16_t>(port);
  out.path = path;
  out.userAgent = kDownloadUserAgent;
  return true;
}

std::wstring DownloadTempPath(const std::wstring& destPath) { return destPath + L".tmp"; }

void ModelDownloader::Start(const std::wstring& destPath, ProgressCallback onProgress,
                            DoneCallback onDone) {
  if (busy.exchange(true)) return;
  Wait();  // the last worker has cleared busy and is at most finishing its onDone
  try {
    worker_ = std::thread([this, url = modelUrl, known = knownModels, limit = sizeLimit,
                        dest = destPath, progress = std::move(onProgress),
                        done = std::move(onDone)]() mutable {
      DownloadFrom(url, known, limit, dest, progress, done);
    });
  } catch (...) {
    busy.store(false);
    throw;
  }
}

ModelDownloader::~ModelDownloader() { Wait(); }

void ModelDownloader::Wait() {
  if (worker_.joinable()) worker_.join();
}

void ModelDownloader::Download(const std::wstring& destPath, ProgressCallback onProgress,
                               DoneCallback onDone) {
  DownloadFrom(modelUrl, knownModels, sizeLimit, destPath, onProgress, onDone);
}

void ModelDownloader::DownloadFrom(const std::wstring& url, const std::vector<KnownModel>& known,
                                   std::uint64_t limit, const std::wstring& destPath,
                                   const ProgressCallback& onProgress,
                                   const DoneCallback& onDone) {
  bool ok = false;
  std::wstring text;
  try {
    [&] {
      HttpRequest request;
      if (!SplitDownloadUrl(url, request)) {
        text = L"Failed to parse download URL.";
        return;
      }
      const std::string expectedSha256 = KnownSha256(request, known);
      const fs::path dest = PathFromWide(destPath);
      const fs::path tmp = PathFromWide(DownloadTempPath(destPath));
      const std::wstring tmpText = WideFromPath(tmp);

      std::error_code ec;
      text = DestinationProblem(dest);
      if (!text.empty()) return;
      if (dest.has_parent_path()) {
        fs::create_directories(dest.parent_path(), ec);
        if (ec) {
          text = L"Cannot create folder: " + WideFromPath(dest.parent_path());
          return;
        }
      }
      RemoveStaleTemp(tmp);

      std::ofstream file;
      bool fileOpened = false;
      unsigned long long total = 0;
      unsigned long long count = 0;
      std::wstring handlerError;
      OnnxEnvelopeCheck envelope;
      Sha256 sha256;

      HttpHandlers handlers;
      handlers.onResponse = [&](int status, const std::optional<std::string>& contentLength) {
        if (status != 200) {
          handlerError = L"HTTP error: " + std::to_wstring(status);
          return false;
        }
        total = ParseContentLength(contentLength);
        handlerError = SizeProblem(total, limit, dest);
        if (!handlerError.empty()) return false;
        file.open(tmp, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!file.is_open()) {
          handlerError = L"Cannot create output file: " + tmpText;
          return false;
        }
        fileOpened = true;
        return true;
      };
      handlers.onData = [&](const char* data, std::size_t size) {
        if ((total > 0 && size > total - count) || size > limit - count) {
          handlerError = total > 0 ? L"Download stopped: the server sent more than the " +
                                         std::to_wstring(total) + L" bytes it announced."
                                   : L"Download stopped: larger than " +
                                         std::to_wstring(limit / kMiB) + L" MB.";
          return false;
        }
        if (!envelope.Feed(data, size)) {
          handlerError = kNotAModel;
          return false;
        }
        if (!expectedSha256.empty()) sha256.Update(data, size);
        file.write(data, static_cast<std::streamsize>(size));
        if (!file) {
          handlerError = L"Failed to write output file: " + tmpText;
          return false;
        }
        count += size;
        if (onProgress) {
          const double fraction =
              total > 0 ? static_cast<double>(count) / static_cast<double>(total) : 0.0;
          onProgress(fraction, ProgressText(count, total));
        }
        return true;
      };

      const HttpOutcome outcome = HttpGet(request, handlers);

      bool complete = outcome == HttpOutcome::Complete && fileOpened;
      if (fileOpened) {
        file.close();
        if (complete && file.fail()) {
          handlerError = L"Failed to write output file: " + tmpText;
          complete = false;
        }
      }
      // A body shorter than announced is never moved into place.
      if (complete && total > 0 && count < total) complete = false;

      if (!complete) {
        if (fileOpened) fs::remove(tmp, ec);
        if (outcome == HttpOutcome::Stopped || !handlerError.empty()) {
          text = handlerError;
        } else if (fileOpened && total > 0) {
          text = L"Download incomplete: received " + std::to_wstring(count) + L" of " +
                 std::to_wstring(total) + L" bytes.";
        } else if (fileOpened) {
          text = L"Download interrupted after " + std::to_wstring(count) + L" bytes.";
        } else {
          text = OutcomeText(outcome);
        }
        return;
      }

      // Only a whole model replaces the old one.
      text = ContentProblem(count, envelope, expectedSha256, sha256);
      if (!text.empty()) {
        fs::remove(tmp, ec);
        return;
      }

      // The old model is replaced in one step; when that fails, it stays as it was.
      if (ReplaceFile(tmp, dest, Replacement::InOneStep)) {
        fs::remove(tmp, ec);
        text = L"Failed to move downloaded file: " + destPath;
        return;
      }
      ok = true;
      text = destPath;
    }();
  } catch (const std::exception& e) {
    ok = false;
    text = L"Download failed: " + WideFromUtf8(e.what());
  } catch (...) {
    ok = false;
    text = L"Download failed.";
  }
  if (!ok) RemoveStaleTemp(PathFromWide(DownloadTempPath(destPath)));
  busy.store(false);
  if (onDone) onDone(ok, text);
}

}  // namespace quorvel
