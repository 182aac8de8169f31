// The Looking Glass view of the desktop program against a fake Looking Glass Bridge on port
// 33334 that knows nothing of the page's origin: it answers no CORS preflight (OPTIONS gets a
// 405), only the Bridge's two requests. The program makes the exchange itself, so the page
// applies the Bridge's calibration; without a Bridge the page falls back at once. Runs in a
// network namespace of its own, where port 33334 is free.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/main_window.h"
#include "viewer_smoke_support.h"

namespace quorvel::test {
namespace {

// One request as the fake Bridge received it.
struct Received {
  std::string method, path, contentType, origin, body;
};

class FakeBridge {
 public:
  // Answers the two requests with a device holding `calibrationJson`.
  explicit FakeBridge(std::string calibrationJson) : calibration_(std::move(calibrationJson)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(33334);
    listening_ = listener_ >= 0 &&
                 ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 ::listen(listener_, 8) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  ~FakeBridge() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool Listening() const { return listening_; }
  std::vector<Received> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  static std::string Header(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string key = "\r\n" + name + ":";
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    std::size_t from = at + key.size();
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
  }

  void Serve() {
    while (!stop_) {
      pollfd pfd{listener_, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client >= 0) Answer(client);
    }
  }

  void Answer(int client) {
    std::string data;
    char buffer[4096];
    auto readMore = [&] {
      pollfd pfd{client, POLLIN, 0};
      if (::poll(&pfd, 1, 5000) <= 0) return false;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      return true;
    };
    while (data.find("\r\n\r\n") == std::string::npos && readMore()) {
    }
    const std::size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) {
      ::close(client);
      return;
    }
    const std::string head = data.substr(0, end);
    const std::size_t length = std::strtoul(Header(head, "content-length").c_str(), nullptr, 10);
    while (data.size() < end + 4 + length && readMore()) {
    }
    Received r;
    r.method = head.substr(0, head.find(' '));
    const std::size_t pathStart = head.find(' ') + 1;
    r.path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
    r.contentType = Header(head, "content-type");
    r.origin = Header(head, "origin");
    r.body = data.substr(end + 4, length);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(r);
    }
    std::string status = "404 Not Found";
    std::string body = "{}";
    if (r.method == "OPTIONS") {
      status = "405 Method Not Allowed";  // no preflight: this Bridge allows no origin
    } else if (r.method == "PUT" && r.path == "/enter_orchestration") {
      status = "200 OK";
      body = R"({"name":"default","payload":{"value":"orch-7"},"status":{"value":"Completion"}})";
    } else if (r.method == "PUT" && r.path == "/available_output_devices") {
      status = "200 OK";
      std::string escaped;
      for (char c : calibration_) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
      }
      body = R"({"payload":{"value":{"0":{"value":{"state":{"value":"ok"},"calibration":{"value":")" +
             escaped + R"("}}}}}})";
    }
    const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::shutdown(client, SHUT_WR);
    while (readMore()) {
    }
    ::close(client);
  }

  std::string calibration_;
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> requests_;
};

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
  FakeBridge bridge(kCalibration);
  ASSERT_TRUE(bridge.Listening()) << "port 33334 is taken";
  EnterLookingGlass();
  MainWindow& w = *window;
  ASSERT_TRUE(WaitFor([&] { return w.Viewer().LkgScreenSize().width > 0; }, 90)) << "no calibration applied";
  // The page reports the panel of the Bridge's calibration, not the default one, and nobody was
  // asked for a file.
  EXPECT_EQ(w.Viewer().LkgScreenSize().width, 1536);
  EXPECT_EQ(w.Viewer().LkgScreenSize().height, 2048);
  EXPECT_EQ(questions, 0) << lastMessage;
  EXPECT_EQ(bridgeRequests, 2);

  const std::vector<Received> requests = bridge.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].path, "/enter_orchestration");
  EXPECT_EQ(requests[0].contentType, "application/json");
  EXPECT_EQ(requests[0].body, R"({"name":"default"})");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].path, "/available_output_devices");
  EXPECT_EQ(requests[1].contentType, "application/json");
  EXPECT_EQ(requests[1].body, R"({"orchestration":"orch-7"})");
  for (const Received& r : requests) EXPECT_EQ(r.origin, "") << "the request came from the page";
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
  EXPECT_LT(spent.count(), 1000) << "the Bridge's absence cost " << spent.count() << " ms";
}

}  // namespace
}  // namespace quorvel::test
