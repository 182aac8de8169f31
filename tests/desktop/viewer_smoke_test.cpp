// The embedded viewer of the desktop program on WebKitGTK under a virtual X server: a PLY file
// rendered in the viewer area, presentations from the menu and the combo box, sliders, Save
// Image, the Looking Glass quilt with its default calibration and the quilt JPEG. Screenshots
// land in the build tree's screenshots folder.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

class ViewerSmokeTest : public ViewerDesktopTest {};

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
  EXPECT_EQ(w.settings.stereoMode, 0);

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
  w.SaveViewerImage();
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

TEST_F(ViewerSmokeTest, LookingGlassQuiltWithTheDefaultCalibration) {
  MainWindow& w = OpenWindow();
  w.OpenFile(scene.wstring());
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));
  int questions = 0;
  AnswerMessages(&questions);
  w.SetStereoMode(kStereoModeLookingGlass);
  // No Bridge on this machine: the page asks for a file, we answer No, the default calibration
  // is applied and its panel size reported.
  const bool calibrated = WaitFor([&] { return w.lkgScreenWidth > 0; }, 60);
  ASSERT_TRUE(calibrated) << "no calibration applied";
  EXPECT_EQ(questions, 1);
  EXPECT_GT(w.lkgScreenHeight, 0);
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
  w.SetStereoMode(0);
  ASSERT_TRUE(WaitFor([&] { return CountViewer(IsWall) > 20000; }));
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
  ASSERT_TRUE(backend->Browser()->CreateView(w.mainView.Environment()->browser, *w.Frame(),
                                             {300, 10, 200, 200}, events,
                                             [&](std::unique_ptr<browser::View> v) { view = std::move(v); }));
  ASSERT_TRUE(WaitFor([&] { return view != nullptr; }));
  web::AppFiles& files = *w.mainView.Environment()->files;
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
