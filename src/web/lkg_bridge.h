#pragma once
// The Looking Glass Bridge exchanges that the Looking Glass page asks for: each one made by the
// program on a worker thread of its own, so that the page needs no cross-origin, mixed-content
// or local-network permission to reach the service.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/protocol.h"

namespace quorvel::web {

// The Bridge's port on this machine's loopback interface.
inline constexpr std::uint16_t kBridgePort = 33334;

// One exchange with the Bridge on this machine: a PUT of the request's JSON body to its path
// on "localhost". Blocking; answered false after at most about two seconds when nobody
// answers. `port` is the Bridge's except in tests.
BridgeReply ExchangeWithBridge(const BridgeRequest& request, std::uint16_t port = kBridgePort);

class BridgeExchanges {
 public:
  using Exchange = std::function<BridgeReply(const BridgeRequest& request)>;
  using Done = std::function<void(const std::wstring& id, const BridgeReply& reply)>;
  // More exchanges than this at once are answered as not sent.
  static constexpr std::size_t kMaxRunning = 4;

  explicit BridgeExchanges(Exchange exchange = [](const BridgeRequest& r) {
    return ExchangeWithBridge(r);
  });
  // Waits for the exchanges still running (each ends within its timeout).
  ~BridgeExchanges();
  BridgeExchanges(const BridgeExchanges&) = delete;
  BridgeExchanges& operator=(const BridgeExchanges&) = delete;

  // Runs the exchange on a worker; `done` is called on that worker with the reply.
  void Start(BridgeRequest request, Done done);

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void JoinFinished();

  Exchange exchange_;
  std::vector<Running> running_;
};

}  // namespace quorvel::web
