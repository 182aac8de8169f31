// The external display of the desktop program on the real toolkit and browser: the viewer moves
// into the borderless window on the second monitor, the remote pad in the main window steers it
// with real pointer input (XTest), and the view comes back. The virtual X server cannot report
// two monitors to the toolkit, so the browser host here describes its one wide screen as two
// monitors side by side; everything else is the program's own GTK and WebKit code. Unplugging
// the right monitor is a RandR monitor that shrinks the screen's one monitor to its left half,
// which the toolkit reports as a monitor change.
#include "ui/control_ids.h"
#include "viewer_smoke_support.h"

// After the test framework: Xlib's macros (None, True, ...) would clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

namespace quorvel::test {
namespace {

using namespace ui_ids;

// The desktop's browser host with the screen split into a left and a right monitor.
class SplitScreenHost : public browser::Host {
 public:
  explicit SplitScreenHost(browser::Host& real) : real_(real) {}
  std::string AppOrigin() const override { return real_.AppOrigin(); }
  browser::EnvironmentStart CreateEnvironment(
      browser::RequestResolver resolver,
      std::function<void(std::shared_ptr<browser::Environment>)> done) override {
    return real_.CreateEnvironment(std::move(resolver), std::move(done));
  }
  bool CreateView(const std::shared_ptr<browser::Environment>& environment,
                  toolkit::MainFrame& frame, toolkit::Rect bounds, browser::ViewEvents& events,
                  std::function<void(std::unique_ptr<browser::View>)> done) override {
    return real_.CreateView(environment, frame, bounds, events, std::move(done));
  }
  std::vector<browser::Monitor> Monitors() const override {
    const std::vector<browser::Monitor> screens = real_.Monitors();
    // Only the whole wide screen is two monitors; a narrower one (the right half unplugged)
    // stays one.
    if (screens.size() != 1 || screens[0].bounds.width < 2560) return screens;
    const toolkit::Rect all = screens[0].bounds;
    const int half = all.width / 2;
    return {{{all.x, all.y, half, all.height}, {half, all.height}},
            {{all.x + half, all.y, all.width - half, all.height}, {all.width - half, all.height}}};
  }
  int MonitorOf(toolkit::MainFrame&) const override { return 0; }  // the window sits at the left
  std::unique_ptr<browser::ExternalWindow> CreateExternalWindow(
      toolkit::MainFrame& frame) override {
    return real_.CreateExternalWindow(frame);
  }
  std::unique_ptr<browser::RemotePad> CreateRemotePad(toolkit::MainFrame& frame,
                                                      browser::PadEvents& events) override {
    return real_.CreateRemotePad(frame, events);
  }

 private:
  browser::Host& real_;
};

// The desktop's backend with that host.
class SplitScreenUi : public toolkit::Ui {
 public:
  explicit SplitScreenUi(toolkit::Ui& real) : real_(real), host_(*real.Browser()) {}
  std::unique_ptr<toolkit::MainFrame> CreateMainFrame(const std::wstring& title, toolkit::Size size,
                                                      toolkit::WindowHandler& handler) override {
    return real_.CreateMainFrame(title, size, handler);
  }
  std::unique_ptr<toolkit::Dialog> CreateDialog(const toolkit::DialogTemplate& t,
                                                toolkit::Window* owner,
                                                toolkit::WindowHandler& handler) override {
    return real_.CreateDialog(t, owner, handler);
  }
  void Post(std::function<void()> work) override { real_.Post(std::move(work)); }
  int Run() override { return real_.Run(); }
  void Quit(int code) override { real_.Quit(code); }
  void SetTheme(const toolkit::Theme& theme) override { real_.SetTheme(theme); }
  void SetShortcutHandler(std::function<void(int)> handler, toolkit::ShortcutKeys keys) override {
    real_.SetShortcutHandler(std::move(handler), std::move(keys));
  }
  std::unique_ptr<toolkit::Image> LoadImage(const std::filesystem::path& file) override {
    return real_.LoadImage(file);
  }
  bool OpenDocument(const std::filesystem::path& file) override { return real_.OpenDocument(file); }
  bool ShowInFileManager(const std::filesystem::path& file) override {
    return real_.ShowInFileManager(file);
  }
  browser::Host* Browser() override { return &host_; }

 private:
  toolkit::Ui& real_;
  SplitScreenHost host_;
};

class TwoMonitorsTest : public ViewerDesktopTest {
 protected:
  MainWindow& OpenSplit() {
    split = std::make_unique<SplitScreenUi>(*backend);
    window = std::make_unique<MainWindow>(*split, paths.webAssetDir, root.wstring());
    EXPECT_TRUE(window->Create());
    window->Frame()->Show();
    // On the left monitor, as a window manager that knows the two would place it.
    auto* layout = static_cast<GtkWidget*>(window->Frame()->NativeViewerArea());
    gtk_window_move(GTK_WINDOW(gtk_widget_get_toplevel(layout)), 0, 0);
    EXPECT_TRUE(WaitFor([&] { return window->Viewer().MainViewReady(); }));
    display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    return *window;
  }
  void Pointer(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    Settle(40);
  }
  void Press(unsigned button, bool down) {
    XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
    XFlush(display);
    Settle(40);
  }
  void TearDown() override {
    window.reset();
    split.reset();
    ViewerDesktopTest::TearDown();
  }
  std::unique_ptr<SplitScreenUi> split;
  Display* display = nullptr;
};

bool IsWhite(Pixel p) { return p.r > 230 && p.g > 230 && p.b > 230; }
bool IsBlack(Pixel p) { return p.r < 10 && p.g < 10 && p.b < 10; }

TEST_F(TwoMonitorsTest, ViewerMovesToTheSecondMonitorAndThePadDrivesIt) {
  MainWindow& w = OpenSplit();
  w.Settings().isSharpMode = false;  // General mode orbits, so a drag visibly turns the scene
  w.OpenFile(scene.wstring());
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));
  EXPECT_TRUE(w.Frame()->IsVisible(kDisplayExternalRadio));

