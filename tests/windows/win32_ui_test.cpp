// The Win32 backend of the user-interface layer, read back through the Win32 API: posted work,
// dialogs built from their templates in dialog units, control notifications, the side panel's
// scroll bar, menu states and full screen.
#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#undef CreateDialog
#undef LoadImage

#include "platform/win32/win32_ui.h"

namespace quorvel::toolkit {
namespace {

// Both callbacks append to their list in arrival order, so a test can check how many reports came
// and in what order. Each test gets a new fixture and so starts with empty lists.
struct Recorder : WindowHandler {
  std::vector<std::pair<int, Notify>> commands;
  std::vector<std::pair<int, int>> slides;
  void OnCommand(int id, Notify code) override { commands.emplace_back(id, code); }
  void OnSliderMoved(int id, int position) override { slides.emplace_back(id, position); }
};

// Only these five fields are set; the rest of the spec keeps its own defaults. With the default
// arguments a control is visible and starts no group.
ControlSpec MakeControl(int id, ControlKind kind, std::wstring text = {}, bool visible = true,
                 bool groupStart = false) {
  ControlSpec def;
  def.id = id;
  def.kind = kind;
  def.text = std::move(text);
  def.visible = visible;
  def.groupStart = groupStart;
  return def;
}

// A 16 x 16 RGB TIFF of four 8 x 8 quadrants (red, green / blue, white) with the given EXIF
// orientation tag.
std::vector<unsigned char> QuadTiff(std::uint16_t orientation) {
  // Little-endian header: the byte-order mark "II", the number 42 and the offset 8 of the first
  // directory, which follows these eight bytes directly.
  std::vector<unsigned char> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Writes the low byte first, as "II" promises, and drops everything above 16 bits. A 32-bit
  // field therefore takes two calls, low half first: 768 (0x300) goes out as 00 03 00 00.
  auto put16 = [&](std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
  };
  // One directory record, 12 bytes on disk: tag, type, count and value. Type 3 is a 16-bit and
  // type 4 a 32-bit number; in little-endian order a 16-bit value can be written as a 32-bit one,
  // since its bytes come first either way.
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // TIFF wants the tags in ascending order. Tag 273 is where the pixels start: 8 header bytes, 2
  // for the record count, 12 * 10 for the records and 4 for the next-directory offset, so 134. A
  // record added or removed changes the 10 both here and in the count written below.
  const Entry entries[] = {
      {256, 3, 1, 16}, {257, 3, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 2},
      {273, 4, 1, 8 + 2 + 12 * 10 + 4}, {274, 3, 1, orientation}, {277, 3, 1, 3},
      {278, 3, 1, 16}, {279, 4, 1, 16 * 16 * 3}};
  put16(10);
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put16(e.count);
    put16(e.count >> 16);
    put16(e.value);
    put16(e.value >> 16);
  }
  // The offset of the next directory, zero because there is none. These are the last 4 bytes
  // before the pixels at 134.
  put16(0);
  put16(0);
  const unsigned char quadrants[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Row of quadrants times two plus column: x = 9, y = 3 gives 0 * 2 + 1, green; x = 3, y = 12
      // gives 1 * 2 + 0, blue.
      const unsigned char* rgb = quadrants[(y / 8) * 2 + x / 8];
      out.insert(out.end(), rgb, rgb + 3);
    }
  }
  return out;
}

// Borrows the picture and draws nothing while the pointer is null. The 16 x 16 test picture is
// enlarged five times, so each quadrant covers 40 x 40 pixels of the window.
struct PreviewPainter : WindowHandler {
  const Image* image = nullptr;
  void OnPaint(Painter& painter) override {
    if (image) painter.DrawImage(*image, {0, 0, 80, 80});
  }
};

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// The handler is declared before the Ui and so is destroyed after it. Frames and dialogs are
// locals of the test bodies and go before both, so the handler they were given outlives them.
class Win32UiTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests use ui without checking
  // it again.
  void SetUp() override {
    StartError error;
    ui = CreateWin32Ui(&error);
    ASSERT_NE(ui, nullptr) << error.detail;
  }
  // ASSERT_NE cannot be used in a function that returns a value, so a missing frame is only
  // recorded here and each caller asserts again before using it.
  std::unique_ptr<MainFrame> Frame() {
    auto frame = ui->CreateMainFrame(L"Quorvel", {1200, 700}, handler);
    EXPECT_NE(frame, nullptr);
    return frame;
  }
  // The viewer area's native handle is the main window itself: the tests below read its menu bar,
  // caption style and placement through it.
  static HWND Hwnd(MainFrame& frame) { return static_cast<HWND>(frame.NativeViewerArea()); }

  Recorder handler;
  std::unique_ptr<Ui> ui;
};

