// The embedded viewer of the desktop program on WebKitGTK under a virtual X server: a PLY file
// rendered in the viewer area, the program started with a splat file, presentations from the menu and the combo box, sliders, Save
// Image, the Looking Glass quilt with its default calibration and the quilt JPEG. Screenshots
// land in the build tree's screenshots folder.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/assets.h"
#include "app/strings.h"
#include "platform/gtk/gtk_ui.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"
#include "viewer_smoke_support.h"
#include "web/protocol.h"

namespace quorvel::test {
namespace {

using namespace ui_ids;

class ViewerSmokeTest : public ViewerDesktopTest {
 protected:
  // What the viewer shows, for a failure message: the status line, whether the page is loading,
  // and its pixels of the scene's side-by-side wall, of the grey anaglyph, white and black.
  std::string DescribeView() {
    MainWindow& w = *window;
    auto count = [this](bool (*match)(Pixel)) { return std::to_string(CountViewer(match)); };
    return "the status line says \"" + Utf8FromWide(w.Frame()->Text(kStatusLabel)) +
           "\", the view is " + (w.Viewer().MainView().Navigating() ? "loading" : "loaded") +
           (SceneDrawn() ? ", its scene drawn" : ", its scene not drawn") +
           ", its pixels: " + count(IsWall) + " wall, " + count(IsAnaglyphGrey) + " grey, " +
           count([](Pixel p) { return p.r > 230 && p.g > 230 && p.b > 230; }) + " white, " +
           count([](Pixel p) { return p.r < 16 && p.g < 16 && p.b < 16; }) + " black";
  }
};

TEST_F(ViewerSmokeTest, OpenedPlyIsRenderedInTheViewerArea) {
  MainWindow& w = OpenWindow();
  w.OpenFile(scene.wstring());
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; })) << "no splats on screen";
  Save("viewer-app-ply.png");
  // Side by side: the square appears twice, once in each half.
  const toolkit::Rect v = ViewerOnScreen();
  EXPECT_GT(Count(IsSquare, {v.x, v.y, v.width / 2, v.height}), 50);
  EXPECT_GT(Count(IsSquare, {v.x + v.width / 2, v.y, v.width / 2, v.height}), 50);

  // Another format replaces it: the scene with a green wall as .splat, with "+" and "%" in its
  // name.
  const fs::path splat = root / "scene +%41.splat";
  WriteSplatScene(splat);
  w.OpenFile(splat.wstring());
  const bool shown = WaitFor([&] { return CountViewer(IsGreenWall) > 20000; });
  Save("viewer-app-splat.png");
  ASSERT_TRUE(shown) << "the .splat file is not shown";
  EXPECT_EQ(CountViewer(IsWall), 0);
}

// `quorvel FILE`, as a file manager's "Open with" starts it: the file (named relative to the
// working folder here) is shown, with a fresh profile.
TEST_F(ViewerSmokeTest, ProgramStartedWithASplatFileShowsIt) {
  const std::string argument = scene.filename().string();
  gchar* argv[] = {const_cast<gchar*>(QUORVEL_PROGRAM), const_cast<gchar*>(argument.c_str()), nullptr};
  // Folders of its own: this test process's browser (of the earlier tests) still holds the
  // shared ones.
  gchar** env = g_get_environ();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    env = g_environ_setenv(env, name, (root / "started" / name).c_str(), TRUE);
  }
  GPid child = 0;
  const gboolean started = g_spawn_async(root.c_str(), argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                         nullptr, &child, nullptr);
  g_strfreev(env);
  ASSERT_TRUE(started);
  const bool shown = WaitFor([&] { return Count(IsWall, {0, 0, 1280, 800}) > 20000; });
  Save("program-opened-with-ply.png");
  kill(child, SIGTERM);
  int status = -1;
  waitpid(child, &status, 0);
  g_spawn_close_pid(child);
  EXPECT_TRUE(shown) << "the file given on the command line is not shown";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ViewerSmokeTest, PresentationsSlidersAndSaveImage) {
  MainWindow& w = OpenWindow();
  w.OpenFile(scene.wstring());
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));

  // From the menu: the Dubois anaglyph recolours the picture.
  GdkPixbuf* sideBySide = Screen();
  w.OnCommand(kCmdStereoFirst + 2, toolkit::Notify::Clicked);
  const bool recoloured = WaitFor([&] { return ChangedShare(sideBySide, ViewerOnScreen()) > 0.5; });
  g_object_unref(sideBySide);
  Save("viewer-app-dubois.png");
  ASSERT_TRUE(recoloured) << "anaglyph not shown";
  // From the combo box: back to side by side.
  w.Frame()->SetSelection(kStereoCombo, 0);
  w.OnCommand(kStereoCombo, toolkit::Notify::SelectionChanged);
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));
  EXPECT_EQ(w.Settings().stereoMode, 0);

  // The depth slider moves the eyes apart: the squares move.
  const toolkit::Rect v = ViewerOnScreen();
  Settle(1000);
  GdkPixbuf* before = Screen();
  w.Frame()->SetPosition(kDepthSlider, 200);
  w.OnSliderMoved(kDepthSlider, 200);
  EXPECT_EQ(w.Frame()->Text(kDepthLabel), L"Depth: 200");
  const bool moved = WaitFor([&] { return ChangedShare(before, v) > 0.02; });
  g_object_unref(before);
  Save("viewer-app-depth.png");
  ASSERT_TRUE(moved) << "the picture did not change";

  // Save Image through the save dialog, with a .jpg name: PNG data.
  AnswerFileDialogs(root, "view.jpg");
  w.Viewer().SaveViewerImage();
  const fs::path saved = root / "view.jpg";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(saved) && fs::file_size(saved) > 1000; }));
  Settle(300);
  std::ifstream in(saved, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  GdkPixbuf* image = gdk_pixbuf_new_from_file(saved.c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), v.width);
  EXPECT_GT(Count(image, IsWall, {0, 0, gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)}), 10000)
      << "the saved image does not show the scene";
  g_object_unref(image);
}

