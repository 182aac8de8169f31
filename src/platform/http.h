#pragma once
// One synchronous HTTP GET with the final response's status, its Content-Length header and the
// body in chunks. Redirects are followed (never from HTTPS down to HTTP), certificates are
// verified and the system's proxy configuration is used as it stands. There is no cancellation:
// the caller stops a transfer by returning false from one of its callbacks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel {

struct HttpRequest {
  bool secure = false;     // HTTPS
  std::wstring host;       // name or address, without brackets for IPv6
  std::uint16_t port = 0;  // 1..65535
  std::wstring path;       // starts with '/'; sent as it stands (no query part)
  std::wstring userAgent;
};

// Largest piece of body handed to onData at once.
inline constexpr std::size_t kHttpChunkSize = 65536;

struct HttpHandlers {
  // The final response (after redirects) has arrived: its status (0 when unreadable) and the text
  // of its Content-Length header (nullopt when absent). Called once, before any body byte.
  // Returning false stops the transfer.
  std::function<bool(int status, const std::optional<std::string>& contentLength)> onResponse;
  // The next piece of the body, at most kHttpChunkSize bytes. Returning false stops the transfer.
  std::function<bool(const char* data, std::size_t size)> onData;
};

enum class HttpOutcome {
  Complete,       // the whole response was received
  Stopped,        // a handler returned false
  SessionFailed,  // the HTTP client could not be set up
  ConnectFailed,  // the host could not be prepared for a connection
  RequestFailed,  // the request could not be formed
  SendFailed,     // no response arrived (name lookup, connection, TLS, send or headers failed)
  BodyFailed,     // the connection failed after onResponse: the body is incomplete
  TooManyRedirects,  // the redirect limit was reached before a final response
};

HttpOutcome HttpGet(const HttpRequest& request, const HttpHandlers& handlers);

}  // namespace quorvel
