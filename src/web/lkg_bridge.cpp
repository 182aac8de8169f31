// Bridge exchanges on worker threads, through the platform's short HTTP exchange.
#include "web/lkg_bridge.h"

#include <chrono>
#include <utility>

#include "platform/http_exchange.h"
#include "platform/text.h"

namespace quorvel::web {

BridgeReply ExchangeWithBridge(const BridgeRequest& request, std::uint16_t port) {
  BridgeReply reply;
  HttpExchangeRequest exchange;
  exchange.host = L"localhost";
  exchange.port = port;
  exchange.path = WideFromUtf8(request.path);
  exchange.method = "PUT";
  exchange.contentType = "application/json";
  exchange.body = request.body;
  // A Bridge that is not running refuses at once; one that accepts and never answers must not
  // hold the page's fallbacks back for long.
  exchange.connectTimeout = std::chrono::milliseconds(500);
  exchange.timeout = std::chrono::milliseconds(2000);
  const HttpExchangeResult result = HttpExchange(exchange);
  if (result.outcome != HttpOutcome::Complete) return reply;
  reply.answered = true;
  reply.status = result.status;
  reply.body = result.body;
  return reply;
}

BridgeExchanges::BridgeExchanges(Exchange exchange) : exchange_(std::move(exchange)) {}

BridgeExchanges::~BridgeExchanges() {
  for (Running& r : running_) {
    if (r.thread.joinable()) r.thread.join();
  }
}

void BridgeExchanges::JoinFinished() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

void BridgeExchanges::Start(BridgeRequest request, Done done) {
  JoinFinished();
  if (running_.size() >= kMaxRunning) {
    if (done) done(request.id, BridgeReply{});
    return;
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([exchange = exchange_, request = std::move(request), done = std::move(done),
                      finished] {
    const BridgeReply reply = exchange(request);
    if (done) done(request.id, reply);
    finished->store(true);
  });
  running_.push_back({std::move(worker), std::move(finished)});
}

}  // namespace quorvel::web
