// HTTP GET through WinHTTP in synchronous mode: status and Content-Length of the final response,
// then the body in pieces of at most kHttpChunkSize bytes.
#include <windows.h>

#include <winhttp.h>

#include <memory>
#include <vector>

#include "platform/http.h"
#include "platform/text.h"

namespace quorvel {
namespace {

struct InternetCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

int QueryStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(status);
}

std::optional<std::string> QueryContentLength(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return Utf8FromWide(std::wstring_view(text.data(), size / sizeof(wchar_t)));
}

// The announced body size, when the header is a plain decimal number.
std::optional<unsigned long long> AnnouncedSize(const std::optional<std::string>& header) {
  if (!header || header->empty() || header->size() > 19) return std::nullopt;
  unsigned long long size = 0;
  for (char c : *header) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<unsigned long long>(c - '0');
  }
  return size;
}

}  // namespace

HttpOutcome HttpGet(const HttpRequest& request, const HttpHandlers& handlers) {
  Internet session(WinHttpOpen(request.userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return HttpOutcome::SessionFailed;
  if (request.port == 0) return HttpOutcome::ConnectFailed;
  Internet connection(WinHttpConnect(session.get(), request.host.c_str(), request.port, 0));
  if (!connection) return HttpOutcome::ConnectFailed;
  const DWORD flags = request.secure ? WINHTTP_FLAG_SECURE : 0;
  Internet http(WinHttpOpenRequest(connection.get(), L"GET", request.path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!http) return HttpOutcome::RequestFailed;
  // Redirects are followed, never from HTTPS down to HTTP. This is WinHTTP's default; it is set
  // here so that a changed system default cannot weaken it.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(http.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

  if (!WinHttpSendRequest(http.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(http.get(), nullptr)) {
    return HttpOutcome::SendFailed;
  }
  const int status = QueryStatus(http.get());
  const std::optional<std::string> contentLength = QueryContentLength(http.get());
  if (handlers.onResponse && !handlers.onResponse(status, contentLength)) {
    return HttpOutcome::Stopped;
  }

  // WinHTTP ends a body cut short by the server like a complete one (no more data); the count
  // against the announced size tells the two apart.
  const std::optional<unsigned long long> announced = AnnouncedSize(contentLength);
  unsigned long long received = 0;
  std::vector<char> buffer(kHttpChunkSize);
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(http.get(), &available)) return HttpOutcome::BodyFailed;
    if (available == 0) break;
    const DWORD wanted = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
    DWORD read = 0;
    if (!WinHttpReadData(http.get(), buffer.data(), wanted, &read)) return HttpOutcome::BodyFailed;
    if (read == 0) break;
    received += read;
    if (handlers.onData && !handlers.onData(buffer.data(), read)) return HttpOutcome::Stopped;
  }
  if (announced && received < *announced) return HttpOutcome::BodyFailed;
  return HttpOutcome::Complete;
}

}  // namespace quorvel