TEST_F(Win32UiTest, PostedWorkRunsInOrderOnTheUiThreadAndNothingAfterQuit) {
  const DWORD uiThread = GetCurrentThreadId();
  std::vector<int> order;
  std::vector<DWORD> threads;
  // The worker is joined before Run starts, so all three items are already waiting when the loop
  // begins. Only the posted work touches the two vectors, and it runs on one thread, so they need
  // no lock.
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      // The counter is captured by value because the item runs after the loop has moved on; the
      // rest is captured by reference and outlives Run.
      ui->Post([&, i] {
        order.push_back(i);
        threads.push_back(GetCurrentThreadId());
        if (i == 2) {
          ui->Quit(7);
          ui->Post([&] { order.push_back(99); });  // dropped unrun
        }
      });
    }
  });
  worker.join();
  EXPECT_EQ(ui->Run(), 7);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (DWORD t : threads) EXPECT_EQ(t, uiThread);
}

TEST_F(Win32UiTest, DialogControlsComeFromTheTemplateInDialogUnits) {
  DialogTemplate t;
  t.id = 5001;
  t.title = L"Batch Conversion";
  t.units = {300, 120};
  t.controls = {
      {MakeControl(1111, ControlKind::Label, L"Input Folder:"), {7, 9, 60, 8}},
      {MakeControl(1101, ControlKind::Edit), {70, 7, 185, 14}},
      {MakeControl(1120, ControlKind::DigitsEdit, L"42"), {70, 25, 40, 14}},
      {MakeControl(1108, ControlKind::DefaultButton, L"Start"), {180, 100, 60, 14}},
      {MakeControl(1121, ControlKind::Radio, L"A", true, true), {7, 45, 50, 10}},
      {MakeControl(1122, ControlKind::Radio, L"B"), {60, 45, 50, 10}},
      {MakeControl(1105, ControlKind::ProgressBar), {7, 60, 286, 12}},
      {MakeControl(1123, ControlKind::Slider), {7, 75, 100, 12}},
      {MakeControl(1124, ControlKind::DropDownList, L"", false), {120, 75, 80, 60}},
  };
  auto dialog = ui->CreateDialog(t, nullptr, handler);
  ASSERT_NE(dialog, nullptr);
  // The dialog window exists as soon as CreateDialog returns, before RunModal. It is found by the
  // system's dialog class and its title, so no other open dialog may carry the same title.
  HWND hwnd = FindWindowW(L"#32770", L"Batch Conversion");
  ASSERT_NE(hwnd, nullptr);
  // The style holds bits that must be present; with 0 only the class is checked.
  struct Expect {
    int id;
    const wchar_t* cls;
    LONG style;
  };
  for (const Expect& e : {Expect{1111, L"Static", 0}, Expect{1101, L"Edit", 0},
                          Expect{1120, L"Edit", ES_NUMBER}, Expect{1108, L"Button", BS_DEFPUSHBUTTON},
                          Expect{1121, L"Button", BS_AUTORADIOBUTTON | WS_GROUP},
                          Expect{1105, L"msctls_progress32", 0},
                          Expect{1123, L"msctls_trackbar32", 0}, Expect{1124, L"ComboBox", CBS_DROPDOWNLIST}}) {
    SCOPED_TRACE(e.id);
    HWND control = GetDlgItem(hwnd, e.id);
    ASSERT_NE(control, nullptr);
    // Window class names are case-insensitive, so the spelling a control library registered must
    // not matter.
    EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), e.cls), 0) << ClassOf(control).c_str();
    EXPECT_EQ(GetWindowLongW(control, GWL_STYLE) & e.style, e.style);
  }
  // Without WS_GROUP the second radio button stays in the group that 1121 opens, which is what
  // makes the two exclude each other.
  EXPECT_EQ(GetWindowLongW(GetDlgItem(hwnd, 1122), GWL_STYLE) & WS_GROUP, 0);
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(hwnd, 1124)));
  EXPECT_FALSE(dialog->IsVisible(1124));
  // The dialog's own conversion of the template's units is where the control sits.
  HWND edit = GetDlgItem(hwnd, 1101);
  // Position and size are converted separately, each in the left and top fields, because rounding
  // a far edge can give another size. With a horizontal base unit of 7 pixels, 70 becomes 123 and
  // 185 becomes 324, but the right edge 255 becomes 446, leaving a width of 323.
  RECT origin{70, 7, 0, 0};
  RECT size{185, 14, 0, 0};
  MapDialogRect(hwnd, &origin);
  MapDialogRect(hwnd, &size);
  RECT placed{};
  GetWindowRect(edit, &placed);
  // GetWindowRect answers in screen coordinates; the rectangle is passed as two points to bring
  // both corners into the dialog's client area.
  MapWindowPoints(HWND_DESKTOP, hwnd, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, origin.left);
  EXPECT_EQ(placed.top, origin.top);
  EXPECT_EQ(placed.right - placed.left, size.left);
  EXPECT_EQ(placed.bottom - placed.top, size.top);
  EXPECT_EQ(dialog->Text(1120), L"42");

  // A click reaches the handler with its id; EndModal ends RunModal with its result, and the
  // controls keep their values afterwards.
  dialog->SetText(1101, L"C:\\Fotos\\\u65e5\u672c");
  // Posted before RunModal because that call blocks: the work runs inside the modal loop. BM_CLICK
  // is sent, not posted, so the click has reached the handler before EndModal is called.
  ui->Post([&] {
    SendMessageW(GetDlgItem(hwnd, 1108), BM_CLICK, 0, 0);
    dialog->EndModal(1);
  });
  EXPECT_EQ(dialog->RunModal(), 1);
  // Exactly one command also shows that creating the controls and calling SetText reported
  // nothing.
  ASSERT_EQ(handler.commands.size(), 1u);
  EXPECT_EQ(handler.commands[0].first, 1108);
  EXPECT_EQ(handler.commands[0].second, Notify::Clicked);
  EXPECT_EQ(dialog->Text(1101), L"C:\\Fotos\\\u65e5\u672c");
  EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(Win32UiTest, SidePanelControlsReportTheirNotificationsAndKeepTheirValues) {
  auto frame = Frame();
  ASSERT_NE(frame, nullptr);
  frame->AddControl(MakeControl(1033, ControlKind::Button, L"Generate"));
  frame->AddControl(MakeControl(1044, ControlKind::DropDownList));
  frame->AddControl(MakeControl(1046, ControlKind::Slider));
  frame->AddControl(MakeControl(1014, ControlKind::ProgressBar));
  frame->SetBounds(1044, {12, 40, 266, 200});
  frame->SetItems(1044, {L"SBS", L"TAB", L"Dubois"});
  frame->SetSelection(1044, 2);
  // The range goes first: a native trackbar or progress bar starts with 0 to 100 and clamps a
  // position outside its range, so -40 would become 0 and 312 would become 100.
  frame->SetRange(1046, -100, 100);
  frame->SetPosition(1046, -40);
  frame->SetRange(1014, 0, 1000);
  frame->SetPosition(1014, 312);

  // Setting values is quiet; the user's actions are reported.
  EXPECT_TRUE(handler.commands.empty());
  EXPECT_TRUE(handler.slides.empty());
  EXPECT_EQ(frame->Selection(1044), 2);
  EXPECT_EQ(frame->Position(1046), -40);
  EXPECT_EQ(frame->Position(1014), 312);
  // A drop-down list keeps the rectangle it was given, open list included.
  EXPECT_EQ(frame->Bounds(1044), (Rect{12, 40, 266, 200}));

  HWND panel = FindWindowExW(Hwnd(*frame), nullptr, L"QuorvelSidebar", nullptr);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(GetDlgCtrlID(panel), 1000);
  HWND button = GetDlgItem(panel, 1033);
  ASSERT_NE(button, nullptr);
  // The notifications as the controls send them to their parent, the panel.
  SendMessageW(panel, WM_COMMAND, MAKEWPARAM(1033, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  SendMessageW(panel, WM_COMMAND, MAKEWPARAM(1044, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(panel, 1044)));
  HWND slider = GetDlgItem(panel, 1046);
  // TBM_SETPOS moves the thumb without notifying the parent, so the scroll message follows by
  // hand. Control and message both say 25, as they would during a real drag.
  SendMessageW(slider, TBM_SETPOS, TRUE, 25);
  SendMessageW(panel, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 25), reinterpret_cast<LPARAM>(slider));
  ASSERT_EQ(handler.commands.size(), 2u);
  EXPECT_EQ(handler.commands[0], (std::pair<int, Notify>{1033, Notify::Clicked}));
  EXPECT_EQ(handler.commands[1], (std::pair<int, Notify>{1044, Notify::SelectionChanged}));
  EXPECT_EQ(handler.slides, (std::vector<std::pair<int, int>>{{1046, 25}}));
}

TEST_F(Win32UiTest, PanelScrollBarShowsOnlyWhileTheContentIsTallerThanThePage) {
  auto frame = Frame();
  ASSERT_NE(frame, nullptr);
  frame->SetPanelBounds({0, 0, 290, 600});
  HWND panel = FindWindowExW(Hwnd(*frame), nullptr, L"QuorvelSidebar", nullptr);
  struct Case {
    int maximum;
    int page;
    bool shown;
  };
  // The maximum is inclusive, as in Win32 scroll ranges: 0 to 599 is 600 units and just fits a
  // page of 600, while 0 to 600 is one unit too many and brings the bar up. An empty range with an
  // empty page shows no bar.
  for (const Case& c : {Case{900, 600, true}, Case{600, 600, true}, Case{599, 600, false},
                        Case{0, 0, false}}) {
    SCOPED_TRACE(c.maximum);
    frame->SetPanelScroll(c.maximum, c.page, 0);
    const bool shown = (GetWindowLongW(panel, GWL_STYLE) & WS_VSCROLL) != 0;
    EXPECT_EQ(shown, c.shown);
    // The panel's client area is narrower by the bar while it shows.
    EXPECT_EQ(frame->PanelClientSize().width < 290, c.shown);
    EXPECT_EQ(frame->PanelScrollPage(), c.page);
  }
}

TEST_F(Win32UiTest, MenuStatesAndRadioItems) {
  auto frame = Frame();
  ASSERT_NE(frame, nullptr);
  frame->SetMenuBar({MenuEntry::Popup(L"&View", {MenuEntry::Item(4010, L"Side &Panel\tC", MenuCheck::Check),
                                                  MenuEntry::Separator(),
                                                  MenuEntry::Item(4030, L"SBS", MenuCheck::Radio),
                                                  MenuEntry::Item(4031, L"TAB", MenuCheck::Radio)})});
  HMENU menu = GetMenu(Hwnd(*frame));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(frame->HasMenuBar());
  frame->SetMenuChecked(4010, true);
  frame->SetMenuChecked(4031, true);
  frame->SetMenuEnabled(4030, false);
  // MF_BYCOMMAND searches the submenus too, so the menu bar's handle is enough to reach items
  // inside the popup.
  EXPECT_TRUE(GetMenuState(menu, 4010, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(menu, 4031, MF_BYCOMMAND) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(menu, 4030, MF_BYCOMMAND) & MF_GRAYED);
  MENUITEMINFOW info{};
  info.cbSize = sizeof(info);
  // The round radio mark is part of an item's type, not of its checked state, so it has to be
  // asked for separately.
  info.fMask = MIIM_FTYPE;
  GetMenuItemInfoW(menu, 4031, FALSE, &info);
  EXPECT_TRUE(info.fType & MFT_RADIOCHECK);
  GetMenuItemInfoW(menu, 4010, FALSE, &info);
  EXPECT_FALSE(info.fType & MFT_RADIOCHECK);
  // A menu command reaches the handler as a click.
  SendMessageW(Hwnd(*frame), WM_COMMAND, MAKEWPARAM(4031, 0), 0);
  ASSERT_EQ(handler.commands.size(), 1u);
  EXPECT_EQ(handler.commands[0].first, 4031);
  frame->RemoveMenuBar();
  EXPECT_FALSE(frame->HasMenuBar());
  EXPECT_EQ(GetMenu(Hwnd(*frame)), nullptr);
}

TEST_F(Win32UiTest, FullScreenCoversTheMonitorAndRestoresTheEarlierPlacement) {
  auto frame = Frame();
  ASSERT_NE(frame, nullptr);
  HWND hwnd = Hwnd(*frame);
  frame->Show();
  SetWindowPos(hwnd, nullptr, 40, 30, 900, 600, SWP_NOZORDER);
  RECT before{};
  // The placement is read back instead of assuming the numbers just requested, since the window
  // system may adjust them.
  GetWindowRect(hwnd, &before);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);

  frame->SetFullScreen(true);
  RECT now{};
  GetWindowRect(hwnd, &now);
  EXPECT_TRUE(EqualRect(&now, &monitor.rcMonitor));
  // WS_CAPTION is two style bits, so the check here wants both gone and the one after leaving full
  // screen wants both back.
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION, 0);
  // Saving again here would store the monitor's rectangle, and leaving full screen would no longer
  // bring back the earlier placement.
  frame->SetFullScreen(true);  // twice keeps the placement saved the first time

  frame->SetFullScreen(false);
  GetWindowRect(hwnd, &now);
  EXPECT_TRUE(EqualRect(&now, &before));
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  EXPECT_EQ(frame->MonitorCount(), GetSystemMetrics(SM_CMONITORS));
}

