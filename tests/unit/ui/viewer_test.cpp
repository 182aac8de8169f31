// The viewer inside MainWindow against the in-memory browser host: showing files, stereo modes,
// sliders, swap, saving, the Looking Glass view and its messages, Quilt Settings, the external
// display and the remote pad.
#include <fstream>
#include <iterator>

#include "app/strings.h"
#include "platform/fake/fake_browser.h"
#include "platform/text.h"
#include "ui/external_display.h"
#include "ui_test_support.h"
#include "web/protocol.h"

namespace quorvel::test {
namespace {

using browser::fake::FakeHost;
using browser::fake::FakeView;

class ViewerTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    fake.browserHost = &host;
  }
  // Opens the window with the main view ready and its start page loaded.
  MainWindow& OpenReady() {
    MainWindow& w = Open();
    fake.Pump();
    EXPECT_TRUE(w.Viewer().MainView().ready);
    Main().CompleteNavigation();
    Main().log.clear();
    return w;
  }
  FakeView& Main() { return *host.views.at(0); }
  FakeView& Lkg() { return *host.views.at(1); }
  std::vector<std::wstring> Scripts(FakeView& v) {
    auto s = v.scripts;
    v.scripts.clear();
    return s;
  }

  FakeHost host{[this](std::function<void()> work) { fake.Post(std::move(work)); }};
};

TEST_F(ViewerTest, OpeningASplatShowsItInTheMainViewWithTheStoredMode) {
  MainWindow& w = OpenReady();
  EXPECT_FALSE(Main().visible);  // nothing shown before a file
  w.Settings().stereoMode = 2;
  w.Settings().isSharpMode = false;
  Frame().DropFiles({root / "my scene.ply"});
  EXPECT_TRUE(Main().visible);
  EXPECT_EQ(Main().bounds, (toolkit::Rect{290, 0, 1184 - 290, 661}));
  ASSERT_EQ(Main().navigations.size(), 2u);
  EXPECT_EQ(Main().navigations[1].rfind("app://quorvel/gaus3d.html?nreso=1&mode=1&nst=1&openFile=", 0), 0u);
  Scripts(Main());
  Main().CompleteNavigation();
  EXPECT_EQ(Scripts(Main()), std::vector<std::wstring>{web::StereoModeScript(2)});
  // An image afterwards hides the view again, and the preview is painted.
  w.OpenFile((root / "photo.jpg").wstring());
  EXPECT_FALSE(Main().visible);
}

// A file the page cannot show: the status line says why, in the current language, and the
// file shown before comes back; without one the view stays empty.
TEST_F(ViewerTest, AFileThePageCannotShowIsReportedAndThePreviousOneShownAgain) {
  MainWindow& w = OpenReady();
  auto fail = [&](FakeView& view, const wchar_t* reason) {
    view.Post(std::wstring(L"{\"type\":\"loadFailed\",\"reason\":\"") + reason + L"\"}");
    fake.Pump();
  };
  w.OpenFile((root / "good.ply").wstring());
  Main().CompleteNavigation();
  w.OpenFile((root / "new 100%s.spz").wstring());
  Main().CompleteNavigation();
  const std::size_t navigations = Main().navigations.size();
  fail(Main(), L"unreadable");
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Could not read new 100%s.spz.");
  EXPECT_EQ(w.Viewer().CurrentSplatPath(), (root / "good.ply").wstring());
  EXPECT_EQ(Frame().Text(kDropHint), L"good.ply");
  ASSERT_EQ(Main().navigations.size(), navigations + 1);
  EXPECT_NE(Main().navigations.back().find("good.ply"), std::string::npos);
  Main().CompleteNavigation();

  // Only one step back: the file before has nothing before it to return to.
  SelectLanguage(0x0411);
  fail(Main(), L"noSplats");
  EXPECT_EQ(Frame().Text(kStatusLabel), L"good.ply にはスプラットが含まれていません。");
  EXPECT_EQ(Main().navigations.size(), navigations + 1);
  SelectLanguage(0x0409);

  // The Looking Glass view reports the same way.
  w.Settings().stereoMode = kStereoModeLookingGlass;
  w.OpenFile((root / "scene.sog").wstring());
  fake.Pump();
  Lkg().CompleteNavigation();
  fail(Lkg(), L"unknownFormat");
  EXPECT_EQ(Frame().Text(kStatusLabel), L"scene.sog is not a splat file the viewer can show.");
  EXPECT_EQ(w.Viewer().CurrentSplatPath(), (root / "good.ply").wstring());
}

