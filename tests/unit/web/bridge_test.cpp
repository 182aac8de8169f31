// WebViewBridge against the in-memory browser host.
#include "web/web_view_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/fake/fake_browser.h"
#include "platform/fake/fake_ui.h"
#include "platform/text.h"
#include "web/protocol.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using browser::fake::FakeHost;
using browser::fake::FakeView;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { frame = ui.CreateMainFrame(L"t", {800, 600}, handler); }

  // Starts the bridge and lets the host finish.
  void Start(WebViewBridge& bridge) {
    ASSERT_TRUE(bridge.Initialize(&host, *frame, {290, 0, 500, 600}, L"/assets",
                                  [this](bool ok) { results.push_back(ok); }));
    ui.Pump();
  }
  FakeView& View(std::size_t i = 0) { return *host.views.at(i); }

  toolkit::WindowHandler handler;
  toolkit::fake::FakeUi ui;
  std::unique_ptr<toolkit::MainFrame> frame;
  FakeHost host{[this](std::function<void()> work) { ui.Post(std::move(work)); }};
  std::vector<bool> results;
};

TEST_F(BridgeTest, FileOpenedBeforeReadyArrivesAfterTheStartPageThenTheStereoMode) {
  WebViewBridge bridge;
  ASSERT_TRUE(bridge.Initialize(&host, *frame, {290, 0, 500, 600}, L"/assets",
                                [this](bool ok) { results.push_back(ok); }));
  bridge.SetStereoMode(4);  // before the file: the mode it is opened with replaces this one
  bridge.NavigateViewer(L"/data/it's a.ply", false, 3);
  EXPECT_TRUE(results.empty());  // the outcome comes later
  ui.Pump();
  ASSERT_EQ(results, std::vector<bool>{true});
  View().CompleteNavigation();
  View().CompleteNavigation();  // delivered once only
  ASSERT_EQ(View().log.size(), 3u);
  EXPECT_EQ(View().log[0], L"navigate app://quorvel/gaus3d.html?nreso=1&mode=0");
  EXPECT_EQ(View().log[1],
            L"script if(typeof FileFromNative==='function'){FileFromNative("
            L"'app://quorvel/open/1/it%27s%20a.ply')}");
  EXPECT_EQ(View().log[2], L"script " + web::StereoModeScript(3));
  EXPECT_EQ(bridge.Environment()->files->Resolve("open/1/it%27s%20a.ply"), "/data/it's a.ply");
}

// A mode chosen after the file while the view is still being made is the one the page gets, not
// the mode the file was opened with.
TEST_F(BridgeTest, AModeChosenWhileTheViewIsMadeWinsOverTheOneTheFileCameWith) {
  WebViewBridge bridge;
  ASSERT_TRUE(bridge.Initialize(&host, *frame, {290, 0, 500, 600}, L"/assets", nullptr));
  bridge.NavigateViewer(L"/data/a.ply", false, 3);
  bridge.SetStereoMode(4);
  bridge.SetStereoMode(2);
  ui.Pump();
  View().CompleteNavigation();
  ASSERT_EQ(View().log.size(), 3u);
  EXPECT_EQ(View().log[2], L"script " + web::StereoModeScript(2));
}

TEST_F(BridgeTest, NavigationOfAReadyViewSendsTheModeAfterItCompletes) {
  WebViewBridge bridge;
  Start(bridge);
  View().CompleteNavigation();
  bridge.NavigateViewer(L"/d/b.spz", true, 6);
  ASSERT_EQ(View().navigations.size(), 2u);
  EXPECT_EQ(View().navigations[1],
            "app://quorvel/gaus3d.html?nreso=1&mode=0&nst=1&openFile="
            "app%3A%2F%2Fquorvel%2Fopen%2F1%2Fb.spz");
  EXPECT_TRUE(View().scripts.empty());
  View().CompleteNavigation();
  EXPECT_EQ(View().scripts, std::vector<std::wstring>{web::StereoModeScript(6)});
  bridge.SetFocusDepth(-100, 200);
  bridge.SetSwap(true);
  EXPECT_EQ(View().scripts.back(), web::SwapScript(true));
  EXPECT_EQ(View().scripts.size(), 3u);
}

