// The short HTTP exchange through libcurl against a local server: the method, content type and
// body arrive as given, the answer comes back whole, and a service that is absent, hung or too
// talkative ends the exchange with its outcome instead of holding the caller.
#include "platform/http_exchange.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/local_http_server.h"

namespace quorvel {
namespace {

using test::LocalHttpServer;

HttpExchangeRequest Put(std::uint16_t port, const std::wstring& path, std::string body) {
  HttpExchangeRequest request;
  request.host = L"127.0.0.1";
  request.port = port;
  request.path = path;
  request.method = "PUT";
  request.contentType = "application/json";
  request.body = std::move(body);
  return request;
}

TEST(HttpExchange, SendsMethodTypeAndBodyAndReturnsTheWholeAnswer) {
  test::BypassProxyForLoopback();
  LocalHttpServer server;
  LocalHttpServer::Reply reply = LocalHttpServer::Ok(R"({"payload":{"value":"o-1"}})");
  server.Route("/enter_orchestration", reply);
  server.Route("/missing", LocalHttpServer::Status(404, "Not Found"));
  const HttpExchangeResult ok = HttpExchange(Put(server.port(), L"/enter_orchestration", R"({"name":"default"})"));
  ASSERT_EQ(ok.outcome, HttpOutcome::Complete);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"payload":{"value":"o-1"}})");
  // A status outside the success range is still an answer.
  const HttpExchangeResult missing = HttpExchange(Put(server.port(), L"/missing", "{}"));
  ASSERT_EQ(missing.outcome, HttpOutcome::Complete);
  EXPECT_EQ(missing.status, 404);

  const auto heads = server.Requests();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("PUT /enter_orchestration HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find("\r\nContent-Type: application/json"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[0].find("Expect:"), std::string::npos) << heads[0];
  EXPECT_EQ(server.Bodies().at(0), R"({"name":"default"})");
}

TEST(HttpExchange, AbsentHungAndOverlongServicesEndTheExchange) {
  test::BypassProxyForLoopback();
  using Clock = std::chrono::steady_clock;
  // Nobody listening: refused at once.
  std::uint16_t freePort = 0;
  {
    LocalHttpServer probe;
    freePort = probe.port();
  }
  const auto refusedFrom = Clock::now();
  EXPECT_EQ(HttpExchange(Put(freePort, L"/a", "{}")).outcome, HttpOutcome::ConnectFailed);
  EXPECT_LT(Clock::now() - refusedFrom, std::chrono::seconds(1));

  // Accepted, never answered: the exchange's timeout ends it.
  LocalHttpServer server;
  LocalHttpServer::Reply held = LocalHttpServer::Ok("{}");
  held.holdUntilReleased = true;
  server.Route("/hung", held);
  HttpExchangeRequest hung = Put(server.port(), L"/hung", "{}");
  hung.timeout = std::chrono::milliseconds(400);
  const auto hungFrom = Clock::now();
  EXPECT_EQ(HttpExchange(hung).outcome, HttpOutcome::Stalled);
  EXPECT_LT(Clock::now() - hungFrom, std::chrono::seconds(3));  // a hang guard
  server.Release();

  server.Route("/long", LocalHttpServer::Ok(std::string(5000, 'x')));
  HttpExchangeRequest talkative = Put(server.port(), L"/long", "{}");
  talkative.maxBodyBytes = 4096;
  EXPECT_EQ(HttpExchange(talkative).outcome, HttpOutcome::BodyFailed);

  HttpExchangeRequest bad = Put(server.port(), L"no-slash", "{}");
  EXPECT_EQ(HttpExchange(bad).outcome, HttpOutcome::RequestFailed);
}

}  // namespace
}  // namespace quorvel