// A viewer that cannot start leaves the status line saying so; a missing loader library is
// also named in a message box first.
TEST_F(ViewerTest, AViewerThatCannotStartIsReported) {
  struct Case {
    bool FakeHost::*knob;
    bool messageBox;
  } cases[] = {{&FakeHost::missingLoader, true},
               {&FakeHost::refuseEnvironment, false},
               {&FakeHost::failEnvironment, false},
               {&FakeHost::failView, false}};
  for (const Case& c : cases) {
    host.*(c.knob) = true;
    MainWindow& w = Open();
    fake.Pump();
    EXPECT_FALSE(w.Viewer().MainViewReady());
    EXPECT_EQ(Frame().Text(kStatusLabel), GetString(IDS_WEBVIEW2_FAILED));
    // A splat opened afterwards (as "Open with" does) still says why nothing is shown.
    w.OpenFile((root / "scene.ply").wstring());
    EXPECT_EQ(Frame().Text(kStatusLabel), GetString(IDS_WEBVIEW2_FAILED));
    ASSERT_EQ(fake.messages.size(), c.messageBox ? 1u : 0u);
    if (c.messageBox) {
      EXPECT_EQ(fake.messages[0].text, GetString(IDS_LOADER_FAILED));
      EXPECT_EQ(fake.messages[0].caption, L"Quorvel");
      EXPECT_EQ(fake.messages[0].icon, toolkit::MessageIcon::Error);
    }
    window.reset();
    fake.messages.clear();
    host.*(c.knob) = false;
  }
}

TEST_F(ViewerTest, AStartFileIsShownOnceTheViewIsReadyAndAnImageAtOnce) {
  MainWindow& w = Open();
  w.OpenStartFile((root / "scene.ply").wstring());
  EXPECT_FALSE(w.Viewer().IsActive());  // the view is still starting
  fake.Pump();
  ASSERT_TRUE(w.Viewer().MainViewReady());
  EXPECT_TRUE(w.Viewer().IsActive());
  EXPECT_EQ(w.Viewer().CurrentSplatPath(), (root / "scene.ply").wstring());
  // The file travels in the viewer page's address, not by script into the start page.
  ASSERT_FALSE(Main().navigations.empty());
  EXPECT_NE(Main().navigations.back().find("openFile="), std::string::npos);

  MainWindow& again = Open();
  again.OpenStartFile((root / "photo.jpg").wstring());
  EXPECT_EQ(again.InputImagePath(), (root / "photo.jpg").wstring());

  // A start file that is not there: named in the status line, and it stays so once the view
  // is ready; nothing is selected or shown.
  MainWindow& missing = Open();
  const std::wstring gone = (root / "gone.ply").wstring();
  missing.ReportMissingStartFile(gone);
  fake.Pump();
  EXPECT_EQ(Frame().Text(kStatusLabel), L"File not found: " + gone);
  EXPECT_FALSE(missing.Viewer().IsActive());
  EXPECT_EQ(missing.InputImagePath(), L"");
}

TEST_F(ViewerTest, EveryClickOfAModeRadioOrItemReloadsTheViewer) {
  MainWindow& w = OpenReady();
  w.Settings().isSharpMode = true;
  w.OpenFile((root / "scene.ply").wstring());
  const std::size_t loads = Main().navigations.size();
  // The radio and the menu item that are already checked reload all the same.
  Frame().Click(kSharpRadio);
  w.OnCommand(kCmdSharpMode, toolkit::Notify::Clicked);
  EXPECT_EQ(Main().navigations.size(), loads + 2);
  EXPECT_NE(Main().navigations.back().find("mode=0"), std::string::npos);
  Frame().Click(kGeneralRadio);
  EXPECT_EQ(Main().navigations.size(), loads + 3);
  EXPECT_NE(Main().navigations.back().find("mode=1"), std::string::npos);
}