// The page being replaced may drop a mode script: the latest mode is sent again once the new
// page is there, and a page's own mode change is reported.
TEST_F(BridgeTest, TheLatestModeWinsOverANavigationUnderWay) {
  WebViewBridge bridge;
  Start(bridge);
  View().CompleteNavigation();
  bridge.NavigateViewer(L"/d/a.ply", true, 2);
  bridge.SetStereoMode(4);
  bridge.SetStereoMode(5);
  View().scripts.clear();
  View().CompleteNavigation();
  EXPECT_EQ(View().scripts, std::vector<std::wstring>{web::StereoModeScript(5)});
  bridge.SetStereoMode(1);  // the page is there: once
  EXPECT_EQ(View().scripts.back(), web::StereoModeScript(1));
  View().CompleteNavigation();
  EXPECT_EQ(View().scripts.size(), 2u);

  std::vector<int> reported;
  bridge.onStereoModeChanged = [&](int mode) { reported.push_back(mode); };
  for (const wchar_t* m : {L"{\"type\":\"stereoMode\",\"mode\":6}", L"{\"type\":\"stereoMode\",\"mode\":7}",
                           L"{\"type\":\"stereoMode\",\"mode\":1.5}", L"{\"type\":\"stereoMode\"}",
                           L"{\"type\":\"stereoMode\",\"mode\":0}"}) {
    View().Post(m);
  }
  EXPECT_EQ(reported, (std::vector<int>{6, 0}));
}

// A renderer that ended: the same page again, then what it was last given, once.
TEST_F(BridgeTest, ARendererThatEndedComesBackWithFileModeAndCamera) {
  struct Case {
    const char* name;
    bool byScript;  // the file reached the start page by script (opened before ready)
  };
  for (const Case& c : {Case{"in the address", false}, Case{"by script", true}}) {
    SCOPED_TRACE(c.name);
    WebViewBridge bridge;
    int restarted = 0;
    bridge.onRestarted = [&] { ++restarted; };
    ASSERT_TRUE(bridge.Initialize(&host, *frame, {290, 0, 500, 600}, L"/assets", nullptr));
    if (c.byScript) bridge.NavigateViewer(L"/d/a.ply", true, 3);
    ui.Pump();
    FakeView& view = *host.views.back();
    view.CompleteNavigation();
    if (!c.byScript) {
      bridge.NavigateViewer(L"/d/a.ply", true, 3);
      view.CompleteNavigation();
    }
    const std::string page = view.navigations.back();
    bridge.SetStereoMode(5);
    bridge.SetFocusDepth(10, 40);
    bridge.SetSwap(true);
    const std::vector<std::wstring> given = view.scripts;
    view.scripts.clear();

    view.events.OnRendererGone();
    EXPECT_EQ(view.navigations.back(), page);
    EXPECT_TRUE(view.scripts.empty());
    EXPECT_EQ(restarted, 0);
    view.CompleteNavigation();
    std::vector<std::wstring> expected;
    if (c.byScript) expected.push_back(given.front());  // the file script
    expected.push_back(web::StereoModeScript(5));
    expected.push_back(web::FocusDepthScript(10, 40));
    expected.push_back(web::SwapScript(true));
    EXPECT_EQ(view.scripts, expected);
    EXPECT_EQ(restarted, 1);
    view.CompleteNavigation();
    EXPECT_EQ(restarted, 1);
  }
}

TEST_F(BridgeTest, SecondViewSharesTheEnvironmentAndOpensNoStartPage) {
  WebViewBridge main;
  WebViewBridge lkg;
  std::vector<bool> lkgResults;
  // Before the first view has its environment the second one fails at once.
  EXPECT_FALSE(lkg.InitializeWithEnvironment(&host, *frame, {}, L"/assets", main.Environment(),
                                             [&](bool ok) { lkgResults.push_back(ok); }));
  EXPECT_EQ(lkgResults, std::vector<bool>{false});

  Start(main);
  WebViewBridge lkg2;
  lkg2.SetVisible(false);  // remembered until the view exists
  ASSERT_TRUE(lkg2.InitializeWithEnvironment(&host, *frame, {0, 0, 10, 10}, L"/assets",
                                             main.Environment(),
                                             [&](bool ok) { lkgResults.push_back(ok); }));
  ui.Pump();
  EXPECT_EQ(lkgResults, (std::vector<bool>{false, true}));
  ASSERT_EQ(host.views.size(), 2u);
  EXPECT_TRUE(View(1).navigations.empty());
  EXPECT_FALSE(View(1).visible);
  EXPECT_EQ(host.environments.size(), 1u);
  lkg2.NavigateLkg(L"/d/q.ply", false, 10, 2, true);
  EXPECT_EQ(View(1).navigations.at(0),
            "app://quorvel/gauslkg.html?nreso=1&mode=1&nst=1&tilesX=10&invViewSwap=1&openFile="
            "app%3A%2F%2Fquorvel%2Fopen%2F1%2Fq.ply");
}