TEST_F(Win32UiTest, PicturesAreTurnedUprightByTheirOrientationAndDrawnScaled) {
  // The quadrants' colours after each orientation: top-left, top-right, bottom-left, bottom-right.
  const COLORREF R = RGB(255, 0, 0), G = RGB(0, 255, 0), B = RGB(0, 0, 255), W = RGB(255, 255, 255);
  struct Case {
    std::uint16_t orientation;
    COLORREF quadrants[4];
  };
  // Each row is the stored picture R G / B W as it must appear upright. Orientation 6 asks for a
  // quarter turn clockwise: the stored bottom-left, blue, comes to the top-left and the stored
  // top-left, red, to the top-right, giving B R / W G.
  const Case cases[] = {{1, {R, G, B, W}}, {2, {G, R, W, B}}, {3, {W, B, G, R}}, {4, {B, W, R, G}},
                        {5, {R, B, G, W}}, {6, {B, R, W, G}}, {7, {W, G, B, R}}, {8, {G, W, R, B}}};
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / L"quorvel-画像";
  std::filesystem::create_directories(dir);
  // Declared before the frame, which holds it as its handler, so it is destroyed after the frame.
  PreviewPainter painter;
  auto frame = ui->CreateMainFrame(L"Quorvel", {400, 300}, painter);
  ASSERT_NE(frame, nullptr);
  // The panel is a child window over the left of the frame and would cover the pixels read below.
  frame->SetPanelVisible(false);
  frame->Show();
  HWND hwnd = Hwnd(*frame);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    const std::filesystem::path file = dir / (L"向き " + std::to_wstring(c.orientation) + L".tif");
    {
      const auto bytes = QuadTiff(c.orientation);
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before LoadImage opens it.
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
    }
    std::unique_ptr<Image> image = ui->LoadImage(file);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 16);
    EXPECT_EQ(image->Height(), 16);
    // The picture lives in memory: the file is free again.
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::remove(file, ec)) << ec.message();
    painter.image = image.get();
    frame->Invalidate();
    // Invalidate only marks the window for painting, and this test runs no message loop.
    // UpdateWindow has the paint handled at once, so the pixels are there to be read.
    UpdateWindow(hwnd);
    HDC dc = GetDC(hwnd);
    // The drawing is 80 pixels wide and high and its quadrants meet at 40, so 20 and 60 lie as far
    // from the blended edges as possible.
    const POINT centres[4] = {{20, 20}, {60, 20}, {20, 60}, {60, 60}};
    for (int q = 0; q < 4; ++q) {
      const COLORREF seen = GetPixel(dc, centres[q].x, centres[q].y);
      // Scaling blends the edges; the quadrants' centres keep their colour.
      EXPECT_NEAR(GetRValue(seen), GetRValue(c.quadrants[q]), 60) << "quadrant " << q;
      EXPECT_NEAR(GetGValue(seen), GetGValue(c.quadrants[q]), 60) << "quadrant " << q;
      EXPECT_NEAR(GetBValue(seen), GetBValue(c.quadrants[q]), 60) << "quadrant " << q;
    }
    ReleaseDC(hwnd, dc);
    // The picture is destroyed at the end of this pass; a later paint must not find the old
    // pointer.
    painter.image = nullptr;
  }
  EXPECT_EQ(ui->LoadImage(dir / L"missing.tif"), nullptr);
  std::filesystem::remove_all(dir);
}

