#include "download/model_downloader.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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
    case HttpOutcome::SessionFailed: return L"WinHttpOpen failed.";
    case HttpOutcome::ConnectFailed: return L"WinHttpConnect failed.";
    case HttpOutcome::RequestFailed: return L"WinHttpOpenRequest failed.";
    default: return L"HTTP request failed.";
  }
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

void ModelDownloader::Start(const std::wstring& destPath, ProgressCallback onProgress,
                            DoneCallback onDone) {
  if (busy.exchange(true)) return;
  try {
    std::thread worker([this, url = modelUrl, dest = destPath, progress = std::move(onProgress),
                        done = std::move(onDone)]() mutable {
      DownloadFrom(url, dest, progress, done);
    });
    worker.detach();
  } catch (...) {
    busy.store(false);
    throw;
  }
}

void ModelDownloader::Download(const std::wstring& destPath, ProgressCallback onProgress,
                               DoneCallback onDone) {
  DownloadFrom(modelUrl, destPath, onProgress, onDone);
}

void ModelDownloader::DownloadFrom(const std::wstring& url, const std::wstring& destPath,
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
      const fs::path dest = PathFromWide(destPath);
      fs::path tmp = dest;
      tmp += ".tmp";
      const std::wstring tmpText = WideFromPath(tmp);

      std::error_code ec;
      if (dest.has_parent_path()) {
        fs::create_directories(dest.parent_path(), ec);
        if (ec) {
          text = L"Cannot create folder: " + WideFromPath(dest.parent_path());
          return;
        }
      }

      std::ofstream file;
      bool fileOpened = false;
      unsigned long long total = 0;
      unsigned long long count = 0;
      std::wstring handlerError;

      HttpHandlers handlers;
      handlers.onResponse = [&](int status, const std::optional<std::string>& contentLength) {
        if (status != 200) {
          handlerError = L"HTTP error: " + std::to_wstring(status);
          return false;
        }
        total = ParseContentLength(contentLength);
        file.open(tmp, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!file.is_open()) {
          handlerError = L"Cannot create output file: " + tmpText;
          return false;
        }
        fileOpened = true;
        return true;
      };
      handlers.onData = [&](const char* data, std::size_t size) {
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

      // rename replaces an existing file in one step; where it cannot, the old file goes first.
      std::error_code moveError;
      fs::rename(tmp, dest, moveError);
      if (moveError && fs::is_regular_file(dest, ec)) {
        fs::remove(dest, ec);
        fs::rename(tmp, dest, moveError);
      }
      if (moveError) {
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
  busy.store(false);
  if (onDone) onDone(ok, text);
}

}  // namespace quorvel