TEST_F(BridgeTest, FailuresReportFalseOnce) {
  {
    host.refuseEnvironment = true;
    WebViewBridge bridge;
    EXPECT_FALSE(bridge.Initialize(&host, *frame, {}, L"/a", [this](bool ok) { results.push_back(ok); }));
    EXPECT_FALSE(bridge.Initialize(nullptr, *frame, {}, L"/a", [this](bool ok) { results.push_back(ok); }));
    host.refuseEnvironment = false;
  }
  for (bool* flag : {&host.failEnvironment, &host.failView}) {
    *flag = true;
    WebViewBridge bridge;
    EXPECT_TRUE(bridge.Initialize(&host, *frame, {}, L"/a", [this](bool ok) { results.push_back(ok); }));
    ui.Pump();
    EXPECT_FALSE(bridge.ready);
    bridge.SetStereoMode(1);  // nothing to run it in
    *flag = false;
  }
  EXPECT_EQ(results, (std::vector<bool>{false, false, false, false}));
}

TEST_F(BridgeTest, MessagesReachTheirCallbacks) {
  WebViewBridge bridge;
  Start(bridge);
  std::vector<std::wstring> calls;
  // Without callbacks every message is ignored.
  View().Post(L"{\"type\":\"calibration\",\"screenW\":2560,\"screenH\":1600}");
  View().Post(L"{\"type\":\"quiltCapture\",\"dataUrl\":null}");
  bridge.onCalibration = [&](double w, double h) {
    calls.push_back(L"calibration " + web::FormatNumber(w) + L"x" + web::FormatNumber(h));
  };
  bridge.onPickCalibrationFile = [&] { calls.push_back(L"pick"); };
  bridge.onQuiltCapture = [&](const std::wstring& url) { calls.push_back(L"quilt [" + url + L"]"); };
  const wchar_t* messages[] = {
      L"{\"type\":\"calibration\",\"screenW\":2560,\"screenH\":1600}",
      L"{\"type\":\"calibration\",\"screenW\":\"x\",\"screenH\":1600}",
      L"{\"type\":\"calibration\",\"screenW\":1}",
      L"{\"type\":\"calibrationDone\",\"screenW\":1,\"screenH\":2}",
      L"{\"type\":\"pickCalibrationFile\"}",
      L"{\"type\":\"quiltCapture\",\"dataUrl\":null}",
      L"{\"type\":\"quiltCapture\",\"dataUrl\":\"data:image/jpeg;base64,/9j/\"}",
      L"{\"type\":\"other\"}",
      L"",
  };
  for (const wchar_t* m : messages) View().Post(m);
  EXPECT_EQ(calls, (std::vector<std::wstring>{L"calibration 2560x1600", L"pick", L"quilt []",
                                               L"quilt [data:image/jpeg;base64,/9j/]"}));
}