// All events go into one list as text, so their order across buttons, drags and wheel turns is
// compared too. Coordinates lose their fraction toward zero.
struct PadRecorder : browser::PadEvents {
  std::vector<std::string> events;
  void OnPadButtonDown(Button button, double x, double y) override {
    events.push_back(std::string(button == Button::Left ? "down left " : "down right ") +
                     std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
  }
  void OnPadDrag(Button button, double x, double y) override {
    events.push_back(std::string(button == Button::Left ? "drag left " : "drag right ") +
                     std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
  }
  void OnPadButtonUp() override { events.push_back("up"); }
  void OnPadWheel(int delta) override { events.push_back("wheel " + std::to_string(delta)); }
};

TEST_F(Win32UiTest, BrowserHostKeepsMonitorsPadAndExternalWindow) {
  auto frame = Frame();
  ASSERT_NE(frame, nullptr);
  browser::Host* host = ui->Browser();
  ASSERT_NE(host, nullptr);

#ifndef QUORVEL_HAVE_WEBVIEW2
  // Built without the WebView2 adapter: the environment fails on the user-interface thread, not
  // at once. (The adapter has its own tests, webview2_host_test.cpp.)
  bool called = false;
  std::shared_ptr<browser::Environment> environment;
  // The call itself succeeds; the failure arrives later as a null environment. The callback also
  // calls Quit, which is what lets the Run below return.
  ASSERT_TRUE(host->CreateEnvironment([](const std::string&) { return std::nullopt; },
                                      [&](std::shared_ptr<browser::Environment> e) {
                                        called = true;
                                        environment = std::move(e);
                                        ui->Quit(0);
                                      }));
  EXPECT_FALSE(called);
  ui->Run();
  EXPECT_TRUE(called);
  EXPECT_EQ(environment, nullptr);
#endif

  const auto monitors = host->Monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_GT(monitors[0].bounds.width, 0);
  EXPECT_EQ(host->MonitorOf(*frame), 0);

  // The external window has no taskbar button and cannot be closed.
  auto external = host->CreateExternalWindow(*frame);
  ASSERT_NE(external, nullptr);
  HWND window = FindWindowW(L"QuorvelExternalDisplay", nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  external->ShowOver({10, 20, 300, 200});
  // The default handling of WM_CLOSE destroys a window, so the window has to swallow the message.
  // It is sent, not posted, and its effect can be checked at once.
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(IsWindowVisible(window));
  RECT r{};
  GetWindowRect(window, &r);
  EXPECT_EQ(r.left, 10);
  // The rectangle given to ShowOver is position and size: top 20 plus height 200 puts the bottom
  // at 220.
  EXPECT_EQ(r.bottom, 220);
  external->Hide();
  EXPECT_FALSE(IsWindowVisible(window));

  // The pad: a hidden child of the main window, id 1061, whose drags and wheel turns arrive
  // with signed client coordinates.
  PadRecorder recorder;
  auto pad = host->CreateRemotePad(*frame, recorder);
  ASSERT_NE(pad, nullptr);
  HWND padWindow = FindWindowExW(Hwnd(*frame), nullptr, L"QuorvelRemoteControl", nullptr);
  ASSERT_NE(padWindow, nullptr);
  EXPECT_EQ(GetDlgCtrlID(padWindow), 1061);
  EXPECT_FALSE(IsWindowVisible(padWindow));
  frame->Show();
  pad->SetBounds({290, 0, 400, 300});
  pad->SetVisible(true);
  pad->SetHint(L"Displaying on the external monitor.");
  SendMessageW(padWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 40));
  // A captured drag can leave the pad on the left or top. The -5 travels as the 16-bit word 0xFFFB
  // and would read as 65531 if taken as unsigned.
  SendMessageW(padWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(-5), 50));
  SendMessageW(padWindow, WM_LBUTTONUP, 0, MAKELPARAM(0, 0));
  SendMessageW(padWindow, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(1, 1));  // no capture: nothing
  SendMessageW(padWindow, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(7, 8));
  SendMessageW(padWindow, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(9, 10));
  SendMessageW(padWindow, WM_RBUTTONUP, 0, 0);
  // The wheel's turn is the signed high word of wParam; it is reported with no button held.
  SendMessageW(padWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"down left 30,40", "drag left -5,50", "up",
                                                        "down right 7,8", "drag right 9,10", "up",
                                                        "wheel -120"}));
  // The pad must give the mouse capture back on button up, or later mouse input would keep going
  // to it.
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
}  // namespace quorvel::toolkit
