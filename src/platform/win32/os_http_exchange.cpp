// One short HTTP exchange through WinHTTP in synchronous mode. WinHTTP's timeouts apply to
// each step (resolve, connect, send, receive), and not every WinHTTP honours all of them (Wine's
// waits for an answer without end), so the exchange runs on a thread of its own and the caller
// waits only until the deadline: then the request handle is closed, which ends a waiting call
// where WinHTTP allows it, and the thread is left to finish by itself.
#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http_exchange.h"
#include "platform/text.h"
#include "platform/win32/winhttp_handles.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

int Milliseconds(std::chrono::milliseconds value) {
  const long long ms = value.count();
  return ms < 1 ? 1 : ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

HttpOutcome FailureOf(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return HttpOutcome::Stalled;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpOutcome::ConnectFailed;
    default:
      return HttpOutcome::SendFailed;
  }
}

// What the caller and the exchange's thread share.
struct Shared {
  explicit Shared(HttpExchangeRequest r) : request(std::move(r)) {}
  const HttpExchangeRequest request;
  // Closed by the caller at the deadline, else by the exchange's thread at its end.
  RequestHandle handle;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  HttpExchangeResult result;
};

HttpExchangeResult Run(Shared& shared) {
  const HttpExchangeRequest& request = shared.request;
  HttpExchangeResult result;
  // A service on this machine is never reached through a proxy.
  Internet session(WinHttpOpen(L"Quorvel/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    result.outcome = HttpOutcome::SessionFailed;
    return result;
  }
  const int whole = Milliseconds(request.timeout);
  const int connect = Milliseconds(request.connectTimeout < request.timeout ? request.connectTimeout
                                                                            : request.timeout);
  WinHttpSetTimeouts(session.get(), whole, connect, whole, whole);
  Internet connection(WinHttpConnect(session.get(), request.host.c_str(), request.port, 0));
  if (!connection) {
    result.outcome = HttpOutcome::ConnectFailed;
    return result;
  }
  const std::wstring method = WideFromUtf8(request.method);
  shared.handle.Set(WinHttpOpenRequest(connection.get(), method.c_str(), request.path.c_str(),
                                       nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  const auto http = [&] { return shared.handle.get(); };
  if (http() == nullptr) {
    result.outcome = HttpOutcome::RequestFailed;
    return result;
  }
  DWORD noRedirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(http(), WINHTTP_OPTION_REDIRECT_POLICY, &noRedirects, sizeof noRedirects);
  std::wstring headers;
  if (!request.contentType.empty() &&
      request.contentType.find_first_of("\r\n") == std::string::npos) {
    headers = L"Content-Type: " + WideFromUtf8(request.contentType) + L"\r\n";
  }
  const DWORD bodySize = static_cast<DWORD>(request.body.size());
  if (!WinHttpSendRequest(http(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L),
                          bodySize == 0 ? WINHTTP_NO_REQUEST_DATA
                                        : const_cast<char*>(request.body.data()),
                          bodySize, bodySize, 0) ||
      !WinHttpReceiveResponse(http(), nullptr)) {
    result.outcome = FailureOf(GetLastError());
    return result;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(http(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    result.outcome = HttpOutcome::BodyFailed;
    return result;
  }
  std::string body;
  std::vector<char> buffer(kHttpChunkSize);
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(http(), &available)) {
      result.outcome = GetLastError() == ERROR_WINHTTP_TIMEOUT ? HttpOutcome::Stalled
                                                               : HttpOutcome::BodyFailed;
      return result;
    }
    if (available == 0) break;
    const DWORD wanted = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
    DWORD read = 0;
    if (!WinHttpReadData(http(), buffer.data(), wanted, &read)) {
      result.outcome = GetLastError() == ERROR_WINHTTP_TIMEOUT ? HttpOutcome::Stalled
                                                               : HttpOutcome::BodyFailed;
      return result;
    }
    if (read == 0) break;
    if (body.size() + read > request.maxBodyBytes) {
      result.outcome = HttpOutcome::BodyFailed;
      return result;
    }
    body.append(buffer.data(), read);
  }
  result.outcome = HttpOutcome::Complete;
  result.status = static_cast<int>(status);
  result.body = std::move(body);
  return result;
}

}  // namespace

HttpExchangeResult HttpExchange(const HttpExchangeRequest& request) {
  if (request.host.empty() || request.port == 0 || request.path.empty() ||
      request.path[0] != L'/' || request.method.empty()) {
    HttpExchangeResult invalid;
    invalid.outcome = HttpOutcome::RequestFailed;
    return invalid;
  }
  const Clock::time_point deadline = Clock::now() + request.timeout;
  auto shared = std::make_shared<Shared>(request);
  std::thread([shared] {
    HttpExchangeResult result = Run(*shared);
    shared->handle.Close();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->result = std::move(result);
    shared->done = true;
    shared->finished.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->finished.wait_until(lock, deadline, [&] { return shared->done; })) {
    lock.unlock();
    shared->handle.Close();
    HttpExchangeResult late;
    late.outcome = HttpOutcome::Stalled;
    return late;
  }
  return shared->result;
}

}  // namespace quorvel