  w.OnCommand(kDisplayExternalRadio, toolkit::Notify::Clicked);
  const toolkit::Rect second{1280, 0, 1280, 800};
  ASSERT_TRUE(WaitFor([&] { return Count(IsWall, second) > 200000; })) << "nothing on the second monitor";
  // The external window: undecorated, exactly over the second monitor.
  GtkWindow* external = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    auto* candidate = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(candidate)) && !gtk_window_get_decorated(candidate)) external = candidate;
  }
  g_list_free(toplevels);
  ASSERT_NE(external, nullptr);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(external)), &frame);
  EXPECT_EQ((toolkit::Rect{frame.x, frame.y, frame.width, frame.height}), second)
      << "framed or misplaced";
  const toolkit::Rect pad = ViewerOnScreen();
  EXPECT_TRUE(WaitFor([&] {
    return Count(IsBlack, pad) > pad.width * pad.height * 9 / 10 && Count(IsWhite, pad) > 100;
  }, 30)) << "no pad with its hint: " << Count(IsBlack, pad) << " black, " << Count(IsWhite, pad)
          << " white pixels";
  Save("viewer-app-external.png");

  // A left drag on the pad turns the scene on the second monitor.
  Settle(1000);
  GdkPixbuf* before = Screen();
  const int cx = pad.x + pad.width / 2;
  const int cy = pad.y + pad.height / 2;
  Pointer(cx, cy);
  Press(1, true);
  for (int step = 1; step <= 10; ++step) Pointer(cx + 20 * step, cy + 4 * step);
  Press(1, false);
  const bool turned = WaitFor([&] { return ChangedShare(before, second) > 0.05; }, 30);
  g_object_unref(before);
  Save("viewer-app-external-dragged.png");
  EXPECT_TRUE(turned) << "the drag did not reach the view";

  // The wheel zooms.
  Settle(1500);
  before = Screen();
  for (int i = 0; i < 5; ++i) {
    Press(4, true);
    Press(4, false);
  }
  const bool zoomed = WaitFor([&] { return ChangedShare(before, second) > 0.05; }, 30);
  g_object_unref(before);
  EXPECT_TRUE(zoomed) << "the wheel did not reach the view";

  // Back to the main window.
  w.OnCommand(kDisplayMainRadio, toolkit::Notify::Clicked);
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; })) << "the view did not come back";
  EXPECT_TRUE(WaitFor([&] { return Count(IsWall, second) < 1000; }, 30))
      << "the scene stays on the second monitor";
}

// Makes the server's one monitor cover only the left half of the screen, as if the right
// monitor had been unplugged, and tells the clients that the screen changed.
void UnplugRightHalf(Display* display) {
  Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  ASSERT_NE(resources, nullptr);
  ASSERT_GE(resources->noutput, 1);
  XRRMonitorInfo* left = XRRAllocateMonitor(display, 1);
  left->name = XInternAtom(display, "LEFT", False);
  left->primary = True;
  left->x = 0;
  left->y = 0;
  left->width = 1280;
  left->height = 800;
  left->mwidth = 338;
  left->mheight = 211;
  left->outputs[0] = resources->outputs[0];
  XRRSetMonitor(display, root, left);
  // Same pixels, another physical size: the screen-change notice that makes clients re-read
  // their monitors.
  XRRSetScreenSize(display, root, 2560, 800, 676, 211);
  XSync(display, False);
  XRRFreeMonitors(left);
  XRRFreeScreenResources(resources);
}

TEST_F(TwoMonitorsTest, UnpluggingTheSecondMonitorBringsTheViewerBack) {
  MainWindow& w = OpenSplit();
  w.OpenFile(scene.wstring());
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));
  w.OnCommand(kDisplayExternalRadio, toolkit::Notify::Clicked);
  const toolkit::Rect second{1280, 0, 1280, 800};
  ASSERT_TRUE(WaitFor([&] { return Count(IsWall, second) > 200000; })) << "nothing on the second monitor";
  ASSERT_TRUE(w.Viewer().ExternalDisplayActive());

  // A connection of its own, as another program (the desktop's display settings) would use.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  UnplugRightHalf(other);
  // No resize, no command: only the monitor change itself brings the view back.
  ASSERT_TRUE(WaitFor([&] { return !w.Viewer().ExternalDisplayActive(); })) << "the viewer stayed on the lost monitor";
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; })) << "the view did not come back";
  EXPECT_FALSE(w.Settings().useExternalMonitor);
  EXPECT_FALSE(w.Frame()->IsVisible(kDisplayExternalRadio));
  AppSettings stored;
  stored.Load();
  EXPECT_FALSE(stored.useExternalMonitor);
  Save("viewer-app-monitor-unplugged.png");
  XCloseDisplay(other);
}

}  // namespace
}  // namespace quorvel::test
