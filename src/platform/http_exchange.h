#pragma once
// One short HTTP exchange with a service on this machine: a request with a method, a content
// type and a body, the whole answer kept in memory. Made for small JSON services on the
// loopback interface: plain HTTP, no proxy, no redirects, and timeouts short enough that a
// service that is absent or hung costs the caller seconds at most. Blocking: call it from a
// worker thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http.h"

namespace quorvel {

struct HttpExchangeRequest {
  std::wstring host;       // name or address, without brackets for IPv6
  std::uint16_t port = 0;  // 1..65535
  std::wstring path;       // starts with '/'
  std::string method = "GET";
  std::string contentType;  // sent as "Content-Type" when not empty
  std::string body;         // sent as it stands
  // Connecting (each address of the name) may take this long.
  std::chrono::milliseconds connectTimeout{1000};
  // The whole exchange, connection included, ends after this long.
  std::chrono::milliseconds timeout{3000};
  // A longer answer body ends the exchange (HttpOutcome::BodyFailed).
  std::size_t maxBodyBytes = 1 << 20;
};

struct HttpExchangeResult {
  // Complete; ConnectFailed / SendFailed: nobody answered (refused, unreachable, closed before
  // an answer); Stalled: the timeout ran out; BodyFailed: the answer broke off or was too long;
  // SessionFailed / RequestFailed: the request could not be made here.
  HttpOutcome outcome = HttpOutcome::SendFailed;
  int status = 0;    // of a complete exchange
  std::string body;  // of a complete exchange
};

HttpExchangeResult HttpExchange(const HttpExchangeRequest& request);

}  // namespace quorvel