TEST_F(ViewerTest, StereoModeChangesReloadOnlyWhenLookingGlassIsEnteredOrLeft) {
  MainWindow& w = OpenReady();
  w.Settings().stereoMode = 2;
  w.OpenFile((root / "a.ply").wstring());
  Main().CompleteNavigation();
  Frame().Slide(kFocusSlider, 40);
  Scripts(Main());

  Frame().Choose(kStereoCombo, 5);
  EXPECT_EQ(Scripts(Main()), std::vector<std::wstring>{web::StereoModeScript(5)});
  EXPECT_EQ(w.Settings().focus, 40);

  w.OnCommand(kCmdStereoFirst + kStereoModeLookingGlass, toolkit::Notify::Clicked);
  EXPECT_EQ(Frame().Text(kFocusLabel), L"Focus: 0");
  EXPECT_EQ(Frame().Position(kDepthSlider), 30);
  EXPECT_FALSE(Main().visible);
  ASSERT_EQ(host.views.size(), 1u);  // the Looking Glass view is still starting
  fake.Pump();
  ASSERT_EQ(host.views.size(), 2u);
  EXPECT_TRUE(Lkg().visible);
  ASSERT_EQ(Lkg().navigations.size(), 1u);
  EXPECT_EQ(Lkg().navigations[0].rfind("app://quorvel/gauslkg.html?nreso=1&mode=0&nst=1&tilesX=7&tilesY=6&openFile=", 0), 0u);

  Frame().Slide(kDepthSlider, 50);  // the active view is the Looking Glass one now
  EXPECT_EQ(Scripts(Lkg()), std::vector<std::wstring>{web::FocusDepthScript(0, 50)});

  w.OnCommand(kCmdStereoFirst + 1, toolkit::Notify::Clicked);
  EXPECT_FALSE(Lkg().visible);
  EXPECT_TRUE(Main().visible);
  EXPECT_EQ(Main().navigations.size(), 3u);
  EXPECT_EQ(Frame().Text(kDepthLabel), L"Depth: 30");
  AppSettings stored;
  stored.Load();
  EXPECT_EQ(stored.stereoMode, 1);
}

// Quick choices through the list, the menu and the page's own keys, with the Looking Glass
// entered and left on the way: the page ends in the mode the list shows.
TEST_F(ViewerTest, ThePageEndsInTheModeTheControlsShow) {
  MainWindow& w = OpenReady();
  w.OpenFile((root / "a.ply").wstring());
  Main().CompleteNavigation();
  Frame().Choose(kStereoCombo, 2);
  w.OnCommand(kCmdStereoFirst + kStereoModeLookingGlass, toolkit::Notify::Clicked);
  fake.Pump();
  Frame().Choose(kStereoCombo, 5);  // leaves the Looking Glass: the viewer page reloads
  w.OnCommand(kCmdStereoFirst + 3, toolkit::Notify::Clicked);  // before the page is there
  Scripts(Main());
  Main().CompleteNavigation();
  EXPECT_EQ(Scripts(Main()), std::vector<std::wstring>{web::StereoModeScript(3)});
  EXPECT_EQ(Frame().Selection(kStereoCombo), 3);

  // The page's A key stepped its mode down: list, menu and settings follow, no script back.
  Main().Post(L"{\"type\":\"stereoMode\",\"mode\":2}");
  fake.Pump();
  EXPECT_EQ(Frame().Selection(kStereoCombo), 2);
  EXPECT_EQ(w.Settings().stereoMode, 2);
  EXPECT_TRUE(Frame().MenuChecked(kCmdStereoFirst + 2));
  EXPECT_TRUE(Scripts(Main()).empty());
  AppSettings stored;
  stored.Load();
  EXPECT_EQ(stored.stereoMode, 2);
}

