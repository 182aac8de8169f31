// One short HTTP exchange through WinHTTP in synchronous mode. WinHTTP's timeouts apply to
// each step (resolve, connect, send, receive), so every one is set to what is left of the
// whole exchange's time, and the body is read only while time is left.
#include <windows.h>

#include <winhttp.h>

#include <memory>
#include <vector>

#include "platform/http_exchange.h"
#include "platform/text.h"

namespace quorvel {
namespace {

struct InternetCloser {
  void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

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

}  // namespace

HttpExchangeResult HttpExchange(const HttpExchangeRequest& request) {
  HttpExchangeResult result;
  if (request.host.empty() || request.port == 0 || request.path.empty() ||
      request.path[0] != L'/' || request.method.empty()) {
    result.outcome = HttpOutcome::RequestFailed;
    return result;
  }
  const Clock::time_point deadline = Clock::now() + request.timeout;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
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
  Internet http(WinHttpOpenRequest(connection.get(), method.c_str(), request.path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!http) {
    result.outcome = HttpOutcome::RequestFailed;
    return result;
  }
  DWORD noRedirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(http.get(), WINHTTP_OPTION_REDIRECT_POLICY, &noRedirects, sizeof noRedirects);
  std::wstring headers;
  if (!request.contentType.empty() &&
      request.contentType.find_first_of("\r\n") == std::string::npos) {
    headers = L"Content-Type: " + WideFromUtf8(request.contentType) + L"\r\n";
  }
  const DWORD bodySize = static_cast<DWORD>(request.body.size());
  if (!WinHttpSendRequest(http.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L),
                          bodySize == 0 ? WINHTTP_NO_REQUEST_DATA
                                        : const_cast<char*>(request.body.data()),
                          bodySize, bodySize, 0)) {
    result.outcome = FailureOf(GetLastError());
    return result;
  }
  const int receive = Milliseconds(left());
  WinHttpSetOption(http.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, const_cast<int*>(&receive),
                   sizeof receive);
  WinHttpSetOption(http.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<int*>(&receive),
                   sizeof receive);
  if (!WinHttpReceiveResponse(http.get(), nullptr)) {
    result.outcome = FailureOf(GetLastError());
    return result;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(http.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    result.outcome = HttpOutcome::BodyFailed;
    return result;
  }
  std::string body;
  std::vector<char> buffer(kHttpChunkSize);
  for (;;) {
    if (left().count() <= 0) {
      result.outcome = HttpOutcome::Stalled;
      return result;
    }
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(http.get(), &available)) {
      const DWORD error = GetLastError();
      result.outcome = error == ERROR_WINHTTP_TIMEOUT ? HttpOutcome::Stalled : HttpOutcome::BodyFailed;
      return result;
    }
    if (available == 0) break;
    const DWORD wanted = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
    DWORD read = 0;
    if (!WinHttpReadData(http.get(), buffer.data(), wanted, &read)) {
      const DWORD error = GetLastError();
      result.outcome = error == ERROR_WINHTTP_TIMEOUT ? HttpOutcome::Stalled : HttpOutcome::BodyFailed;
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

}  // namespace quorvel
