// The Looking Glass view of the desktop program against a fake Looking Glass Bridge on port
// 33334 that knows nothing of the page's origin: it answers no CORS preflight, only the
// Bridge's two requests. The program makes the exchange itself, so the page applies the
// Bridge's calibration; without a Bridge the page falls back without waiting for the browser's
// timeouts. Runs in a network namespace of its own, where port 33334 is free.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/local_http_server.h"
#include "ui/main_window.h"
#include "viewer_smoke_support.h"
#include "web/lkg_bridge.h"

namespace quorvel::test {
namespace {

// A fake Bridge on the Bridge's port: its two requests answered with a device holding
// `calibrationJson`, anything else (a CORS preflight too) with a 404.
void RouteBridge(LocalHttpServer& bridge, const std::string& calibrationJson) {
  const auto json = [](std::string body) {
    LocalHttpServer::Reply reply = LocalHttpServer::Ok(std::move(body));
    const std::string bytes = "application/octet-stream";
    reply.head.replace(reply.head.find(bytes), bytes.size(), "application/json");
    return reply;
  };
  bridge.Route("/enter_orchestration",
               json(R"({"name":"default","payload":{"value":"orch-7"},"status":{"value":"Completion"}})"));
  std::string escaped;
  for (char c : calibrationJson) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  bridge.Route("/available_output_devices",
               json(R"({"payload":{"value":{"0":{"value":{"state":{"value":"ok"},"calibration":{"value":")" +
                    escaped + R"("}}}}}})"));
}

// A request line's method and path.
std::string MethodOf(const std::string& head) { return head.substr(0, head.find(' ')); }
std::string PathOf(const std::string& head) {
  const std::size_t from = head.find(' ') + 1;
  return head.substr(from, head.find(' ', from) - from);
}

// A portrait panel, unlike the built-in default calibration's 2560 x 1600.
const char kCalibration[] =
    R"({"configVersion":"1.0","serial":"LKG-FAKE","pitch":{"value":52.0},"slope":{"value":-7.2},)"
    R"("center":{"value":0.1},"viewCone":{"value":40.0},"invView":{"value":1.0},)"
    R"("verticalAngle":{"value":0.0},"DPI":{"value":324.0},"screenW":{"value":1536.0},)"
    R"("screenH":{"value":2048.0},"flipImageX":{"value":0.0},"flipImageY":{"value":0.0},)"
    R"("flipSubp":{"value":0.0}})";

class ViewerBridgeTest : public ViewerDesktopTest {
 protected:
  // Opens the scene, enters the Looking Glass mode and times the page's calibration sources:
  // from the first Bridge request the page asks for to its question for a calibration file.
  void EnterLookingGlass() {
    MainWindow& w = OpenWindow();
    w.OpenFile(scene.wstring());
    ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));
    // One answering timer per process; a second one would answer (and count) every box twice.
    static bool answering = false;
    if (!std::exchange(answering, true)) AnswerMessages(&questions);
    answeredCounter = &questions;
    w.Viewer().SetStereoMode(kStereoModeLookingGlass);
    auto ask = w.Viewer().LkgView().onBridgeRequest;
    ASSERT_TRUE(ask) << "the Looking Glass view takes no Bridge requests";
    w.Viewer().LkgView().onBridgeRequest = [this, ask](web::BridgeRequest request) {
      if (firstRequest == Clock::time_point{}) firstRequest = Clock::now();
      ++bridgeRequests;
      ask(std::move(request));
    };
    auto pick = w.Viewer().LkgView().onPickCalibrationFile;
    w.Viewer().LkgView().onPickCalibrationFile = [this, pick] {
      if (fileQuestion == Clock::time_point{}) fileQuestion = Clock::now();
      pick();
    };
  }

  using Clock = std::chrono::steady_clock;
  int questions = 0;
  int bridgeRequests = 0;
  Clock::time_point firstRequest{};
  Clock::time_point fileQuestion{};
};

TEST_F(ViewerBridgeTest, TheBridgeCalibrationReachesThePageWithoutAnyPreflight) {
  LocalHttpServer bridge(web::kBridgePort, std::chrono::seconds(300));
  ASSERT_NE(bridge.port(), 0) << "port 33334 is taken";
  RouteBridge(bridge, kCalibration);
  EnterLookingGlass();
  MainWindow& w = *window;
  ASSERT_TRUE(WaitFor([&] { return w.Viewer().LkgScreenSize().width > 0; }, 90)) << "no calibration applied";
  // The page reports the panel of the Bridge's calibration, not the default one, and nobody was
  // asked for a file.
  EXPECT_EQ(w.Viewer().LkgScreenSize().width, 1536);
  EXPECT_EQ(w.Viewer().LkgScreenSize().height, 2048);
  EXPECT_EQ(questions, 0) << lastMessage;
  EXPECT_EQ(bridgeRequests, 2);

  const std::vector<std::string> requests = bridge.Requests();
  const std::vector<std::string> bodies = bridge.Bodies();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(MethodOf(requests[0]), "PUT");
  EXPECT_EQ(PathOf(requests[0]), "/enter_orchestration");
  EXPECT_EQ(LocalHttpServer::Header(requests[0], "Content-Type"), "application/json");
  EXPECT_EQ(bodies[0], R"({"name":"default"})");
  EXPECT_EQ(MethodOf(requests[1]), "PUT");
  EXPECT_EQ(PathOf(requests[1]), "/available_output_devices");
  EXPECT_EQ(LocalHttpServer::Header(requests[1], "Content-Type"), "application/json");
  EXPECT_EQ(bodies[1], R"({"orchestration":"orch-7"})");
  for (const std::string& r : requests) {
    EXPECT_EQ(LocalHttpServer::Header(r, "Origin"), "") << "the request came from the page";
  }
  Settle(1000);
  Save("viewer-lkg-bridge.png");
}

TEST_F(ViewerBridgeTest, WithoutABridgeTheFallbackComesAtOnce) {
  EnterLookingGlass();
  MainWindow& w = *window;
  ASSERT_TRUE(WaitFor([&] { return w.Viewer().LkgScreenSize().width > 0; }, 90)) << "no calibration applied";
  EXPECT_EQ(w.Viewer().LkgScreenSize().width, 2560);  // the default, after the file question answered No
  EXPECT_EQ(questions, 1);
  ASSERT_EQ(bridgeRequests, 1);
  ASSERT_NE(fileQuestion, Clock::time_point{});
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(fileQuestion - firstRequest);
  RecordProperty("fallback_ms", static_cast<int>(spent.count()));
  // A refused connection is answered at once and a silent Bridge within about two seconds; the
  // machine's load adds to that. Only a wait of the browser's own timeouts (half a minute and
  // more) is a fault.
  EXPECT_LT(spent.count(), 10000) << "the Bridge's absence cost " << spent.count() << " ms";
}

}  // namespace
}  // namespace quorvel::test