TEST_F(ViewerTest, LeavingLookingGlassBeforeItsViewIsReadyNeverShowsIt) {
  MainWindow& w = OpenReady();
  w.OpenFile((root / "a.ply").wstring());
  w.Viewer().SetStereoMode(kStereoModeLookingGlass);
  w.Viewer().SetStereoMode(0);
  fake.Pump();
  ASSERT_EQ(host.views.size(), 2u);
  EXPECT_FALSE(Lkg().visible);
  EXPECT_TRUE(Lkg().navigations.empty());
  EXPECT_TRUE(Main().visible);
}

TEST_F(ViewerTest, SlidersSwapAndReset) {
  MainWindow& w = OpenReady();
  w.OpenFile((root / "a.ply").wstring());
  Scripts(Main());
  Frame().Slide(kFocusSlider, -100);
  EXPECT_EQ(Frame().Text(kFocusLabel), L"Focus: -100");
  EXPECT_EQ(Scripts(Main()), std::vector<std::wstring>{web::FocusDepthScript(-100, 30)});

  Frame().PressKey(toolkit::kKeyX);
  EXPECT_EQ(Frame().Text(kSwapButton), std::wstring(GetString(IDS_SWAP)) + L" ✓");
  Frame().PressKey(toolkit::kKeyX);
  EXPECT_EQ(Frame().Text(kSwapButton), std::wstring(GetString(IDS_SWAP)));
  EXPECT_FALSE(w.Settings().isSwapped);
  EXPECT_EQ(Scripts(Main()), (std::vector<std::wstring>{web::SwapScript(true), web::SwapScript(false)}));

  // Reset, its menu item and Home: focus and depth, and the camera's start framing.
  for (const auto& reset : std::vector<std::function<void()>>{
           [&] { Frame().Click(kResetButton); },
           [&] { w.OnCommand(kCmdReset, toolkit::Notify::Clicked); },
           [&] { Frame().PressKey(toolkit::kKeyHome); }}) {
    Frame().Slide(kFocusSlider, 20);
    Scripts(Main());
    reset();
    EXPECT_EQ(Frame().Position(kFocusSlider), 0);
    EXPECT_EQ(Scripts(Main()),
              (std::vector<std::wstring>{web::FocusDepthScript(0, 30), web::ResetViewScript()}));
  }

  w.Viewer().SetStereoMode(kStereoModeLookingGlass);
  fake.Pump();
  Frame().PressKey(toolkit::kKeyX);
  EXPECT_TRUE(w.Viewer().LkgInvView());
  EXPECT_FALSE(w.Settings().isSwapped);
  EXPECT_EQ(Scripts(Lkg()), std::vector<std::wstring>{web::ToggleInvViewScript()});
  EXPECT_EQ(Frame().Text(kSwapButton), std::wstring(GetString(IDS_SWAP)) + L" ✓");
  Frame().PressKey(toolkit::kKeyHome);
  EXPECT_EQ(Scripts(Lkg()),
            (std::vector<std::wstring>{web::FocusDepthScript(0, 30), web::ResetViewScript()}));
  // The inversion travels with every later load of the Looking Glass page.
  w.Viewer().SetSharpMode(false);
  EXPECT_NE(Lkg().navigations.back().find("&invViewSwap=1"), std::string::npos);
}

TEST_F(ViewerTest, SaveImageWritesPngDataWhateverTheName) {
  MainWindow& w = OpenReady();
  Frame().PressKey(toolkit::kKeyS);  // only a preview: no dialog
  EXPECT_TRUE(fake.fileDialogs.empty());
  w.OpenFile((root / "a.ply").wstring());
  const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 13, 10};
  Main().captureResult = png;
  fake.fileAnswers.push_back(root / "view.jpg");
  Frame().PressKey(toolkit::kKeyS);
  Main().Post(L"{\"type\":\"sceneShown\"}");  // the page has drawn its file
  fake.Pump();
  ASSERT_EQ(fake.fileDialogs.size(), 1u);
  // Named after the scene, in the output folder, titled.
  EXPECT_EQ(fake.fileDialogs[0].options.initialName, L"a.png");
  EXPECT_EQ(fake.fileDialogs[0].options.initialFolder, fs::path(w.Settings().outputDir));
  EXPECT_FALSE(w.Settings().outputDir.empty());
  EXPECT_EQ(fake.fileDialogs[0].options.title, L"Save Image");
  std::ifstream in(root / "view.jpg", std::ios::binary);
  EXPECT_EQ(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}), png);

  w.Settings().outputDir = (root / "out").wstring();
  Frame().PressKey(toolkit::kKeyS);  // cancelled
  ASSERT_EQ(fake.fileDialogs.size(), 2u);
  EXPECT_EQ(fake.fileDialogs[1].options.initialFolder, root / "out");
  EXPECT_EQ(fake.fileDialogs[1].options.initialName, L"a.png");
}