// A Bridge request goes to the owner; one the program does not make, or one without an owner,
// is answered at once as not sent, so the page falls back instead of waiting.
TEST_F(BridgeTest, BridgeRequestsGoToTheOwnerOrAreAnsweredAtOnce) {
  WebViewBridge bridge;
  Start(bridge);
  View().CompleteNavigation();
  const std::wstring ask =
      LR"({"type":"bridgeRequest","id":"p-1","url":"http://localhost:33334/enter_orchestration","body":"{}"})";
  View().Post(ask);
  EXPECT_EQ(View().scripts, std::vector<std::wstring>{web::BridgeReplyScript(L"p-1", {})});

  std::vector<web::BridgeRequest> asked;
  bridge.onBridgeRequest = [&](web::BridgeRequest r) { asked.push_back(std::move(r)); };
  View().scripts.clear();
  View().Post(ask);
  View().Post(LR"({"type":"bridgeRequest","id":"p-2","url":"http://elsewhere:80/x","body":"{}"})");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].id, L"p-1");
  EXPECT_EQ(asked[0].path, "/enter_orchestration");
  EXPECT_EQ(View().scripts, std::vector<std::wstring>{web::BridgeReplyScript(L"p-2", {})});

  bridge.SendBridgeReply(L"p-1", {true, 200, "{\"payload\":1}"});
  EXPECT_EQ(View().scripts.back(), web::BridgeReplyScript(L"p-1", {true, 200, "{\"payload\":1}"}));
}

// A failure report names the file's URL; only one about the file the view was last given
// reaches the callback (an answer of a page that was already being replaced does not).
TEST_F(BridgeTest, LoadFailuresOfTheCurrentFileOnly) {
  WebViewBridge bridge;
  Start(bridge);
  View().CompleteNavigation();
  std::vector<web::LoadFailure> failures;
  bridge.onLoadFailed = [&](web::LoadFailure f) { failures.push_back(f); };
  bridge.NavigateViewer(L"/splats/first.spz", true, 0);
  const std::string first = View().navigations.back();
  bridge.NavigateViewer(L"/splats/second.spz", true, 0);
  const std::string second = View().navigations.back();
  // The URL of the file inside each viewer address, as the page reads it from "openFile".
  auto fileUrl = [](const std::string& page) {
    const std::string key = "&openFile=";
    return WideFromUtf8(*web::PercentDecode(page.substr(page.find(key) + key.size())));
  };
  auto post = [&](const std::wstring& reason, const std::wstring& url) {
    View().Post(L"{\"type\":\"loadFailed\",\"reason\":\"" + reason + L"\",\"url\":\"" + url + L"\"}");
  };
  post(L"unreadable", fileUrl(first));
  EXPECT_TRUE(failures.empty());
  post(L"noSplats", fileUrl(second));
  View().Post(L"{\"type\":\"loadFailed\",\"reason\":\"unknownFormat\"}");
  EXPECT_EQ(failures, (std::vector<web::LoadFailure>{web::LoadFailure::NoSplats,
                                                     web::LoadFailure::UnknownFormat}));
}

TEST_F(BridgeTest, CaptureWritesPngBytesOnlyWhereItCan) {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-capture-" + std::to_string(getpid()));
  fs::create_directories(dir);
  WebViewBridge bridge;
  bridge.CaptureImage(dir / "early.png");  // no view yet
  Start(bridge);
  View().CompleteNavigation();
  const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0, 1, 2};
  View().captureResult = png;
  bridge.CaptureImage(dir / "view.jpg");
  bridge.CaptureImage(dir / "missing" / "view.png");
  View().Post(L"{\"type\":\"sceneShown\"}");
  View().captureResult.clear();
  bridge.CaptureImage(dir / "failed.png");
  View().Post(L"{\"type\":\"sceneShown\"}");
  ui.Pump();
  {
    std::ifstream in(dir / "view.jpg", std::ios::binary);
    EXPECT_EQ(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}), png);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "failed.png"));
  EXPECT_FALSE(fs::exists(dir / "early.png"));
  fs::remove_all(dir);
}

// Save Image takes the page once it has drawn its file: during a navigation only the new page
// is asked, once for the captures waiting; a browser that ends fails the captures still waiting.
TEST_F(BridgeTest, CaptureWaitsForThePageToShowItsScene) {
  WebViewBridge bridge;
  Start(bridge);
  View().CompleteNavigation();
  View().captureResult = {0x89, 'P', 'N', 'G'};
  std::vector<std::error_code> saved;
  const auto record = [&](std::error_code ec) { saved.push_back(ec); };
  const std::wstring ask = web::SceneShownScript();
  const auto asked = [&] { return std::count(View().scripts.begin(), View().scripts.end(), ask); };

  const fs::path target =
      fs::temp_directory_path() / ("quorvel-wait-" + std::to_string(getpid()) + ".png");
  bridge.NavigateViewer(L"/d/a.ply", true, 0);
  bridge.CaptureImage(target, record);
  bridge.CaptureImage(target, record);
  ui.Pump();
  EXPECT_EQ(asked(), 0) << "asked the page that is going";
  View().CompleteNavigation();
  EXPECT_EQ(asked(), 1);
  ui.Pump();
  EXPECT_TRUE(saved.empty()) << "captured before the page said its scene is shown";
  View().Post(L"{\"type\":\"sceneShown\"}");
  View().Post(L"{\"type\":\"sceneShown\"}");  // a second answer captures nothing more
  ui.Pump();
  EXPECT_EQ(saved, (std::vector<std::error_code>{{}, {}}));
  EXPECT_TRUE(fs::exists(target));
  fs::remove(target);

  bridge.CaptureImage(target, record);
  bridge.OnBrowserGone();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_TRUE(saved[2]);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace quorvel