// What a mode looks like on screen or in a saved image: grey anaglyph draws its lit pixels in
// mid-grey with green = blue; side by side shows the orange square once in each half.
bool ShowsGreyAnaglyph(GdkPixbuf* image, toolkit::Rect r) {
  const int lit = Count(image, [](Pixel p) { return std::max({p.r, p.g, p.b}) > 60; }, r);
  const int grey = Count(image, IsAnaglyphGrey, r);
  return grey > 20000 && grey > lit * 0.97;
}
bool ShowsSideBySide(GdkPixbuf* image, toolkit::Rect r) {
  return Count(image, IsWall, r) > 20000 && Count(image, IsSquare, {r.x, r.y, r.width / 2, r.height}) > 50 &&
         Count(image, IsSquare, {r.x + r.width / 2, r.y, r.width / 2, r.height}) > 50;
}

class ViewerModeTest : public ViewerSmokeTest {
 protected:
  // Waits until the viewer shows the mode, then saves the view through Save Image and checks the
  // file shows it too.
  void ExpectShownAndSaved(bool (*shows)(GdkPixbuf*, toolkit::Rect), const char* name) {
    // The page that stays: the one being replaced may still show the mode for a moment.
    const bool shown = WaitFor([&] {
      if (window->Viewer().ActiveView().Navigating()) return false;
      GdkPixbuf* shot = Screen();
      const bool ok = shows(shot, ViewerOnScreen());
      g_object_unref(shot);
      return ok;
    });
    Save((std::string("viewer-mode-") + name + ".png").c_str());
    ASSERT_TRUE(shown) << name << " not shown; the list says " << window->Frame()->Selection(kStereoCombo);
    const fs::path saved = root / (std::string(name) + ".png");
    AnswerFileDialogs(root, saved.filename().string());
    window->Viewer().SaveViewerImage();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(saved) && fs::file_size(saved) > 1000; }));
    Settle(300);
    fs::copy_file(saved, fs::path(QUORVEL_SCREENSHOT_DIR) / ("viewer-mode-" + std::string(name) + "-saved.png"),
                  fs::copy_options::overwrite_existing);
    GdkPixbuf* image = gdk_pixbuf_new_from_file(saved.c_str(), nullptr);
    ASSERT_NE(image, nullptr);
    const bool savedShows =
        shows(image, {0, 0, gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)});
    g_object_unref(image);
    if (!savedShows) {
      GdkPixbuf* shot = Screen();
      const bool screenShows = shows(shot, ViewerOnScreen());
      g_object_unref(shot);
      Save((std::string("viewer-mode-") + name + "-when-saved.png").c_str());
      ADD_FAILURE() << "the saved image does not show " << name << "; the screen "
                    << (screenShows ? "still shows it" : "does not show it either");
    }
  }
  void ChooseInList(int mode) {
    window->Frame()->SetSelection(kStereoCombo, mode);
    window->OnCommand(kStereoCombo, toolkit::Notify::SelectionChanged);
  }
  void ChooseInMenu(int mode) { window->OnCommand(kCmdStereoFirst + mode, toolkit::Notify::Clicked); }
  // A key typed into the web view (the program's own shortcuts do not take it).
  void TypeIntoTheView(guint keyval) {
    auto* layout = static_cast<GtkWidget*>(window->Frame()->NativeViewerArea());
    GtkWidget* view = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(layout));
    for (GList* l = children; l; l = l->next) {
      if (g_strcmp0(G_OBJECT_TYPE_NAME(l->data), "WebKitWebView") == 0 && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        view = GTK_WIDGET(l->data);
      }
    }
    g_list_free(children);
    ASSERT_NE(view, nullptr);
    gtk_widget_grab_focus(view);
    PressKey(view, keyval, GdkModifierType(0));
  }
};