// A capture that fails or cannot be written says so in the status line; an older file at the
// chosen name stays as it was.
TEST_F(ViewerTest, SaveImageFailureShowsInTheStatusLine) {
  MainWindow& w = OpenReady();
  w.OpenFile((root / "a.ply").wstring());
  { std::ofstream(root / "old.png", std::ios::binary) << "older"; }
  const struct Case {
    const char* name;
    fs::path target;
    std::vector<unsigned char> capture;
  } cases[] = {
      {"folder missing", root / "missing" / "view.png", {0x89, 'P', 'N', 'G'}},
      {"capture failed", root / "old.png", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame().SetText(kStatusLabel, L"");
    Main().captureResult = c.capture;
    fake.fileAnswers.push_back(c.target);
    Frame().PressKey(toolkit::kKeyS);
    Main().Post(L"{\"type\":\"sceneShown\"}");  // the page has drawn its file
    fake.Pump();
    EXPECT_EQ(Frame().Text(kStatusLabel),
              FillText(GetString(IDS_IMAGE_SAVE_FAILED_FMT), {c.target.wstring()}));
  }
  EXPECT_FALSE(fs::exists(root / "missing"));
  std::ifstream in(root / "old.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older");
}

TEST_F(ViewerTest, LookingGlassMessagesAndMenuCommands) {
  MainWindow& w = OpenReady();
  w.Settings().stereoMode = kStereoModeLookingGlass;
  w.OpenFile((root / "a.ply").wstring());
  fake.Pump();
  ASSERT_TRUE(w.Viewer().LkgView().ready);

  Lkg().Post(L"{\"type\":\"calibration\",\"screenW\":1536.9,\"screenH\":2048}");
  EXPECT_EQ(w.Viewer().LkgScreenSize().width, 1536);
  EXPECT_EQ(w.Viewer().LkgScreenSize().height, 2048);

  // Calibration question: No, then Yes with a file (byte-order mark, apostrophe, line break).
  Touch(root / "cal.json", "\xEF\xBB\xBF{'a':1}\r\n");
  fake.messageAnswers = {toolkit::MessageAnswer::No, toolkit::MessageAnswer::Yes};
  fake.fileAnswers.push_back(root / "cal.json");
  Lkg().Post(L"{\"type\":\"pickCalibrationFile\"}");
  Lkg().Post(L"{\"type\":\"pickCalibrationFile\"}");
  fake.Pump();
  ASSERT_EQ(fake.messages.size(), 2u);
  EXPECT_EQ(fake.messages[0].text, GetString(IDS_LKG_CALIB_PROMPT));
  EXPECT_EQ(Lkg().scripts.at(0), web::CalibrationFileScript(L""));
  EXPECT_EQ(Lkg().scripts.at(1), web::CalibrationFileScript(L"\uFEFF{'a':1}\r\n"));

  // A Quilt Settings change reloads the page, which asks again: answered as last time.
  fake.modalScripts[5003] = [](toolkit::fake::FakeDialog& d) { d.Click(1); };
  w.Viewer().ShowQuiltSettings();
  fake.Pump();
  Lkg().Post(L"{\"type\":\"pickCalibrationFile\"}");
  fake.Pump();
  EXPECT_EQ(fake.messages.size(), 2u);
  EXPECT_EQ(Lkg().scripts.back(), web::CalibrationFileScript(L"\uFEFF{'a':1}\r\n"));
  Lkg().Post(L"{\"type\":\"pickCalibrationFile\"}");  // a request of its own asks
  fake.Pump();
  EXPECT_EQ(fake.messages.size(), 3u);

  // Save the quilt: the page answers with a JPEG data URL, then with null.
  fake.fileAnswers.push_back(root / "quilt.jpg");
  w.OnCommand(kCmdLkgSaveQuilt, toolkit::Notify::Clicked);
  // Proposed like Save Image, as a JPEG file: named after the scene, in the output folder.
  const toolkit::FileDialogOptions& asked = fake.fileDialogs.back().options;
  EXPECT_EQ(asked.title, GetString(IDS_QUILT_SAVE_TITLE));
  EXPECT_EQ(asked.initialName, L"a.jpg");
  EXPECT_EQ(asked.initialFolder, fs::path(w.Settings().outputDir));
  EXPECT_EQ(asked.defaultExtension, L"jpg");
  EXPECT_TRUE(asked.overwritePrompt);
  EXPECT_EQ(Lkg().scripts.back(), web::QuiltImageScript());
  Lkg().Post(L"{\"type\":\"quiltCapture\",\"dataUrl\":\"data:image/jpeg;base64,/9j/4AA=\"}");
  fake.Pump();
  std::ifstream in(root / "quilt.jpg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\xFF\xD8\xFF\xE0\x00", 5));
  EXPECT_EQ(fake.messages.back().text, GetString(IDS_QUILT_SAVED));
  for (const wchar_t* bad : {L"{\"type\":\"quiltCapture\",\"dataUrl\":null}",
                             L"{\"type\":\"quiltCapture\",\"dataUrl\":\"data:image/jpeg;base64,@@\"}"}) {
    fake.fileAnswers.push_back(root / "missing" / "q.jpg");
    w.OnCommand(kCmdLkgSaveQuilt, toolkit::Notify::Clicked);
    Lkg().Post(bad);
    fake.Pump();
    EXPECT_EQ(fake.messages.back().text, GetString(IDS_QUILT_SAVE_FAILED));
    EXPECT_EQ(fake.messages.back().icon, toolkit::MessageIcon::Error);
  }

  w.OnCommand(kCmdLkgClearCalibration, toolkit::Notify::Clicked);
  EXPECT_EQ(Lkg().scripts.back(), web::ClearCalibrationScript());
  EXPECT_EQ(fake.messages.back().text, GetString(IDS_LKG_CALIB_CLEARED));
}

