// The Looking Glass Bridge exchange through WinHTTP: the program's own call (not the page's)
// against a fake Bridge on 127.0.0.1 that answers no CORS preflight, reached by the name
// "localhost" as the real Bridge is; an absent or hung Bridge ends the exchange quickly.
// winsock2.h must come before windows.h.
#include "unit/windows/loopback_server.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/http_exchange.h"
#include "web/lkg_bridge.h"
#include "web/protocol.h"

namespace quorvel {
namespace {

using test::LoopbackServer;
using Clock = std::chrono::steady_clock;

// The server sends this text byte for byte and then closes the connection, so the length is taken
// from the body itself, and a second exchange needs a new connection to reach the next scripted
// reply.
std::string Json(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Builds the page's message as text, so quotes inside `body` must arrive already escaped:
// `{\"name\":\"default\"}` reads back as `{"name":"default"}`. Characters are widened one by one,
// which suits ASCII only. The port in the URL is not the one contacted here; each test passes its
// own to ExchangeWithBridge.
web::BridgeRequest Ask(const std::string& name, const std::string& body) {
  const std::wstring message = L"{\"type\":\"bridgeRequest\",\"id\":\"w-1\",\"url\":\"http://localhost:33334/" +
                               std::wstring(name.begin(), name.end()) + L"\",\"body\":\"" +
                               std::wstring(body.begin(), body.end()) + L"\"}";
  return web::ReadBridgeRequest(message).value();
}

TEST(BridgeExchange, ThePageRequestsGoOutAsJsonPutsAndTheAnswersComeBack) {
  const std::string devices = R"({"payload":{"value":{"0":{"value":{"calibration":{"value":"{}"}}}}}})";
  LoopbackServer bridge({Json(R"({"payload":{"value":"orch-1"}})"), Json(devices)});
  const web::BridgeReply entered =
      web::ExchangeWithBridge(Ask("enter_orchestration", R"({\"name\":\"default\"})"), bridge.port());
  ASSERT_TRUE(entered.answered);
  EXPECT_EQ(entered.status, 200);
  EXPECT_EQ(entered.body, R"({"payload":{"value":"orch-1"}})");
  const web::BridgeReply listed = web::ExchangeWithBridge(
      Ask("available_output_devices", R"({\"orchestration\":\"orch-1\"})"), bridge.port());
  ASSERT_TRUE(listed.answered);
  EXPECT_EQ(listed.body, devices);

  // The server records each request before it answers, so once both exchanges have returned, both
  // heads are there to read.
  const auto heads = bridge.requests();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("PUT /enter_orchestration HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_EQ(heads[1].rfind("PUT /available_output_devices HTTP/1.1\r\n", 0), 0u) << heads[1];
  for (const std::string& head : heads) {
    const std::size_t type = head.find("\r\nContent-Type: application/json");
    ASSERT_NE(type, std::string::npos) << head;
    // The searched text is 32 characters long, counting its leading CR LF. The value must end
    // there, either at the end of the head, which is stored without its blank line, or at the next
    // line break; a suffix such as a charset fails.
    EXPECT_TRUE(type + 32 == head.size() || head.compare(type + 32, 2, "\r\n") == 0) << head;
    EXPECT_EQ(head.find("Origin:"), std::string::npos) << head;
  }
  EXPECT_EQ(bridge.bodies(), (std::vector<std::string>{R"({"name":"default"})",
                                                       R"({"orchestration":"orch-1"})"}));
}

TEST(BridgeExchange, AnAbsentOrHungBridgeEndsTheExchange) {
  const auto absentFrom = Clock::now();
  EXPECT_FALSE(web::ExchangeWithBridge(Ask("enter_orchestration", "{}"), LoopbackServer::UnusedPort()).answered);
  const auto absent = Clock::now() - absentFrom;
  // Tighter than the exchange's own 2 s limit, so a refused connection has to be noticed as such
  // and not merely time out.
  EXPECT_LT(absent, std::chrono::seconds(1));

  // One empty reply: the request is accepted and read, then the connection stays silent until
  // `hung` is destroyed, so the exchange has to end by its own limit.
  LoopbackServer hung({""});
  const auto hungFrom = Clock::now();
  EXPECT_FALSE(web::ExchangeWithBridge(Ask("enter_orchestration", "{}"), hung.port()).answered);
  const auto waited = Clock::now() - hungFrom;
  EXPECT_LT(waited, std::chrono::seconds(5));  // a hang guard; the exchange's limit is 2 s
  std::printf("absent Bridge: %lld ms, hung Bridge: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(absent).count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}

}  // namespace
}  // namespace quorvel
