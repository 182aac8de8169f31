// The WebView2 adapter driven end to end through WebViewBridge, with the fake WebView2 behind the
// loader's entry point: start-up and its failures, settings, the pages and opened files of the
// app origin, refused navigations, windows and messages, capture, placement, the second view in
// the shared environment, and every fake object released after teardown.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#undef CreateDialog
#undef LoadImage

#include "fake_webview2.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "platform/win32/webview2_host.h"
#include "platform/win32/win32_ui.h"
#include "support/files.h"
#include "web/protocol.h"
#include "web/web_view_bridge.h"

namespace quorvel {
namespace {

using fake_webview2::World;
using test::ReadBytes;
using test::WriteBytes;

struct NoInput : toolkit::WindowHandler {};

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

RECT ChildRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

class WebView2HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolkit::StartError error;
    ui = toolkit::CreateWin32Ui(&error);
    ASSERT_NE(ui, nullptr) << error.detail;
    frame = ui->CreateMainFrame(L"Quorvel", {1200, 700}, input);
    ASSERT_NE(frame, nullptr);
    host = browser::CreateWebView2Host(&World::Entry);
    root = std::filesystem::temp_directory_path() /
           ("quorvel-webview2-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "web");
    std::filesystem::create_directories(root / "splats");
    WriteBytes(root / "web" / "gaus3d.html", "<html>viewer</html>");
    WriteBytes(root / "web" / "three.module.js", "export {};");
    WriteBytes(root / "splats" / "scene one.ply", std::string("ply\nformat binary\0\x01", 20));
    WriteBytes(root / "secret.txt", "not for pages");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // mainView started and ready; `readyCalls` counts its completion.
  void StartMainView(WebViewBridge& view) {
    ASSERT_TRUE(view.Initialize(host.get(), *frame, {290, 0, 800, 600}, (root / "web").wstring(),
                                [this](bool ok) { ready.push_back(ok); }));
    world.CompleteEnvironment(S_OK);
    ASSERT_EQ(world.views.size(), 1u);
    world.CompleteController(0, S_OK);
    ASSERT_TRUE(view.Ready());
  }

  World world;  // first in, last out: the fake objects count in it
  NoInput input;
  std::unique_ptr<toolkit::Ui> ui;
  std::unique_ptr<toolkit::MainFrame> frame;
  std::unique_ptr<browser::Host> host;
  std::filesystem::path root;
  std::vector<bool> ready;
};

TEST_F(WebView2HostTest, MainViewStartsWithTheSafeSettingsAndDeliversTheQueuedFileInOrder) {
  {
    WebViewBridge mainView;
    ASSERT_TRUE(mainView.Initialize(host.get(), *frame, {290, 0, 800, 600},
                                    (root / "web").wstring(), [this](bool ok) { ready.push_back(ok); }));
    EXPECT_EQ(world.environmentRequests, 1);
    EXPECT_FALSE(world.browserFolder.has_value());
    ASSERT_TRUE(world.userDataFolder.has_value());
    EXPECT_TRUE(world.userDataFolder->ends_with(L"\\Quorvel\\WebView2")) << *world.userDataFolder;
    // In the local folder, never the roaming one (which may be a network share).
    EXPECT_EQ(*world.userDataFolder, (LocalAppDataFolder() / L"Quorvel" / L"WebView2").wstring());
    EXPECT_NE(LocalAppDataFolder(), RoamingAppDataFolder());
    EXPECT_FALSE(world.optionsGiven);  // no switches at all: web security stays on

    // A file opened before the view is ready waits, and so does its stereo mode.
    mainView.NavigateViewer((root / "splats" / "scene one.ply").wstring(), true, 3);
    mainView.SetFocusDepth(1, 2);  // before ready: dropped
    world.CompleteEnvironment(S_OK);
    ASSERT_EQ(world.views.size(), 1u);
    const HWND hostWindow = world.views[0].hostWindow;
    wchar_t cls[32] = {};
    GetClassNameW(hostWindow, cls, 32);
    EXPECT_STREQ(cls, L"WebViewHost");
    EXPECT_EQ(GetParent(hostWindow), static_cast<HWND>(frame->NativeViewerArea()));
    EXPECT_TRUE(ready.empty());

    world.CompleteController(0, S_OK);
    EXPECT_EQ(ready, std::vector<bool>{true});
    const auto& v = world.views[0];
    const std::map<std::wstring, BOOL> settings = {
        {L"IsScriptEnabled", TRUE},        {L"AreDefaultScriptDialogsEnabled", FALSE},
        {L"IsStatusBarEnabled", FALSE},    {L"IsWebMessageEnabled", TRUE},
        {L"AreDevToolsEnabled", FALSE},    {L"AreDefaultContextMenusEnabled", FALSE},
        // the browser's own behaviour: zoom, pinch, its keys, swipe navigation
        {L"IsZoomControlEnabled", FALSE},  {L"IsPinchZoomEnabled", FALSE},
        {L"AreBrowserAcceleratorKeysEnabled", FALSE}, {L"IsSwipeNavigationEnabled", FALSE}};
    EXPECT_EQ(v.settings, settings);
    EXPECT_EQ(v.filters, std::vector<std::wstring>{L"https://quorvel.example/*"});
    EXPECT_EQ(v.navigations,
              std::vector<std::wstring>{L"https://quorvel.example/gaus3d.html?nreso=1&mode=0"});
    EXPECT_TRUE(v.scripts.empty());
    EXPECT_EQ(v.bounds.right - v.bounds.left, 800);  // fitted to the host window
    EXPECT_EQ(v.bounds.bottom - v.bounds.top, 600);

    world.NavigationCompleted(0);
    EXPECT_EQ(v.scripts,
              (std::vector<std::wstring>{
                  L"if(typeof FileFromNative==='function'){FileFromNative("
                  L"'https://quorvel.example/open/1/scene%20one.ply')}",
                  L"if(typeof ChgstFromNative==='function'){ChgstFromNative(3)}"}));
    mainView.SetSwap(true);
    mainView.SendPanEnd();
    ASSERT_EQ(v.scripts.size(), 4u);
    EXPECT_NE(v.scripts[2].find(L"SwapFromNative"), std::wstring::npos) << v.scripts[2];
    EXPECT_NE(v.scripts[3].find(L"PanEnd"), std::wstring::npos) << v.scripts[3];

    // The app origin serves the pages and the opened file, nothing else.
    struct RequestCase {
      const wchar_t* uri;
      int status;
      const wchar_t* type;
      std::string body;
    };
    const RequestCase requests[] = {
        {L"https://quorvel.example/gaus3d.html?nreso=1&mode=0", 200, L"text/html", "<html>viewer</html>"},
        {L"https://quorvel.example/three.module.js", 200, L"text/javascript", "export {};"},
        {L"https://quorvel.example/open/1/scene%20one.ply", 200, L"application/octet-stream",
         std::string("ply\nformat binary\0\x01", 20)},
        {L"https://quorvel.example/open/2/scene%20one.ply", 404, nullptr, ""},
        {L"https://quorvel.example/open/1/other.ply", 404, nullptr, ""},
        {L"https://quorvel.example/missing.html", 404, nullptr, ""},
        {L"https://quorvel.example/..%2Fsecret.txt", 404, nullptr, ""},
        {L"https://quorvel.example.evil.example/gaus3d.html", 404, nullptr, ""},
        {L"file:///C:/Windows/win.ini", 404, nullptr, ""},
    };
    for (const RequestCase& c : requests) {
      SCOPED_TRACE(testing::Message() << "request " << std::filesystem::path(c.uri).string());
      const auto answer = world.Request(0, c.uri);
      ASSERT_TRUE(answer.answered);
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, c.body);
      if (c.type) {
        EXPECT_NE(answer.headers.find(std::wstring(L"Content-Type: ") + c.type), std::wstring::npos)
            << std::filesystem::path(answer.headers).string();
        EXPECT_NE(answer.headers.find(L"Content-Length: " + std::to_wstring(c.body.size()) + L"\r\n"),
                  std::wstring::npos)
            << std::filesystem::path(answer.headers).string();
      }
    }

    // Navigations stay on the app origin; no page opens a window.
    struct NavigationCase {
      const wchar_t* uri;
      bool frameNavigation;
      bool cancelled;
    };
    const NavigationCase navigations[] = {
        {L"https://quorvel.example/gauslkg.html?nreso=1", false, false},
        {L"about:blank", false, false},
        {L"https://example.com/", false, true},
        {L"file:///C:/Users/", false, true},
        {L"https://quorvel.example.evil.example/", false, true},
        {L"https://example.com/frame.html", true, true},
    };
    for (const NavigationCase& c : navigations) {
      EXPECT_EQ(world.NavigationStartingCancelled(0, c.uri, c.frameNavigation), c.cancelled)
          << std::filesystem::path(c.uri).string();
    }
    EXPECT_TRUE(world.NewWindowHandled(0, L"https://quorvel.example/gaus3d.html"));

    // A file opened on the ready view: the viewer page with the file's URL on the app host.
    mainView.NavigateViewer((root / "splats" / "scene one.ply").wstring(), false, 2);
    ASSERT_EQ(v.navigations.size(), 2u);
    EXPECT_EQ(v.navigations[1],
              L"https://quorvel.example/gaus3d.html?nreso=1&mode=1&nst=1&openFile="
              L"https%3A%2F%2Fquorvel.example%2Fopen%2F2%2Fscene%2520one.ply");
    EXPECT_EQ(world.Request(0, L"https://quorvel.example/open/2/scene%20one.ply").status, 200);
  }
  // Teardown: the controller closed, the host window gone, every handler and object released.
  EXPECT_TRUE(world.views[0].closed);
  EXPECT_FALSE(IsWindow(world.views[0].hostWindow));
  EXPECT_EQ(world.views[0].HeldHandlers(), 0);
  host.reset();
  EXPECT_EQ(world.live, 0);
}

// NavigationCompleted comes for cancelled and replaced navigations too: only the completion of
// the navigation last asked for reaches the bridge, so its stereo mode lands on the right page.
TEST_F(WebView2HostTest, OnlyTheCompletionOfTheNavigationAskedForCounts) {
  WebViewBridge mainView;
  StartMainView(mainView);
  const auto& v = world.views[0];
  const std::wstring a = (root / "splats" / "scene one.ply").wstring();
  ASSERT_FALSE(world.StartNavigation(0, 0));  // the start page
  mainView.NavigateViewer(a, true, 4);        // replaces it at once
  ASSERT_EQ(v.navigations.size(), 2u);
  world.CompleteNavigation(0, 0, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  EXPECT_TRUE(v.scripts.empty());
  world.StartNavigation(0, 1);
  world.CompleteNavigation(0, 0, true);  // not the one asked for
  EXPECT_TRUE(v.scripts.empty());
  world.CompleteNavigation(0, 1, true);
  EXPECT_EQ(v.scripts, std::vector<std::wstring>{web::StereoModeScript(4)});

  // Two files opened quickly: the first page's cancelled completion spends nothing.
  mainView.NavigateViewer(a, true, 2);
  mainView.NavigateViewer(a, true, 5);
  world.StartNavigation(0, 2);
  world.StartNavigation(0, 3);
  world.CompleteNavigation(0, 2, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  EXPECT_EQ(v.scripts.size(), 1u);
  world.CompleteNavigation(0, 3, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);  // failed, not replaced
  ASSERT_EQ(v.scripts.size(), 2u);
  EXPECT_EQ(v.scripts[1], web::StereoModeScript(5));
  world.CompleteNavigation(0, 3, true);  // reported once only
  EXPECT_EQ(v.scripts.size(), 2u);
}

// The file shown is streamed, not locked: it stays replaceable while the runtime reads it, from
// another thread.
TEST_F(WebView2HostTest, AServedFileCanBeReplacedWhileItsStreamIsRead) {
  WebViewBridge mainView;
  StartMainView(mainView);
  const std::filesystem::path shown = root / "splats" / "scene one.ply";
  const std::string before = ReadBytes(shown);
  mainView.NavigateViewer(shown.wstring(), true, 0);
  const auto answer = world.Request(0, L"https://quorvel.example/open/1/scene%20one.ply");
  ASSERT_EQ(answer.status, 200);
  ASSERT_TRUE(answer.stream);
  com::Ref<IAgileObject> agile;
  EXPECT_TRUE(SUCCEEDED(answer.stream->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(agile.Put()))));
  STATSTG stat{};
  ASSERT_TRUE(SUCCEEDED(answer.stream->Stat(&stat, STATFLAG_NONAME)));
  EXPECT_EQ(stat.cbSize.QuadPart, before.size());

  // A second Generate renames its new file over the shown one, which takes delete access to the
  // shown file: the stream shares it. (Wine refuses to rename over any open file, so the rename
  // itself is not tried here.)
  HANDLE replacing = CreateFileW(shown.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(replacing, INVALID_HANDLE_VALUE) << GetLastError();
  if (replacing != INVALID_HANDLE_VALUE) CloseHandle(replacing);

  std::string read;
  std::thread reader([&] {
    LARGE_INTEGER zero{};
    answer.stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char chunk[7];
    ULONG n = 0;
    while (SUCCEEDED(answer.stream->Read(chunk, sizeof chunk, &n)) && n > 0) read.append(chunk, n);
  });
  reader.join();
  EXPECT_EQ(read, before);
}

// A renderer that failed: the same page again, then its file, mode and camera settings; a file
// dropped on the view reaches the drop handling as a path and opens no window or page.
TEST_F(WebView2HostTest, AFailedRendererReloadsAndDroppedFilesBecomePaths) {
  WebViewBridge mainView;
  StartMainView(mainView);
  int restarted = 0;
  mainView.onRestarted = [&] { ++restarted; };
  std::vector<std::filesystem::path> dropped;
  mainView.onFilesDropped = [&](const std::vector<std::filesystem::path>& files) {
    dropped.insert(dropped.end(), files.begin(), files.end());
  };
  const auto& v = world.views[0];
  world.NavigationCompleted(0);
  mainView.NavigateViewer((root / "splats" / "scene one.ply").wstring(), true, 2);
  world.NavigationCompleted(0);
  mainView.SetSwap(true);
  const std::wstring page = v.navigations.back();
  const std::size_t scripts = v.scripts.size();

  world.ProcessFailed(0, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);  // the runtime's own
  EXPECT_EQ(v.navigations.size(), 2u);
  world.ProcessFailed(0, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_EQ(v.navigations.size(), 3u);
  EXPECT_EQ(v.navigations.back(), page);
  world.NavigationCompleted(0);
  EXPECT_EQ(std::vector<std::wstring>(v.scripts.begin() + static_cast<std::ptrdiff_t>(scripts), v.scripts.end()),
            (std::vector<std::wstring>{web::StereoModeScript(2), web::SwapScript(true)}));
  EXPECT_EQ(restarted, 1);

  EXPECT_TRUE(world.NewWindowHandled(0, L"file:///C:/Users/me/My%20Scenes/b.ply"));
  EXPECT_TRUE(world.NavigationStartingCancelled(0, L"file:///C:/photos/c%20d.jpg"));
  EXPECT_TRUE(world.NewWindowHandled(0, L"https://example.com/"));
  EXPECT_EQ(dropped, (std::vector<std::filesystem::path>{L"C:\\Users\\me\\My Scenes\\b.ply", L"C:\\photos\\c d.jpg"}));
  EXPECT_EQ(v.navigations.size(), 3u);

  // The browser itself ended: the bridge is no longer ready and says so.
  int gone = 0;
  mainView.onBrowserGone = [&] { ++gone; };
  world.ProcessFailed(0, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_EQ(gone, 1);
  EXPECT_FALSE(mainView.Ready());

  // Let go from the loop, then used again: a new environment and a new view, which opens the
  // start page and then the file asked for meanwhile.
  mainView.Release();
  EXPECT_TRUE(world.views[0].closed);
  mainView.NavigateViewer((root / "splats" / "scene one.ply").wstring(), true, 2);
  ASSERT_TRUE(mainView.Initialize(host.get(), *frame, {290, 0, 800, 600}, (root / "web").wstring(),
                                  [this](bool ok) { ready.push_back(ok); }));
  EXPECT_EQ(world.environmentRequests, 2);
  world.CompleteEnvironment(S_OK);
  EXPECT_EQ(world.environmentsCreated, 2);
  ASSERT_EQ(world.views.size(), 2u);
  world.CompleteController(1, S_OK);
  EXPECT_TRUE(mainView.Ready());
  EXPECT_EQ(ready.back(), true);
  ASSERT_EQ(world.views[1].navigations.size(), 1u);
  EXPECT_TRUE(world.views[1].navigations[0].starts_with(L"https://quorvel.example/gaus3d.html?nreso=1&mode=0"));
  world.NavigationCompleted(1);
  ASSERT_EQ(world.views[1].scripts.size(), 2u);
  EXPECT_NE(world.views[1].scripts[0].find(L"FileFromNative("), std::wstring::npos);
  EXPECT_EQ(world.views[1].scripts[1], web::StereoModeScript(2));
}

// Why the environment did not start, as the user is told.
TEST_F(WebView2HostTest, StartFailuresNameTheMissingRuntimeOrTheCode) {
  struct Case {
    HRESULT result;
    bool atOnce;
    bool runtimeMissing;
    const wchar_t* code;
  };
  for (const Case& c : {Case{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, true, L"0x80070002"},
                        Case{E_ACCESSDENIED, false, false, L"0x80070005"},
                        Case{HRESULT_FROM_WIN32(ERROR_INVALID_STATE), false, false, L"0x8007139F"}}) {
    SCOPED_TRACE(c.code);
    world.refuseEnvironment = c.atOnce ? c.result : S_OK;
    WebViewBridge view;
    view.Initialize(host.get(), *frame, {0, 0, 10, 10}, (root / "web").wstring(), nullptr);
    if (!c.atOnce) world.CompleteEnvironment(c.result);
    const browser::StartFailure failure = host->LastStartFailure();
    EXPECT_EQ(failure.runtimeMissing, c.runtimeMissing);
    EXPECT_EQ(failure.code.rfind(c.code, 0), 0u) << Utf8FromWide(failure.code);
  }
}

TEST_F(WebView2HostTest, MessagesCountOnlyFromTheAppOriginAndCapturesArePng) {
  {
    WebViewBridge view;
    StartMainView(view);
    std::vector<std::pair<double, double>> calibrations;
    int picks = 0;
    view.onCalibration = [&](double w, double h) { calibrations.emplace_back(w, h); };
    view.onPickCalibrationFile = [&] { ++picks; };

    const std::wstring calibration = L"{\"type\":\"calibration\",\"screenW\":1536,\"screenH\":2048}";
    struct MessageCase {
      const wchar_t* source;
      std::wstring json;
      bool delivered;
    };
    const MessageCase messages[] = {
        {L"https://quorvel.example/gauslkg.html?nreso=1", calibration, true},
        {L"https://example.com/", calibration, false},
        {L"https://quorvel.example.evil.example/gauslkg.html", calibration, false},
        {L"file:///C:/Users/page.html", calibration, false},
        {L"", calibration, false},
        {L"https://quorvel.example/gauslkg.html", L"{\"type\":\"pickCalibrationFile\"}", true},
    };
    for (const MessageCase& c : messages) {
      const std::size_t before = calibrations.size() + static_cast<std::size_t>(picks);
      world.Message(0, c.source, c.json);
      EXPECT_EQ(calibrations.size() + static_cast<std::size_t>(picks), before + (c.delivered ? 1 : 0))
          << std::filesystem::path(c.source).string();
    }
    EXPECT_EQ(calibrations, (std::vector<std::pair<double, double>>{{1536, 2048}}));
    EXPECT_EQ(picks, 1);

    // Capture: the bytes the runtime wrote into the stream, exactly; a failed capture writes
    // nothing.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-and-the-rest", 27);
    const std::wstring shown = L"{\"type\":\"sceneShown\"}";  // the page has drawn its file
    view.CaptureImage(root / "shot.png");
    world.Message(0, L"https://quorvel.example/gaus3d.html", shown);
    world.CompleteCapture(0, S_OK, png);
    EXPECT_EQ(ReadBytes(root / "shot.png"), png);
    view.CaptureImage(root / "failed.png");
    world.Message(0, L"https://quorvel.example/gaus3d.html", shown);
    world.CompleteCapture(0, E_FAIL, png);
    Pump();
    EXPECT_FALSE(std::filesystem::exists(root / "failed.png"));
  }
  host.reset();
  EXPECT_EQ(world.live, 0);
}

TEST_F(WebView2HostTest, PlacementReparentingAndASecondViewInTheSharedEnvironment) {
  auto external = host->CreateExternalWindow(*frame);
  ASSERT_NE(external, nullptr);
  {
    WebViewBridge mainView;
    StartMainView(mainView);
    const HWND mainHost = world.views[0].hostWindow;

    mainView.SetBounds({0, 10, 640, 480});
    const RECT placed = ChildRect(mainHost);
    EXPECT_EQ(placed.left, 0);
    EXPECT_EQ(placed.top, 10);
    EXPECT_EQ(placed.right, 640);
    EXPECT_EQ(placed.bottom, 490);
    EXPECT_EQ(world.views[0].bounds.right, 640);
    EXPECT_EQ(world.views[0].bounds.bottom, 480);
    frame->Show();
    mainView.SetVisible(false);
    EXPECT_FALSE(world.views[0].visible);
    EXPECT_FALSE(IsWindowVisible(mainHost));
    mainView.SetVisible(true);
    EXPECT_TRUE(world.views[0].visible);
    EXPECT_TRUE(IsWindowVisible(mainHost));

    // Onto the external display and back.
    const HWND externalWindow = FindWindowW(L"QuorvelExternalDisplay", nullptr);
    ASSERT_NE(externalWindow, nullptr);
    mainView.SetExternalParent(external.get());
    EXPECT_EQ(GetParent(mainHost), externalWindow);
    mainView.SetExternalParent(nullptr);
    EXPECT_EQ(GetParent(mainHost), static_cast<HWND>(frame->NativeViewerArea()));
    EXPECT_EQ(world.views[0].parentMoves, 2);
    // The viewer follows the monitor's scale wherever it is shown.
    EXPECT_TRUE(world.views[0].scaleCalls.empty());

    // lkgView: the same environment, no second environment request, no start page.
    WebViewBridge lkgView;
    std::vector<bool> lkgReady;
    ASSERT_TRUE(lkgView.InitializeWithEnvironment(host.get(), *frame, {290, 0, 800, 600},
                                                  (root / "web").wstring(), mainView.Environment(),
                                                  [&](bool ok) { lkgReady.push_back(ok); }));
    ASSERT_EQ(world.views.size(), 2u);
    world.CompleteController(1, S_OK);
    EXPECT_EQ(lkgReady, std::vector<bool>{true});
    EXPECT_EQ(world.environmentRequests, 1);
    EXPECT_EQ(world.environmentsCreated, 1);
    EXPECT_TRUE(world.views[1].navigations.empty());
    // The Looking Glass view on its monitor: one device pixel per pixel, the monitor's scale
    // no longer followed; back in the main window it follows the scale again.
    lkgView.SetDevicePixelsWhenExternal(true);
    EXPECT_TRUE(world.views[1].scaleCalls.empty());
    lkgView.SetExternalParent(external.get());
    EXPECT_EQ(world.views[1].scaleCalls,
              (std::vector<std::wstring>{L"ShouldDetectMonitorScaleChanges=0",
                                         L"RasterizationScale=" + std::to_wstring(1.0)}));
    world.views[1].scaleCalls.clear();
    lkgView.SetExternalParent(nullptr);
    const UINT dpi = GetDpiForWindow(world.views[1].hostWindow);
    EXPECT_EQ(world.views[1].scaleCalls,
              (std::vector<std::wstring>{L"RasterizationScale=" + std::to_wstring(dpi / 96.0),
                                         L"ShouldDetectMonitorScaleChanges=1"}));
    lkgView.NavigateLkg((root / "splats" / "scene one.ply").wstring(), false, 7, 6, true);
    ASSERT_EQ(world.views[1].navigations.size(), 1u);
    EXPECT_TRUE(world.views[1].navigations[0].starts_with(
        L"https://quorvel.example/gauslkg.html?nreso=1&mode=1&nst=1&tilesX=7&tilesY=6&invViewSwap=1"))
        << std::filesystem::path(world.views[1].navigations[0]).string();
    // Both views answer from the one table of opened files.
    EXPECT_EQ(world.Request(0, L"https://quorvel.example/open/1/scene%20one.ply").status, 200);
  }
  EXPECT_TRUE(world.views[0].closed);
  EXPECT_TRUE(world.views[1].closed);
  external.reset();
  host.reset();
  EXPECT_EQ(world.live, 0);
}

TEST_F(WebView2HostTest, StartFailuresReportOnceAndLeaveNothingBehind) {
  // Refused at once by the entry point.
  world.refuseEnvironment = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  {
    WebViewBridge view;
    EXPECT_FALSE(view.Initialize(host.get(), *frame, {0, 0, 100, 100}, (root / "web").wstring(),
                                 [this](bool ok) { ready.push_back(ok); }));
    EXPECT_EQ(ready, std::vector<bool>{false});
  }
  // Reported failed later (no runtime).
  world.refuseEnvironment = S_OK;
  ready.clear();
  {
    WebViewBridge view;
    EXPECT_TRUE(view.Initialize(host.get(), *frame, {0, 0, 100, 100}, (root / "web").wstring(),
                                [this](bool ok) { ready.push_back(ok); }));
    world.CompleteEnvironment(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ready, std::vector<bool>{false});
    EXPECT_TRUE(world.views.empty());
  }
  // The controller fails: the host window goes again.
  ready.clear();
  {
    WebViewBridge view;
    EXPECT_TRUE(view.Initialize(host.get(), *frame, {0, 0, 100, 100}, (root / "web").wstring(),
                                [this](bool ok) { ready.push_back(ok); }));
    world.CompleteEnvironment(S_OK);
    ASSERT_EQ(world.views.size(), 1u);
    world.CompleteController(0, E_ABORT);
    EXPECT_EQ(ready, std::vector<bool>{false});
    EXPECT_FALSE(view.Ready());
    EXPECT_FALSE(IsWindow(world.views[0].hostWindow));

    // A second view in that environment, refused at once by the environment.
    world.refuseController = E_UNEXPECTED;
    WebViewBridge second;
    std::vector<bool> secondReady;
    EXPECT_FALSE(second.InitializeWithEnvironment(host.get(), *frame, {0, 0, 10, 10},
                                                  (root / "web").wstring(), view.Environment(),
                                                  [&](bool ok) { secondReady.push_back(ok); }));
    EXPECT_EQ(secondReady, std::vector<bool>{false});
  }
  host.reset();
  EXPECT_EQ(world.live, 0);
}

// The help page where no program opens web pages: an owned, decorated window of its own with a
// view in the viewer's environment, scripts off, only that page shown; a second call reuses it,
// a closed one is made again, a view that fails says so later; without a running browser (or
// without the file) there is nothing to show it with.
TEST_F(WebView2HostTest, HelpPageShowsInAWindowOfItsOwn) {
  const std::filesystem::path page = root / "help_en.html";
  WriteBytes(page, "<html><body id=top>help</body></html>");
  int failures = 0;
  const auto failed = [&failures] { ++failures; };
  EXPECT_FALSE(host->ShowDocumentWindow(*frame, page, L"Quorvel Help", failed));
  {
    WebViewBridge mainView;
    StartMainView(mainView);
    EXPECT_FALSE(host->ShowDocumentWindow(*frame, root / "missing.html", L"Quorvel Help", failed));
    ASSERT_TRUE(host->ShowDocumentWindow(*frame, page, L"Quorvel Help", failed));
    ASSERT_EQ(world.views.size(), 2u);
    EXPECT_EQ(world.environmentRequests, 1);
    const HWND window = world.views[1].hostWindow;
    EXPECT_EQ(GetParent(window), nullptr);
    EXPECT_EQ(GetWindow(window, GW_OWNER), static_cast<HWND>(frame->NativeViewerArea()));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_NE(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, 0);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"Quorvel Help");

    world.CompleteController(1, S_OK);
    const auto& v = world.views[1];
    EXPECT_EQ(v.settings.at(L"IsScriptEnabled"), FALSE);
    EXPECT_EQ(v.settings.at(L"AreDevToolsEnabled"), FALSE);
    EXPECT_EQ(v.settings.at(L"AreDefaultContextMenusEnabled"), FALSE);
    EXPECT_TRUE(v.filters.empty());  // nothing of the app origin is served to it
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(v.bounds.right - v.bounds.left, client.right);
    EXPECT_EQ(v.bounds.bottom - v.bounds.top, client.bottom);
    ASSERT_EQ(v.navigations.size(), 1u);
    EXPECT_TRUE(v.navigations[0].starts_with(L"file:///")) << page.string();
    EXPECT_TRUE(v.navigations[0].ends_with(L"/help_en.html")) << page.string();
    EXPECT_FALSE(world.StartNavigation(1, 0));
    // Within the page it moves; anywhere else it does not, nor does it open windows.
    EXPECT_FALSE(world.NavigationStartingCancelled(1, v.navigations[0] + L"#models"));
    EXPECT_TRUE(world.NavigationStartingCancelled(1, L"https://example.com/"));
    EXPECT_TRUE(world.NavigationStartingCancelled(1, L"https://quorvel.example/gaus3d.html"));
    EXPECT_TRUE(world.NewWindowHandled(1, L"https://example.com/"));

    // The same window again, with the page in the other language and its title.
    const std::filesystem::path japanese = root / "help_jp.html";
    WriteBytes(japanese, "<html>help</html>");
    ASSERT_TRUE(host->ShowDocumentWindow(*frame, japanese, L"\u30D8\u30EB\u30D7", failed));
    EXPECT_EQ(world.views.size(), 2u);
    ASSERT_EQ(v.navigations.size(), 2u);
    EXPECT_TRUE(v.navigations[1].ends_with(L"/help_jp.html"));
    GetWindowTextW(window, title, 64);
    EXPECT_STREQ(title, L"\u30D8\u30EB\u30D7");

    // Closed by the user: its view goes with it, and the next call makes a new window.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(v.closed);
    EXPECT_EQ(v.HeldHandlers(), 0);
    ASSERT_TRUE(host->ShowDocumentWindow(*frame, page, L"Quorvel Help", failed));
    ASSERT_EQ(world.views.size(), 3u);
    // Its view cannot be made: the window goes and the failure is told once.
    EXPECT_EQ(failures, 0);
    world.CompleteController(2, E_ABORT);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(IsWindow(world.views[2].hostWindow));
    // Refused at once by the environment.
    world.refuseController = E_UNEXPECTED;
    EXPECT_FALSE(host->ShowDocumentWindow(*frame, page, L"Quorvel Help", failed));
    world.refuseController = S_OK;
    // Open when the host goes: closed with it.
    ASSERT_TRUE(host->ShowDocumentWindow(*frame, page, L"Quorvel Help", failed));
    ASSERT_EQ(world.views.size(), 4u);
    world.CompleteController(3, S_OK);
    EXPECT_EQ(world.views[3].navigations.size(), 1u);
  }
  const HWND last = world.views[3].hostWindow;
  host.reset();
  EXPECT_FALSE(IsWindow(last));
  EXPECT_TRUE(world.views[3].closed);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(world.live, 0);
}

}  // namespace
}  // namespace quorvel