TEST_F(ViewerTest, QuiltSettingsAcceptOnlyThreeToTen) {
  MainWindow& w = OpenReady();
  w.Settings().stereoMode = kStereoModeLookingGlass;
  w.OpenFile((root / "a.ply").wstring());
  fake.Pump();
  const std::size_t loads = Lkg().navigations.size();
  int warnings = 0;
  fake.modalScripts[5003] = [&](toolkit::fake::FakeDialog& d) {
    EXPECT_EQ(d.Text(1131), L"7");
    for (const auto& [x, y] : {std::pair{L"2", L"6"}, {L"11", L"6"}, {L"", L"6"}, {L"5", L"x"}}) {
      d.SetText(1131, x);
      d.SetText(1134, y);
      d.Click(1);
      EXPECT_FALSE(d.ended) << Utf8FromWide(x);
    }
    warnings = static_cast<int>(fake.messages.size());
    d.SetText(1131, L"10");
    d.SetText(1134, L"3");
    d.Click(1);
  };
  w.OnCommand(kCmdLkgQuiltSettings, toolkit::Notify::Clicked);
  EXPECT_EQ(warnings, 4);
  EXPECT_EQ(fake.messages.back().text, GetString(IDS_QUILT_RANGE_ERROR));
  EXPECT_EQ(w.Settings().lkgTilesX, 10);
  EXPECT_EQ(w.Settings().lkgTilesY, 3);
  ASSERT_EQ(Lkg().navigations.size(), loads + 1);
  EXPECT_NE(Lkg().navigations.back().find("&tilesX=10&tilesY=3"), std::string::npos);

  fake.modalScripts[5003] = [](toolkit::fake::FakeDialog& d) {
    d.Click(1136);
    EXPECT_EQ(d.Text(1131), L"7");
    EXPECT_EQ(d.Text(1134), L"6");
    d.Click(2);
  };
  w.OnCommand(kCmdLkgQuiltSettings, toolkit::Notify::Clicked);
  EXPECT_EQ(w.Settings().lkgTilesX, 10);
  AppSettings stored;
  stored.Load();
  EXPECT_EQ(stored.lkgTilesY, 3);
}