// The choices follow each other faster than the page loads.
TEST_F(ViewerModeTest, TheViewShowsTheModeOfTheListThroughListMenuAndKeys) {
  MainWindow& w = OpenWindow();
  w.OpenFile(scene.wstring());
  ChooseInList(3);  // while the file is still loading
  ChooseInMenu(4);
  ExpectShownAndSaved(ShowsGreyAnaglyph, "grey-from-menu");
  EXPECT_EQ(w.Frame()->Selection(kStereoCombo), 4);

  // The page's own A key steps the mode down; the list follows it.
  ChooseInMenu(1);
  Settle(1500);
  TypeIntoTheView(GDK_KEY_a);
  ASSERT_TRUE(WaitFor([&] { return w.Frame()->Selection(kStereoCombo) == 0; }, 20)) << "the list did not follow the page";
  EXPECT_EQ(w.Settings().stereoMode, 0);
  ExpectShownAndSaved(ShowsSideBySide, "sbs-from-key");
}

TEST_F(ViewerModeTest, TheViewShowsTheModeOfTheListAcrossTheLookingGlass) {
  MainWindow& w = OpenWindow();
  w.OpenFile(scene.wstring());
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));
  int questions = 0;
  AnswerMessages(&questions);
  // Dubois, the Looking Glass and out again before its view has shown anything.
  ChooseInList(2);
  ChooseInMenu(kStereoModeLookingGlass);
  ChooseInList(5);
  ChooseInList(4);
  ExpectShownAndSaved(ShowsGreyAnaglyph, "grey-after-lkg");

  // Into the Looking Glass until it is calibrated, then out to side by side and on at once.
  ChooseInMenu(kStereoModeLookingGlass);
  ASSERT_TRUE(WaitFor([&] { return w.Viewer().LkgScreenSize().width > 0; }, 60)) << "no calibration applied";
  Settle(1000);
  ChooseInList(0);
  ChooseInMenu(5);
  ChooseInList(0);
  ExpectShownAndSaved(ShowsSideBySide, "sbs-after-lkg");
  EXPECT_EQ(w.Frame()->Selection(kStereoCombo), 0);
}

TEST_F(ViewerSmokeTest, LookingGlassQuiltWithTheDefaultCalibration) {
  MainWindow& w = OpenWindow();
  w.OpenFile(scene.wstring());
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));
  int questions = 0;
  AnswerMessages(&questions);
  w.Viewer().SetStereoMode(kStereoModeLookingGlass);
  // No Bridge on this machine: the page asks for a file, we answer No, the default calibration
  // is applied and its panel size reported.
  const bool calibrated = WaitFor([&] { return w.Viewer().LkgScreenSize().width > 0; }, 60);
  ASSERT_TRUE(calibrated) << "no calibration applied";
  EXPECT_EQ(questions, 1);
  EXPECT_GT(w.Viewer().LkgScreenSize().height, 0);
  Settle(1500);
  Save("viewer-app-lkg.png");
  EXPECT_LT(CountViewer([](Pixel p) { return p.r == 30 && p.g == 30 && p.b == 46; }), 1000)
      << "the Looking Glass view does not cover the viewer area";

  AnswerFileDialogs(root, "quilt.jpg");
  w.OnCommand(kCmdLkgSaveQuilt, toolkit::Notify::Clicked);
  const fs::path quilt = root / "quilt.jpg";
  ASSERT_TRUE(WaitFor([&] { return questions >= 2; }, 90)) << "no result box";
  EXPECT_EQ(lastMessage, Utf8FromWide(GetString(IDS_QUILT_SAVED)));
  GdkPixbuf* image = gdk_pixbuf_new_from_file(quilt.c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 4096);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 4096);
  g_object_unref(image);

  // Back to a stereo presentation: the main view returns.
  w.Viewer().SetStereoMode(0);
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));
}

