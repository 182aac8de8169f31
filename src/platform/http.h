#pragma once
// One synchronous HTTP GET with the final response's status, the headers a resumable download
// needs and the body in chunks. Redirects are followed (never from HTTPS down to HTTP),
// certificates are verified and the system's proxy configuration is used as it stands. The
// caller stops a transfer by returning false from one of its callbacks or, from any thread,
// through the request's cancel flag; a transfer that stops moving ends by itself.
#include <atomic>
#include <chrono>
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
  // A resumed transfer: "Range: bytes=rangeFrom-" and, when not empty, "If-Range: ifRange"
  // (an ETag or an HTTP date). No range is asked for while rangeFrom is 0.
  std::uint64_t rangeFrom = 0;
  std::string ifRange;
  // Set from any thread to end the transfer (HttpOutcome::Cancelled) within a fraction of a
  // second; may be null.
  const std::atomic<bool>* cancel = nullptr;
  // The transfer has stalled (HttpOutcome::Stalled) when any stallWindow, counted from the
  // request, brings fewer than max(1, minBytesPerSecond × stallWindow) body bytes
  // (platform/transfer_watch.h).
  std::chrono::milliseconds stallWindow{60000};
  std::uint32_t minBytesPerSecond = 1024;
};

// The final response's status (0 when unreadable) and the text of the headers that describe
// its body (nullopt when absent).
struct HttpResponse {
  int status = 0;
  std::optional<std::string> contentLength;
  std::optional<std::string> contentRange;
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
};

// Largest piece of body handed to onData at once.
inline constexpr std::size_t kHttpChunkSize = 65536;

struct HttpHandlers {
  // The final response (after redirects) has arrived. Called once, before any body byte.
  // Returning false stops the transfer.
  std::function<bool(const HttpResponse& response)> onResponse;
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
  Cancelled,      // the request's cancel flag was set
  Stalled,        // the transfer moved too little for too long (see HttpRequest::stallWindow)
};

HttpOutcome HttpGet(const HttpRequest& request, const HttpHandlers& handlers);

}  // namespace quorvel