TEST(ExternalMonitor, PickedByNearestModeToThePreferredSize) {
  const std::vector<browser::Monitor> monitors = {
      {{0, 0, 1920, 1080}, {1920, 1080}},
      {{1920, 0, 3840, 2160}, {3840, 2160}},
      {{5760, 0, 1536, 2048}, {1536, 2048}},
      {{7296, 0, 10, 10}, {0, 0}},
  };
  const struct {
    int current;
    toolkit::Size preferred;
    int want;
  } cases[] = {
      {0, {1536, 2048}, 2}, {0, {0, 0}, 1}, {0, {4000, 2000}, 1}, {2, {1536, 2048}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PickExternalMonitor(monitors, c.current, c.preferred), c.want);
  EXPECT_EQ(PickExternalMonitor({monitors[0]}, 0, {}), -1);
  EXPECT_EQ(PickExternalMonitor({monitors[0], monitors[3]}, 0, {5, 5}), 1);
}

TEST_F(ViewerTest, ExternalMonitorTakesTheViewAndThePadDrivesIt) {
  host.monitors = {{{0, 0, 1280, 800}, {1280, 800}}, {{1280, 0, 1024, 768}, {1024, 768}}};
  MainWindow& w = OpenReady();
  Frame().monitors = 2;
  w.OpenFile((root / "a.ply").wstring());
  ASSERT_TRUE(Frame().IsVisible(kDisplayExternalRadio));
  Frame().Click(kDisplayExternalRadio);
  ASSERT_EQ(host.externalWindows.size(), 1u);
  EXPECT_TRUE(host.externalWindows[0]->shown);
  EXPECT_EQ(host.externalWindows[0]->bounds, (toolkit::Rect{1280, 0, 1024, 768}));
  EXPECT_EQ(Main().parent, host.externalWindows[0]);
  EXPECT_EQ(Main().bounds, (toolkit::Rect{0, 0, 1024, 768}));
  ASSERT_NE(host.pad, nullptr);
  EXPECT_TRUE(host.pad->visible);
  EXPECT_EQ(host.pad->bounds, (toolkit::Rect{290, 0, 1184 - 290, 661}));
  EXPECT_EQ(host.pad->hint, GetString(IDS_REMOTE_HINT));

  Scripts(Main());
  using B = browser::PadEvents::Button;
  host.pad->events.OnPadButtonDown(B::Left, 10, 20);
  host.pad->events.OnPadDrag(B::Left, 12, 22);
  host.pad->events.OnPadButtonUp();
  host.pad->events.OnPadButtonDown(B::Right, 5, 6);
  host.pad->events.OnPadWheel(120);
  EXPECT_EQ(Scripts(Main()),
            (std::vector<std::wstring>{web::RotateDragScript(10, 20, true), web::RotateDragScript(12, 22, false),
                                       web::PanEndScript(), web::PanDragScript(5, 6, true),
                                       web::WheelZoomScript(-120)}));

  // Hiding the side panel moves the pad over the whole client area.
  Frame().PressKey(toolkit::kKeyC);
  EXPECT_EQ(host.pad->bounds, (toolkit::Rect{0, 0, 1184, 661}));
  Frame().PressKey(toolkit::kKeyC);

  // The second monitor goes away: the view comes back and the choice is cleared and saved.
  host.monitors.resize(1);
  Frame().monitors = 1;
  w.Viewer().UpdateDisplayTarget();
  EXPECT_EQ(Main().parent, nullptr);
  EXPECT_EQ(Main().bounds, (toolkit::Rect{290, 0, 1184 - 290, 661}));
  EXPECT_FALSE(host.externalWindows[0]->shown);
  EXPECT_FALSE(host.pad->visible);
  EXPECT_FALSE(Frame().IsVisible(kDisplayExternalRadio));
  AppSettings stored;
  stored.Load();
  EXPECT_FALSE(stored.useExternalMonitor);
}

// The browser behind both views ended: it is reported, both views are let go, and the next
// file shown starts a new environment, the main view first and the Looking Glass view in it.
TEST_F(ViewerTest, AnEndedBrowserIsReportedAndStartedAgainWhenAFileIsShown) {
  MainWindow& w = OpenReady();
  w.OpenFile((root / "a.ply").wstring());
  Main().CompleteNavigation();
  w.Viewer().SetStereoMode(kStereoModeLookingGlass);
  fake.Pump();
  ASSERT_EQ(host.views.size(), 2u);
  ASSERT_EQ(host.environments.size(), 1u);
  Main().events.OnBrowserGone();
  Lkg().events.OnBrowserGone();
  fake.Pump();
  EXPECT_EQ(Frame().Text(kStatusLabel), GetString(IDS_VIEWER_BROWSER_GONE));
  EXPECT_TRUE(host.views.empty()) << "the dead views are kept";
  EXPECT_FALSE(w.Viewer().MainView().ready);

  w.OpenFile((root / "b.ply").wstring());
  EXPECT_EQ(host.environments.size(), 2u);
  fake.Pump();
  ASSERT_EQ(host.views.size(), 2u);
  EXPECT_TRUE(w.Viewer().MainView().ready);
  EXPECT_TRUE(w.Viewer().LkgView().ready);
  EXPECT_FALSE(Main().visible);
  EXPECT_TRUE(Lkg().visible);
  ASSERT_EQ(Lkg().navigations.size(), 1u);
  EXPECT_NE(Lkg().navigations[0].find("gauslkg.html"), std::string::npos);
  EXPECT_NE(Lkg().navigations[0].find("b.ply"), std::string::npos) << Lkg().navigations[0];

  // Once more, out of the Looking Glass: the main view shows the file in the new environment.
  Main().events.OnBrowserGone();
  fake.Pump();
  w.Viewer().SetStereoMode(2);
  fake.Pump();
  EXPECT_EQ(host.environments.size(), 3u);
  ASSERT_GE(host.views.size(), 1u);
  EXPECT_TRUE(Main().visible);
  ASSERT_EQ(Main().navigations.size(), 1u);
  EXPECT_NE(Main().navigations[0].find("gaus3d.html"), std::string::npos);
  Main().CompleteNavigation();
  ASSERT_GE(Main().scripts.size(), 2u);
  EXPECT_NE(Main().scripts[0].find(L"FileFromNative("), std::wstring::npos);
  EXPECT_NE(Main().scripts[0].find(L"b.ply"), std::wstring::npos);
  EXPECT_EQ(Main().scripts[1], web::StereoModeScript(2));
}

TEST_F(ViewerTest, AViewLeftInTheExternalWindowComesBackWhenItIsShownAgain) {
  host.monitors = {{{0, 0, 1280, 800}, {1280, 800}}, {{1280, 0, 1024, 768}, {1024, 768}}};
  MainWindow& w = OpenReady();
  Frame().monitors = 2;
  w.OpenFile((root / "a.ply").wstring());
  Frame().Click(kDisplayExternalRadio);
  w.Viewer().SetStereoMode(kStereoModeLookingGlass);  // the Looking Glass view takes the external window
  fake.Pump();
  ASSERT_EQ(Lkg().parent, host.externalWindows.at(0));
  EXPECT_EQ(Main().parent, host.externalWindows.at(0));  // hidden there
  // On its own monitor the Looking Glass view is drawn at one device pixel per pixel; the
  // viewer is not.
  EXPECT_TRUE(Lkg().devicePixels);
  EXPECT_FALSE(Main().devicePixels);
  host.monitors.resize(1);
  Frame().monitors = 1;
  w.Viewer().UpdateDisplayTarget();
  EXPECT_EQ(Lkg().parent, nullptr);
  EXPECT_FALSE(Lkg().devicePixels);
  w.Viewer().SetStereoMode(0);
  EXPECT_EQ(Main().parent, nullptr);
  EXPECT_TRUE(Main().visible);
  EXPECT_EQ(Main().bounds, (toolkit::Rect{290, 0, 1184 - 290, 661}));
}

}  // namespace
}  // namespace quorvel::test
