// HTTP GET through WinHTTP in synchronous mode: status and the body's headers of the final
// response, then the body in pieces of at most kHttpChunkSize bytes. A watcher thread closes the
// request handle on cancel, which ends a read that is waiting; the receive timeout and the stall
// watch end a transfer that has stopped moving.
#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/text.h"
#include "platform/transfer_watch.h"
#include "platform/win32/winhttp_handles.h"

namespace quorvel {
namespace {

// Watches the cancel flag while the transfer runs; closing the handle ends a blocked call.
class CancelWatcher {
 public:
  CancelWatcher(const std::atomic<bool>* cancel, RequestHandle& request)
      : cancel_(cancel), request_(request) {
    if (cancel_ == nullptr) return;
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        if (cancel_->load()) {
          request_.Close();
          return;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(50));
      }
    });
  }
  ~CancelWatcher() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  CancelWatcher(const CancelWatcher&) = delete;
  CancelWatcher& operator=(const CancelWatcher&) = delete;

 private:
  const std::atomic<bool>* cancel_;
  RequestHandle& request_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

int QueryStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(status);
}

std::optional<std::string> QueryText(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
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

// The Range and If-Range headers of a resumed transfer; empty for a whole one.
std::wstring RangeHeaders(const HttpRequest& request) {
  if (request.rangeFrom == 0) return {};
  std::wstring headers = L"Range: bytes=" + std::to_wstring(request.rangeFrom) + L"-\r\n";
  if (!request.ifRange.empty() && request.ifRange.find_first_of("\r\n") == std::string::npos) {
    headers += L"If-Range: " + WideFromUtf8(request.ifRange) + L"\r\n";
  }
  return headers;
}

}  // namespace

HttpOutcome HttpGet(const HttpRequest& request, const HttpHandlers& handlers) {
  Internet session(WinHttpOpen(request.userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return HttpOutcome::SessionFailed;
  // A receive that waits longer than the stall window has stalled; resolve, connect and send
  // keep WinHTTP's defaults.
  const long long window = request.stallWindow.count();
  const int receiveTimeout = window < 1 ? 1 : window > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(window);
  WinHttpSetTimeouts(session.get(), 0, 60000, 30000, receiveTimeout);
  if (request.port == 0) return HttpOutcome::ConnectFailed;
  Internet connection(WinHttpConnect(session.get(), request.host.c_str(), request.port, 0));
  if (!connection) return HttpOutcome::ConnectFailed;
  const DWORD flags = request.secure ? WINHTTP_FLAG_SECURE : 0;
  RequestHandle http(WinHttpOpenRequest(connection.get(), L"GET", request.path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!http.get()) return HttpOutcome::RequestFailed;
  // Redirects are followed, never from HTTPS down to HTTP. This is WinHTTP's default; it is set
  // here so that a changed system default cannot weaken it.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(http.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

  const CancelWatcher watcher(request.cancel, http);
  const auto cancelled = [&] { return request.cancel != nullptr && request.cancel->load(); };
  // A failed call after a receive timeout is a stall; after a cancel, a cancel.
  const auto failure = [&](HttpOutcome otherwise) {
    if (cancelled()) return HttpOutcome::Cancelled;
    return GetLastError() == ERROR_WINHTTP_TIMEOUT ? HttpOutcome::Stalled : otherwise;
  };

  const std::wstring extra = RangeHeaders(request);
  if (!WinHttpSendRequest(http.get(), extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                          extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0) ||
      !WinHttpReceiveResponse(http.get(), nullptr)) {
    return failure(HttpOutcome::SendFailed);
  }
  HttpResponse response;
  response.status = QueryStatus(http.get());
  response.contentLength = QueryText(http.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  response.contentRange = QueryText(http.get(), WINHTTP_QUERY_CONTENT_RANGE);
  response.etag = QueryText(http.get(), WINHTTP_QUERY_ETAG);
  response.lastModified = QueryText(http.get(), WINHTTP_QUERY_LAST_MODIFIED);
  if (handlers.onResponse && !handlers.onResponse(response)) return HttpOutcome::Stopped;

  // WinHTTP ends a body cut short by the server like a complete one (no more data); the count
  // against the announced size tells the two apart.
  const std::optional<unsigned long long> announced = AnnouncedSize(response.contentLength);
  TransferWatch watch(request.stallWindow, request.minBytesPerSecond,
                      TransferWatch::Clock::now());
  unsigned long long received = 0;
  std::vector<char> buffer(kHttpChunkSize);
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(http.get(), &available)) {
      return failure(HttpOutcome::BodyFailed);
    }
    if (available == 0) break;
    const DWORD wanted = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
    DWORD read = 0;
    if (!WinHttpReadData(http.get(), buffer.data(), wanted, &read)) {
      return failure(HttpOutcome::BodyFailed);
    }
    if (read == 0) break;
    received += read;
    if (handlers.onData && !handlers.onData(buffer.data(), read)) return HttpOutcome::Stopped;
    if (cancelled()) return HttpOutcome::Cancelled;
    if (watch.Stalled(TransferWatch::Clock::now(), received)) return HttpOutcome::Stalled;
  }
  if (cancelled()) return HttpOutcome::Cancelled;
  if (announced && received < *announced) return HttpOutcome::BodyFailed;
  return HttpOutcome::Complete;
}

}  // namespace quorvel