// The web processes that render this program's pages (descendants of this process).
std::vector<pid_t> WebProcesses() {
  auto parentOf = [](pid_t pid) -> pid_t {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    return static_cast<pid_t>(std::atoi(text.c_str() + close + 4));  // ") S <ppid>"
  };
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t p = parentOf(pid); p > 1; p = parentOf(p)) {
      if (p == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// A web process that crashed: the viewer loads the page again, with the same file and mode,
// and says so.
TEST_F(ViewerSmokeTest, AKilledWebProcessComesBackShowingTheSameFile) {
  MainWindow& w = OpenWindow();
  w.OpenFile(scene.wstring());
  w.Viewer().SetStereoMode(4);
  const bool shown = WaitFor([&] {
    return !w.Viewer().MainView().Navigating() && SceneDrawn() && CountViewer(IsWall) == 0 &&
           CountViewer(IsAnaglyphGrey) > 20000;
  });
  if (!shown) Save("viewer-before-restart.png");
  ASSERT_TRUE(shown) << "the scene is not shown in its mode; " << DescribeView();
  const std::vector<pid_t> processes = WebProcesses();
  ASSERT_FALSE(processes.empty()) << "no web process found";
  for (pid_t pid : processes) kill(pid, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return w.Frame()->Text(kStatusLabel) == GetString(IDS_VIEWER_RESTARTED); }))
      << Utf8FromWide(w.Frame()->Text(kStatusLabel));
  const bool back = WaitFor([&] {
    return SceneDrawn() && CountViewer(IsWall) == 0 && CountViewer(IsAnaglyphGrey) > 20000;
  });
  Save("viewer-restarted.png");
  EXPECT_TRUE(back) << "the scene is not shown again in its mode; " << DescribeView();
}

// The safe form on the real browser: only the pages and the files the user opened are served,
// nothing else of the disk, and only pages of the app origin are heard.
TEST_F(ViewerSmokeTest, OnlyTheAppOriginIsServedAndHeard) {
  MainWindow& w = OpenWindow();
  struct Events : browser::ViewEvents {
    int navigations = 0;
    std::vector<std::wstring> messages;
    void OnNavigationCompleted() override { ++navigations; }
    void OnMessage(const std::wstring& json) override { messages.push_back(json); }
  } events;
  std::unique_ptr<browser::View> view;
  ASSERT_TRUE(backend->Browser()->CreateView(w.Viewer().MainView().Environment()->browser, *w.Frame(),
                                             {300, 10, 200, 200}, events,
                                             [&](std::unique_ptr<browser::View> v) { view = std::move(v); }));
  ASSERT_TRUE(WaitFor([&] { return view != nullptr; }));
  web::AppFiles& files = *w.Viewer().MainView().Environment()->files;
  view->Navigate(files.StartPageUrl());
  ASSERT_TRUE(WaitFor([&] { return events.navigations > 0; }));

  const std::string opened = files.Serve(scene);
  const std::string probe =
      "(async () => {"
      "  const status = async (u) => { try { return String((await fetch(u)).status); }"
      "                                 catch (e) { return 'refused'; } };"
      "  window.webkit.messageHandlers.quorvel.postMessage({ type: 'probe',"
      "    opened: await status('" + opened + "'),"
      "    asset: await status('three.module.js'),"
      "    unregistered: await status('open/999/x.ply'),"
      "    climbing: await status('%2E%2E/%2E%2E/etc/hostname'),"
      "    local: await status('file:///etc/hostname') });"
      "})()";
  view->RunScript(WideFromUtf8(probe));
  ASSERT_TRUE(WaitFor([&] { return !events.messages.empty(); }));
  const std::wstring& answer = events.messages[0];
  EXPECT_NE(answer.find(L"\"opened\":\"200\""), std::wstring::npos) << Utf8FromWide(answer);
  EXPECT_NE(answer.find(L"\"asset\":\"200\""), std::wstring::npos) << Utf8FromWide(answer);
  EXPECT_NE(answer.find(L"\"unregistered\":\"refused\""), std::wstring::npos) << Utf8FromWide(answer);
  EXPECT_NE(answer.find(L"\"climbing\":\"refused\""), std::wstring::npos) << Utf8FromWide(answer);
  EXPECT_NE(answer.find(L"\"local\":\"refused\""), std::wstring::npos) << Utf8FromWide(answer);

  // A page of another origin is not heard.
  view->Navigate("about:blank");
  ASSERT_TRUE(WaitFor([&] { return events.navigations > 1; }));
  view->RunScript(L"window.webkit.messageHandlers.quorvel.postMessage({type:'calibration',screenW:1,screenH:1})");
  Settle(1500);
  EXPECT_EQ(events.messages.size(), 1u);
}

}  // namespace
}  // namespace quorvel::test
