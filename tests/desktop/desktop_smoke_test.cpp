// The main window on the real GTK backend under a virtual X server: layout, theme, languages,
// the side panel key, the image preview with EXIF orientation and the batch dialog. Screenshots
// land in the build tree's screenshots folder.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "app/strings.h"
#include "ui/batch_dialog.h"
#include "desktop_support.h"
#include "platform/browser.h"
#include "platform/text.h"
#include "support/local_http_server.h"
#include "support/model_body.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"

// After the test framework: Xlib's macros (None, True, ...) would clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <sys/wait.h>

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace ui_ids;

// The tests run with a window manager, which frames and places the windows.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quorvel-desktop-" + std::to_string(getpid()));
    UseScratchHome(root);
    toolkit::StartError reason;
    owned = toolkit::CreatePlatformUi(&reason);
    backend = owned.get();
    ASSERT_NE(backend, nullptr) << reason.detail;
  }
  void TearDown() override {
    window.reset();
    Settle(100);
    owned.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    SelectLanguage(0x0409);
  }
  // Closing the main window ends the backend's loop: a test that opens the window again (in the
  // next language) first gets a fresh backend.
  void FreshBackend() {
    window.reset();
    Settle(100);
    owned.reset();
    toolkit::StartError reason;
    owned = toolkit::CreatePlatformUi(&reason);
    backend = owned.get();
    ASSERT_NE(backend, nullptr) << reason.detail;
  }
  MainWindow& Open() {
    window = std::make_unique<MainWindow>(*backend, L"", root.wstring());
    EXPECT_TRUE(window->Create());
    window->Frame()->Show();
    // Mapped once the window manager has framed it; then its first drawing.
    GtkWidget* top =
        gtk_widget_get_toplevel(static_cast<GtkWidget*>(window->Frame()->NativeViewerArea()));
    EXPECT_TRUE(WaitFor([&] {
      GdkWindow* shown = gtk_widget_get_window(top);
      return shown && gdk_window_is_viewable(shown);
    }, 30)) << "the main window was not mapped";
    Settle(600);
    return *window;
  }
  // Opens a picture as the input image and lets its preview be decoded (on a worker) and drawn.
  void ShowPicture(MainWindow& w, const fs::path& picture) {
    w.OpenFile(picture.wstring());
    EXPECT_TRUE(WaitFor([&] { return !w.PreviewLoading(); }, 30)) << picture;
    Settle(300);
  }
  // Where the main window's client area (below its frame's title) starts on screen.
  void ClientOrigin(int& x, int& y) {
    auto* layout = static_cast<GtkWidget*>(window->Frame()->NativeViewerArea());
    GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(layout));
    gdk_window_get_origin(top, &x, &y);
  }
  // Screen offset of the side panel's top-left corner: below the menu bar. Sets `left` too.
  int MenuHeight() {
    int x = 0;
    int y = 0;
    ClientOrigin(x, y);
    left = x;
    GdkPixbuf* shot = Screen();
    int top = y;
    // The menu bar ends where the panel colour begins in the first column.
    for (; top < y + 60; ++top) {
      Pixel p = At(shot, x + 2, top);
      if (p.r == 24 && p.g == 24 && p.b == 37) break;
    }
    g_object_unref(shot);
    return top;
  }
  int left = 0;

  std::unique_ptr<toolkit::Ui> owned;
  toolkit::Ui* backend = nullptr;
  fs::path root;
  std::unique_ptr<MainWindow> window;
};

GtkWindow* FindToplevel(bool (*match)(GtkWindow*)) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = toplevels; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && match(w)) found = w;
  }
  g_list_free(toplevels);
  return found;
}

// Accepts the next file chooser with what the program proposed, after a screenshot of it when
// `shot` is given. The chooser loads its folder in the background and may refuse an early answer
// (on a busy machine it does): answer again until it has gone. `seen` (if given) tells whether a
// chooser came.
void AcceptNextFileChooser(const char* shot = nullptr, bool* seen = nullptr) {
  struct Answer {
    const char* shot;
    bool* seen;
    bool answered = false;
  };
  g_timeout_add(500, +[](gpointer data) -> gboolean {
    auto* state = static_cast<Answer*>(data);
    GtkWindow* chooser =
        FindToplevel([](GtkWindow* win) { return GTK_IS_FILE_CHOOSER_DIALOG(win) != 0; });
    if (!chooser) {
      if (!state->answered) return G_SOURCE_CONTINUE;
      delete state;
      return G_SOURCE_REMOVE;
    }
    if (!state->answered) {
      if (state->seen) *state->seen = true;
      if (state->shot) {
        toolkit::CaptureScreen((fs::path(QUORVEL_SCREENSHOT_DIR) / state->shot).string());
      }
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    state->answered = true;
    return G_SOURCE_CONTINUE;
  }, new Answer{shot, seen});
}

bool IsMainWindow(GtkWindow* w) { return g_strcmp0(gtk_window_get_title(w), "Quorvel") == 0; }

GtkWidget* FindWidget(GtkWidget* widget, bool (*match)(GtkWidget*)) {
  if (match(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = FindWidget(GTK_WIDGET(l->data), match);
  g_list_free(children);
  return found;
}

// A key press for a window, through the display's event queue.
void PressKey(GtkWidget* window, guint keyval) {
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  key->key.keyval = keyval;
  key->key.time = GDK_CURRENT_TIME;
  gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gdk_display_put_event(gdk_display_get_default(), key);
  gdk_event_free(key);
  Settle(600);
}

TEST_F(DesktopTest, EnglishWindowIsDarkWithThePanelAtItsWidth) {
  MainWindow& w = Open();
  EXPECT_EQ(w.Frame()->PanelClientSize().width, 290);
  Save("desktop-english.png");
  int x = 0;
  int y = 0;
  ClientOrigin(x, y);
  EXPECT_GT(y, 0) << "no frame above the window";
  const int top = MenuHeight();
  ASSERT_LT(top, y + 60);
  GdkPixbuf* shot = Screen();
  const Pixel panel = At(shot, left + 150, top + 500);
  const Pixel viewer = At(shot, left + 700, top + 400);
  const Pixel border = At(shot, left + 291, top + 500);
  g_object_unref(shot);
  EXPECT_EQ((std::tuple{panel.r, panel.g, panel.b}), (std::tuple{24, 24, 37}));
  EXPECT_EQ((std::tuple{viewer.r, viewer.g, viewer.b}), (std::tuple{30, 30, 46}));
  EXPECT_EQ((std::tuple{border.r, border.g, border.b}), (std::tuple{30, 30, 46}));
}

TEST_F(DesktopTest, JapaneseWindow) {
  SelectLanguage(0x0411);
  MainWindow& w = Open();
  EXPECT_EQ(w.Frame()->Text(kGenerateButton), L"▶  3DGSを生成");
  EXPECT_EQ(w.Frame()->Text(kModelSelectButton), L"選択…");
  Save("desktop-japanese.png");
}

// Where no program opens web pages, the help shows in a window of the program's own: the page
// itself, drawn as a page (its dark background and the blue of its heading), in either language,
// and a second call reuses the window.
TEST_F(DesktopTest, HelpPagesShowInAWindowOfTheProgramsOwn) {
  for (const auto& [language, name, shot] :
       {std::tuple{0x0409, "help_en.html", "desktop-help-en.png"},
        std::tuple{0x0411, "help_jp.html", "desktop-help-ja.png"}}) {
    SCOPED_TRACE(name);
    SelectLanguage(static_cast<std::uint16_t>(language));
    MainWindow& w = Open();
    browser::Host* host = backend->Browser();
    ASSERT_NE(host, nullptr);
    const std::string title = Utf8FromWide(GetString(IDS_HELP_TITLE));
    ASSERT_TRUE(host->ShowDocumentWindow(*w.Frame(), fs::path(QUORVEL_HELP_DIR) / name,
                                         GetString(IDS_HELP_TITLE), {}));
    ASSERT_TRUE(host->ShowDocumentWindow(*w.Frame(), fs::path(QUORVEL_HELP_DIR) / name,
                                         GetString(IDS_HELP_TITLE), {}));
    int windows = 0;
    GtkWindow* help = nullptr;
    for (int i = 0; i < 50 && !help; ++i) {
      Settle(100);
      GList* toplevels = gtk_window_list_toplevels();
      windows = 0;
      for (GList* l = toplevels; l; l = l->next) {
        auto* t = GTK_WINDOW(l->data);
        if (gtk_widget_get_mapped(GTK_WIDGET(t)) && g_strcmp0(gtk_window_get_title(t), title.c_str()) == 0) {
          help = t;
          ++windows;
        }
      }
      g_list_free(toplevels);
    }
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(windows, 1);
    // The page needs a moment to be laid out and drawn.
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(help)), &x, &y);
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(help));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(help));
    int background = 0, heading = 0;
    for (int i = 0; i < 50 && (background == 0 || heading == 0); ++i) {
      Settle(200);
      GdkPixbuf* screen = Screen();
      background = heading = 0;
      for (int py = y; py < y + std::min(height, 200); ++py) {
        for (int px = x; px < x + width; px += 2) {
          const Pixel p = At(screen, px, py);
          if (p.r == 30 && p.g == 30 && p.b == 46) ++background;
          if (std::abs(p.r - 137) < 20 && std::abs(p.g - 180) < 20 && std::abs(p.b - 250) < 20) {
            ++heading;
          }
        }
      }
      g_object_unref(screen);
    }
    EXPECT_GT(background, width * 50) << "not the page's background";
    EXPECT_GT(heading, 20) << "no heading drawn";
    Save(shot);
    gtk_widget_destroy(GTK_WIDGET(help));
    FreshBackend();
  }
}

TEST_F(DesktopTest, KeyCHidesThePanelAndThePreviewIsUprightByExif) {
  MainWindow& w = Open();
  const int top = MenuHeight();
  // The same picture stored upright and stored with each EXIF orientation turns out the same.
  ShowPicture(w, fs::path(QUORVEL_FIXTURE_DIR) / "images" / "orient_upright.png");
  GdkPixbuf* upright = Screen();
  for (int code = 1; code <= 8; ++code) {
    SCOPED_TRACE(code);
    const std::string name = "orient_" + std::to_string(code) + ".jpg";
    ShowPicture(w, fs::path(QUORVEL_FIXTURE_DIR) / "images" / name);
    if (code == 6) Save("desktop-preview.png");
    GdkPixbuf* turned = Screen();
    // Around the centre of the viewer area, where the small picture is drawn unscaled.
    int compared = 0;
    int differing = 0;
    for (int y = top + 200; y < top + 500; y += 3) {
      for (int x = left + 550; x < left + 950; x += 3) {
        const Pixel a = At(upright, x, y);
        const Pixel b = At(turned, x, y);
        if (a.r == 30 && a.g == 30 && a.b == 46) continue;  // background
        ++compared;
        if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60) ++differing;
      }
    }
    g_object_unref(turned);
    EXPECT_GT(compared, 100);  // the picture is there
    EXPECT_LT(differing * 20, compared) << differing << " of " << compared;
  }
  g_object_unref(upright);

  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* main = nullptr;
  for (GList* l = toplevels; l; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Quorvel") == 0) {
      main = GTK_WIDGET(l->data);
    }
  }
  g_list_free(toplevels);
  ASSERT_NE(main, nullptr);
  gtk_window_present(GTK_WINDOW(main));
  Settle(200);
  // Typed into the model path box, C stays with the box; with the focus elsewhere it hides the
  // panel.
  GtkWidget* entry = FindWidget(GTK_WIDGET(main), [](GtkWidget* x) { return GTK_IS_ENTRY(x) != 0; });
  ASSERT_NE(entry, nullptr);
  gtk_widget_grab_focus(entry);
  PressKey(main, GDK_KEY_c);
  EXPECT_FALSE(w.Panel().Hidden());
  gtk_window_set_focus(GTK_WINDOW(main), nullptr);
  PressKey(main, GDK_KEY_c);
  EXPECT_TRUE(w.Panel().Hidden());
  Save("desktop-panel-hidden.png");
  GdkPixbuf* shot = Screen();
  const Pixel corner = At(shot, left + 20, top + 630);
  g_object_unref(shot);
  EXPECT_EQ((std::tuple{corner.r, corner.g, corner.b}), (std::tuple{30, 30, 46}));
}

// The brightest pixel (sum of the channels) inside a control of the side panel: its text.
int BrightestIn(GdkPixbuf* shot, int panelX, int panelY, toolkit::Rect r) {
  int best = 0;
  for (int y = r.y + 2; y < r.y + r.height - 2; ++y) {
    for (int x = r.x + 2; x < r.x + r.width - 2; ++x) {
      const Pixel p = At(shot, panelX + x, panelY + y);
      best = std::max(best, p.r + p.g + p.b);
    }
  }
  return best;
}

// A Generate that cannot work looks it: its text is dimmed like a disabled control's, not in
// the text colour of the enabled Select File button; the status line says what is missing.
TEST_F(DesktopTest, DisabledGenerateIsDimmedAndTheStatusSaysWhy) {
  for (const std::uint16_t language : {std::uint16_t{0x0409}, std::uint16_t{0x0411}}) {
    SCOPED_TRACE(language);
    SelectLanguage(language);
    fs::remove_all(root / "config");  // no model from the run before
    MainWindow& w = Open();
    ASSERT_FALSE(w.Frame()->IsEnabled(kGenerateButton));
    EXPECT_EQ(w.Frame()->Text(kStatusLabel), GetString(IDS_CHOOSE_MODEL));
    const int top = MenuHeight();
    Save(language == 0x0411 ? "desktop-disabled-generate-japanese.png"
                            : "desktop-disabled-generate.png");
    GdkPixbuf* shot = Screen();
    const int dimmed = BrightestIn(shot, left, top, w.Frame()->Bounds(kGenerateButton));
    const int enabled = BrightestIn(shot, left, top, w.Frame()->Bounds(kSelectFileButton));
    g_object_unref(shot);
    EXPECT_GE(enabled, 205 + 214 + 244 - 30) << "the enabled text is in the text colour";
    EXPECT_LT(dimmed, enabled * 3 / 4) << "the disabled text is dimmed";

    w.Settings().modelPath = (fs::path(QUORVEL_FIXTURE_DIR) / "models" / "demo.onnx").wstring();
    w.Panel().RefreshModelState();
    ShowPicture(w, fs::path(QUORVEL_FIXTURE_DIR) / "images" / "sample.jpg");
    shot = Screen();
    const int ready = BrightestIn(shot, left, top, w.Frame()->Bounds(kGenerateButton));
    g_object_unref(shot);
    EXPECT_GE(ready, enabled - 30) << "enabled again, in the text colour";
    EXPECT_EQ(w.Frame()->Text(kStatusLabel), L"");
    FreshBackend();
  }
}

TEST_F(DesktopTest, BatchDialogOpensOverTheWindow) {
  MainWindow& w = Open();
  w.Settings().outputDir = L"/srv/photos/converted";  // shown, never written to
  BatchDialog dialog(*backend, w.Frame(), &w.Generate().Job(), &w.Settings());
  struct Shot {
    BatchDialog* dialog;
    bool saved = false;
    GdkRectangle frame{}, client{}, owner{};
  } shot{&dialog};
  g_timeout_add(800, +[](gpointer data) -> gboolean {
    auto* s = static_cast<Shot*>(data);
    GtkWindow* box = FindToplevel([](GtkWindow* win) {
      return g_strcmp0(gtk_window_get_title(win), "Batch Conversion") == 0;
    });
    if (box) {
      GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(box));
      gdk_window_get_frame_extents(own, &s->frame);
      gdk_window_get_origin(own, &s->client.x, &s->client.y);
      s->client.width = gdk_window_get_width(own);
      s->client.height = gdk_window_get_height(own);
      gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(FindToplevel(IsMainWindow))), &s->owner);
    }
    s->saved =
        toolkit::CaptureScreen((fs::path(QUORVEL_SCREENSHOT_DIR) / "desktop-batch.png").string());
    s->dialog->dialogWindow->EndModal(toolkit::kDialogCancel);
    return G_SOURCE_REMOVE;
  }, &shot);
  fs::create_directories(QUORVEL_SCREENSHOT_DIR);
  EXPECT_EQ(dialog.Run(), toolkit::kDialogCancel);
  EXPECT_TRUE(shot.saved);
  // Framed by the window manager (a title bar above the client area) and centred over its
  // owner.
  EXPECT_LT(shot.frame.y, shot.client.y) << "the dialog has no frame";
  EXPECT_GT(shot.frame.height, shot.client.height);
  const int cx = shot.frame.x + shot.frame.width / 2;
  const int cy = shot.frame.y + shot.frame.height / 2;
  const int ox = shot.owner.x + shot.owner.width / 2;
  const int oy = shot.owner.y + shot.owner.height / 2;
  EXPECT_LE(std::abs(cx - ox), 20) << cx << " " << ox;
  EXPECT_LE(std::abs(cy - oy), 40) << cy << " " << oy;
  EXPECT_EQ(dialog.dialogWindow->Text(batch_ids::kStatus), L"Ready");
  EXPECT_EQ(dialog.dialogWindow->Text(batch_ids::kOutputEdit), L"/srv/photos/converted");
}

// A preview is never decoded beyond what a window can show: a header stating 30000 x 30000
// pixels is refused before decoding, and a very wide picture comes at kPreviewSide.
TEST_F(DesktopTest, PreviewsAreDecodedWithinLimits) {
  Open();
  const std::string huge =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x75\x30\0\0\x75\x30\x08\0\0\0\0\0\0\0\0", 33) +
      std::string("\0\0\0\0IDAT\0\0\0\0\0\0\0\0IEND\xae\x42\x60\x82", 24);
  { std::ofstream(root / "huge.png", std::ios::binary) << huge; }
  EXPECT_EQ(backend->LoadImage(root / "huge.png"), nullptr);

  GdkPixbuf* wide = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6000, 30);
  gdk_pixbuf_fill(wide, 0x40a060ff);
  ASSERT_TRUE(gdk_pixbuf_save(wide, (root / "wide.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(wide);
  const auto image = backend->LoadImage(root / "wide.png");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->Width(), toolkit::kPreviewSide);
  EXPECT_NEAR(image->Height(), 30 * toolkit::kPreviewSide / 6000, 1);
}

TEST_F(DesktopTest, ShortWindowScrollsThePanelWithTheViewerGroupShown) {
  MainWindow& w = Open();
  w.OpenFile((root / "scene.ply").wstring());
  GtkWindow* main = FindToplevel(IsMainWindow);
  ASSERT_NE(main, nullptr);
  gtk_window_resize(main, 1000, 450);
  EXPECT_TRUE(WaitFor([&] { return w.Frame()->ClientSize().height < 450; }, 30));
  Settle(300);
  EXPECT_LT(w.Frame()->PanelClientSize().width, 290);  // the scroll bar takes its share
  EXPECT_EQ(w.Frame()->Bounds(kSaveImageButton).width, w.Frame()->PanelClientSize().width - 24);
  Save("desktop-viewer-controls.png");
  w.OnPanelWheel(-120 * 3);
  Settle(300);
  EXPECT_EQ(w.Panel().ScrollY(), 120);
  gtk_window_resize(main, 1200, 800);
  EXPECT_TRUE(WaitFor([&] { return w.Frame()->ClientSize().height > 700; }, 30));
  Settle(300);
  EXPECT_EQ(w.Panel().ScrollY(), 0);
}

TEST_F(DesktopTest, GenerateThroughTheSaveDialogWritesThePly) {
  MainWindow& w = Open();
  w.Settings().modelPath = (fs::path(QUORVEL_FIXTURE_DIR) / "models" / "demo.onnx").wstring();
  w.Settings().outputDir = (root / "out").wstring();
  fs::create_directories(root / "out");
  w.Panel().RefreshModelState();
  ShowPicture(w, fs::path(QUORVEL_FIXTURE_DIR) / "images" / "sample.jpg");
  Save("desktop-image-selected.png");
  bool asked = false;
  fs::create_directories(QUORVEL_SCREENSHOT_DIR);
  AcceptNextFileChooser("desktop-save-dialog.png", &asked);
  w.OnCommand(kGenerateButton, toolkit::Notify::Clicked);
  EXPECT_TRUE(asked);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end &&
         w.Frame()->Text(kStatusLabel).rfind(L"Conversion successful!", 0) != 0 &&
         w.Frame()->Text(kStatusLabel).rfind(L"Error: ", 0) != 0) {
    Settle(50);
  }
  EXPECT_EQ(w.Frame()->Text(kStatusLabel).rfind(L"Conversion successful!", 0), 0u)
      << Utf8FromWide(w.Frame()->Text(kStatusLabel));
  EXPECT_TRUE(fs::exists(root / "out" / "sample.ply"));
  EXPECT_TRUE(w.Viewer().IsActive());
  Settle(200);
  Save("desktop-generated.png");
}

// A download in progress in both languages: the button reads "Cancel" in its place, the line
// under the bar shows the bytes and, once measured, the speed and the time left on a second
// line that is drawn whole; Cancel stops it and says so.
TEST_F(DesktopTest, DownloadInProgressShowsCancelBytesSpeedAndTimeLeft) {
  struct Case {
    std::uint16_t language;
    const wchar_t* cancel;
    const wchar_t* cancelled;
    const char* shot;
  } cases[] = {
      {0x0409, L"Cancel", L"Download cancelled. Download again to resume.",
       "desktop-download-en.png"},
      {0x0411, L"キャンセル",
       L"ダウンロードを中止しました。もう一度ダウンロードすると続きから再開します。",
       "desktop-download-ja.png"},
  };
  test::BypassProxyForLoopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    SelectLanguage(c.language);
    test::LocalHttpServer server;
    // A quick start, then a slow stream: the speed and the time left are measured meanwhile.
    test::LocalHttpServer::Reply slow = test::LocalHttpServer::Ok(test::ModelBody(40 << 20));
    slow.trickleAfterBodyBytes = 3 << 20;
    slow.trickleInterval = std::chrono::milliseconds(2);
    server.Route("/m.onnx", slow);
    MainWindow& w = Open();
    w.Model().Downloader().modelUrl = WideFromUtf8(server.Url("/m.onnx"));
    g_timeout_add(300, +[](gpointer) -> gboolean {
      GtkWindow* question =
          FindToplevel([](GtkWindow* win) { return GTK_IS_MESSAGE_DIALOG(win) != 0; });
      if (!question) return G_SOURCE_CONTINUE;
      gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_YES);
      return G_SOURCE_REMOVE;
    }, nullptr);
    w.OnCommand(kDownloadButton, toolkit::Notify::Clicked);
    ASSERT_TRUE(w.Model().DownloadRunning());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end &&
           w.Frame()->Text(kDownloadProgressText).find(L'\n') == std::wstring::npos) {
      Settle(50);
    }
    Settle(1500);
    const std::wstring text = w.Frame()->Text(kDownloadProgressText);
    EXPECT_TRUE(std::regex_match(
        text, std::wregex(L".+ \\d+ MB / 40 MB\n[\\d.]+ [KM]B/s.+\\d+:\\d\\d.*")))
        << Utf8FromWide(text);
    EXPECT_EQ(w.Frame()->Text(kDownloadButton), c.cancel);
    EXPECT_TRUE(w.Frame()->IsVisible(kDownloadButton));
    EXPECT_TRUE(w.Frame()->IsVisible(kDownloadProgress));

    // Both lines are drawn: text-coloured pixels in each half of the label's place.
    const toolkit::Rect place = w.Frame()->Bounds(kDownloadProgressText);
    EXPECT_EQ(place.height, 32);
    const int top = MenuHeight();
    GdkPixbuf* shot = Screen();
    int lit[2] = {0, 0};
    for (int half = 0; half < 2; ++half) {
      for (int y = place.y + half * 16; y < place.y + half * 16 + 16; ++y) {
        for (int x = place.x; x < place.x + place.width; ++x) {
          const Pixel p = At(shot, left + x, top + y);
          if (p.r > 120 && p.g > 120 && p.b > 120) ++lit[half];
        }
      }
    }
    g_object_unref(shot);
    EXPECT_GT(lit[0], 30);
    EXPECT_GT(lit[1], 30);
    Save(c.shot);

    w.OnCommand(kDownloadButton, toolkit::Notify::Clicked);
    const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < stop && w.Model().DownloadRunning()) Settle(50);
    EXPECT_FALSE(w.Model().DownloadRunning());
    EXPECT_EQ(w.Frame()->Text(kDownloadProgressText), c.cancelled);
    EXPECT_EQ(w.Frame()->Text(kDownloadButton), GetString(IDS_DOWNLOAD_BUTTON));
    FreshBackend();
  }
}

// Text-coloured pixels of a control of the side panel (panel origin left, top).
int LitIn(GdkPixbuf* shot, int panelX, int panelY, toolkit::Rect r) {
  int lit = 0;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      const Pixel p = At(shot, panelX + x, panelY + y);
      if (p.r > 120 && p.g > 120 && p.b > 120) ++lit;
    }
  }
  return lit;
}

// A generation of a model that runs for minutes, in both languages: the button reads Cancel in
// its place, the status line shows the stage, the seconds and the time left that an earlier
// run of the model gives; Cancel stops it, says so and leaves no file.
TEST_F(DesktopTest, GenerationShowsCancelAndTheTimeLeftAndACancelSaysSo) {
  struct Case {
    std::uint16_t language;
    const wchar_t* running;  // the status line's pattern
    const char* runningShot;
    const char* cancelledShot;
  } cases[] = {
      {0x0409, L"Running ONNX inference \\(CPU\\)… \\(\\d+ sec\\) — about \\d+ sec left",
       "desktop-generating-en.png", "desktop-generation-cancelled-en.png"},
      {0x0411, L"ONNX推論を実行中 \\(CPU\\)… \\(\\d+ 秒\\) — 残り約 \\d+ 秒",
       "desktop-generating-ja.png", "desktop-generation-cancelled-ja.png"},
  };
  const fs::path model = fs::path(QUORVEL_FIXTURE_DIR) / "models" / "slow.onnx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runningShot);
    SelectLanguage(c.language);
    MainWindow& w = Open();
    w.Settings().modelPath = model.wstring();
    w.Settings().outputDir = (root / "out").wstring();
    fs::create_directories(root / "out");
    w.Generate().Timings().Record(model.wstring(), kProviderCpu, 600.0);  // an earlier run took 10 minutes
    w.Panel().RefreshModelState();
    w.OpenFile((fs::path(QUORVEL_FIXTURE_DIR) / "images" / "sample.jpg").wstring());
    Settle(600);
    AcceptNextFileChooser();
    w.OnCommand(kGenerateButton, toolkit::Notify::Clicked);
    ASSERT_TRUE(w.Generate().Running());
    const std::wregex running(c.running);
    EXPECT_TRUE(WaitFor(
        [&] { return std::regex_match(w.Frame()->Text(kStatusLabel), running); }, 60))
        << Utf8FromWide(w.Frame()->Text(kStatusLabel));
    Settle(1200);
    EXPECT_EQ(w.Frame()->Text(kGenerateButton), GetString(IDS_CANCEL_GENERATION));
    EXPECT_TRUE(w.Frame()->IsEnabled(kGenerateButton));
    // The button's text and the status line are drawn.
    const int top = MenuHeight();
    GdkPixbuf* shot = Screen();
    EXPECT_GT(LitIn(shot, left, top, w.Frame()->Bounds(kGenerateButton)), 30);
    EXPECT_GT(LitIn(shot, left, top, w.Frame()->Bounds(kStatusLabel)), 100);
    g_object_unref(shot);
    Save(c.runningShot);

    w.OnCommand(kGenerateButton, toolkit::Notify::Clicked);
    EXPECT_TRUE(WaitFor([&] { return !w.Generate().Running(); }, 30));
    Settle(300);
    EXPECT_EQ(w.Frame()->Text(kStatusLabel), GetString(IDS_GENERATION_CANCELLED));
    EXPECT_EQ(w.Frame()->Text(kGenerateButton), GetString(IDS_GENERATE));
    EXPECT_FALSE(fs::exists(root / "out" / "sample.ply"));
    shot = Screen();
    EXPECT_GT(LitIn(shot, left, top, w.Frame()->Bounds(kStatusLabel)), 30);
    g_object_unref(shot);
    Save(c.cancelledShot);
    FreshBackend();
    fs::remove_all(root / "config");
  }
}

// The batch dialog during a run of a slow model, in both languages: the file being converted,
// the files done of all and the time left from an earlier run; its Cancel stops the running
// file and the run ends cancelled with nothing written.
TEST_F(DesktopTest, BatchRunShowsFilesDoneAndTheTimeLeftAndCancelStopsIt) {
  struct Case {
    std::uint16_t language;
    const wchar_t* running;
    const char* shot;
    const char* cancelledShot;
  } cases[] = {
      {0x0409, L"Processing 1 / 3: a.jpg\n0 / 3 files done — about \\d+ sec left",
       "desktop-batch-running-en.png", "desktop-batch-cancelled-en.png"},
      {0x0411, L"処理中 1 / 3: a.jpg\n0 / 3 ファイル完了 — 残り約 \\d+ 秒",
       "desktop-batch-running-ja.png", "desktop-batch-cancelled-ja.png"},
  };
  const fs::path model = fs::path(QUORVEL_FIXTURE_DIR) / "models" / "slow.onnx";
  fs::create_directories(root / "in");
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    fs::copy_file(fs::path(QUORVEL_FIXTURE_DIR) / "images" / "sample.jpg", root / "in" / name);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    SelectLanguage(c.language);
    fs::create_directories(root / "out");
    MainWindow& w = Open();
    w.Settings().modelPath = model.wstring();
    w.Generate().Timings().Record(model.wstring(), kProviderCpu, 300.0);
    // As when the model was chosen: its session is prepared and the status line says so.
    w.Panel().RefreshModelState();
    w.Generate().ShowReadyStatus();
    w.Model().PrepareModel();
    EXPECT_TRUE(WaitFor(
        [&] { return w.Frame()->Text(kStatusLabel).rfind(GetString(IDS_MODEL_READY), 0) == 0; },
        30))
        << Utf8FromWide(w.Frame()->Text(kStatusLabel));
    BatchDialog dialog(*backend, w.Frame(), &w.Generate().Job(), &w.Settings());
    struct Script {
      BatchDialog* dialog;
      fs::path root;
      std::wregex running;
      const char* shot;
      const char* cancelledShot;
      int step = 0;
      bool seen = false, saved = false, lit = false;
      std::wstring cancelling{}, last{};
      std::chrono::steady_clock::time_point started{};
    } script{&dialog, root, std::wregex(c.running), c.shot, c.cancelledShot};
    g_timeout_add(200, +[](gpointer data) -> gboolean {
      auto* s = static_cast<Script*>(data);
      toolkit::Dialog& d = *s->dialog->dialogWindow;
      s->last = d.Text(batch_ids::kStatus);
      if (s->step == 0) {
        d.SetText(batch_ids::kInputEdit, (s->root / "in").wstring());
        d.SetText(batch_ids::kOutputEdit, (s->root / "out").wstring());
        s->dialog->OnCommand(batch_ids::kStart, toolkit::Notify::Clicked);
        s->started = std::chrono::steady_clock::now();
        s->step = 1;
      } else if (s->step == 1) {
        const bool timedOut = std::chrono::steady_clock::now() - s->started > std::chrono::seconds(60);
        if (!std::regex_match(s->last, s->running) && !timedOut) return G_SOURCE_CONTINUE;
        s->seen = !timedOut;
        Settle(1200);  // the elapsed seconds have counted on
        GtkWindow* box = FindToplevel([](GtkWindow* win) {
          return g_strcmp0(gtk_window_get_title(win), "Batch Conversion") == 0 ||
                 g_strcmp0(gtk_window_get_title(win), "一括変換") == 0;
        });
        if (box) {
          // Both lines of the status drawn: light pixels in the upper and lower half.
          GtkWidget* status = FindWidget(GTK_WIDGET(box), [](GtkWidget* x) {
            return GTK_IS_LABEL(x) && std::wstring(WideFromUtf8(gtk_label_get_text(GTK_LABEL(x))))
                                              .find(L'\n') != std::wstring::npos;
          });
          if (status) {
            GtkAllocation a;
            gtk_widget_get_allocation(status, &a);
            int ox = 0, oy = 0;
            gdk_window_get_origin(gtk_widget_get_window(status), &ox, &oy);
            GdkPixbuf* shot = Screen();
            int lit[2] = {0, 0};
            for (int y = 0; y < a.height; ++y) {
              for (int x = 0; x < a.width; ++x) {
                const Pixel p = At(shot, ox + a.x + x, oy + a.y + y);
                if (p.r + p.g + p.b > 360) ++lit[y < a.height / 2 ? 0 : 1];
              }
            }
            g_object_unref(shot);
            s->lit = lit[0] > 30 && lit[1] > 30;
          }
        }
        s->saved = toolkit::CaptureScreen((fs::path(QUORVEL_SCREENSHOT_DIR) / s->shot).string());
        s->dialog->OnCommand(batch_ids::kCancel, toolkit::Notify::Clicked);
        s->cancelling = d.Text(batch_ids::kStatus);
        s->step = 2;
      } else if (d.IsVisible(batch_ids::kClose)) {
        Settle(300);
        toolkit::CaptureScreen((fs::path(QUORVEL_SCREENSHOT_DIR) / s->cancelledShot).string());
        d.EndModal(toolkit::kDialogOk);
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }, &script);
    fs::create_directories(QUORVEL_SCREENSHOT_DIR);
    dialog.Run();
    EXPECT_TRUE(script.seen) << Utf8FromWide(script.last);
    EXPECT_TRUE(script.saved);
    EXPECT_TRUE(script.lit) << "both lines of the status are drawn";
    EXPECT_EQ(script.cancelling, GetString(IDS_BATCH_CANCEL_PENDING));
    EXPECT_EQ(dialog.dialogWindow->Text(batch_ids::kStatus).rfind(GetString(IDS_BATCH_CANCELLED), 0),
              0u)
        << Utf8FromWide(dialog.dialogWindow->Text(batch_ids::kStatus));
    EXPECT_TRUE(fs::is_empty(root / "out"));
    FreshBackend();
    fs::remove_all(root / "config");
  }
}

GtkWidget* FindMenuBar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = FindMenuBar(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

TEST_F(DesktopTest, ControlsMenuShowsTheStereoModeOfAShownSplat) {
  MainWindow& w = Open();
  w.Settings().stereoMode = 3;
  w.OpenFile((root / "scene.ply").wstring());
  GtkWindow* main = FindToplevel(IsMainWindow);
  ASSERT_NE(main, nullptr);
  GtkWidget* bar = FindMenuBar(GTK_WIDGET(main));
  ASSERT_NE(bar, nullptr);
  GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
  ASSERT_EQ(g_list_length(menus), 5u);
  GtkWidget* controls = GTK_WIDGET(g_list_nth_data(menus, 2));
  g_list_free(menus);
  GtkWidget* popup = gtk_menu_item_get_submenu(GTK_MENU_ITEM(controls));
  ASSERT_NE(popup, nullptr);
  GList* items = gtk_container_get_children(GTK_CONTAINER(popup));
  GtkWidget* stereo = GTK_WIDGET(g_list_nth_data(items, 3));
  g_list_free(items);
  GtkWidget* modes = gtk_menu_item_get_submenu(GTK_MENU_ITEM(stereo));
  ASSERT_NE(modes, nullptr);
  GList* modeItems = gtk_container_get_children(GTK_CONTAINER(modes));
  ASSERT_EQ(g_list_length(modeItems), 8u);
  for (int i = 0; i < 8; ++i) {
    auto* item = GTK_CHECK_MENU_ITEM(g_list_nth_data(modeItems, static_cast<guint>(i)));
    EXPECT_EQ(gtk_check_menu_item_get_active(item) != 0, i == 3) << i;
  }
  // Choosing a mode from the menu goes through the dispatcher.
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(modeItems, 7)));
  g_list_free(modeItems);
  Settle(100);  // the command arrives from the main loop
  EXPECT_EQ(w.Settings().stereoMode, 7);
  gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), controls);
  Settle(300);
  gtk_menu_shell_select_item(GTK_MENU_SHELL(popup), stereo);
  Settle(500);
  Save("desktop-menu.png");
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
  Settle(100);
}

TEST_F(DesktopTest, StereoSubmenuIsGreyedWithoutASplatAndTheCheckedRadioReloads) {
  MainWindow& w = Open();
  GtkWindow* main = FindToplevel(IsMainWindow);
  ASSERT_NE(main, nullptr);
  GtkWidget* bar = FindMenuBar(GTK_WIDGET(main));
  ASSERT_NE(bar, nullptr);
  GList* menus = gtk_container_get_children(GTK_CONTAINER(bar));
  GtkWidget* controls = gtk_menu_item_get_submenu(GTK_MENU_ITEM(g_list_nth_data(menus, 2)));
  g_list_free(menus);
  GList* items = gtk_container_get_children(GTK_CONTAINER(controls));
  GtkWidget* stereo = GTK_WIDGET(g_list_nth_data(items, 3));
  g_list_free(items);
  ASSERT_NE(gtk_menu_item_get_submenu(GTK_MENU_ITEM(stereo)), nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(stereo));  // the entry itself, not only its items

  w.Settings().isSharpMode = true;
  w.OpenFile((root / "scene.ply").wstring());
  Settle(300);
  EXPECT_TRUE(gtk_widget_get_sensitive(stereo));
  // A click on the radio button that is already checked reloads the viewer like any other
  // (which resets focus and depth).
  w.Settings().focus = 40;
  w.Frame()->SetPosition(kFocusSlider, 40);
  GtkWidget* sharp = FindWidget(GTK_WIDGET(main), [](GtkWidget* x) {
    return GTK_IS_RADIO_BUTTON(x) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(x)), "SHARP") == 0;
  });
  ASSERT_NE(sharp, nullptr);
  ASSERT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sharp)));
  gtk_button_clicked(GTK_BUTTON(sharp));
  Settle(300);
  EXPECT_EQ(w.Settings().focus, 0);
  EXPECT_EQ(w.Frame()->Position(kFocusSlider), 0);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(sharp)));
  EXPECT_TRUE(w.Settings().isSharpMode);
}

TEST_F(DesktopTest, BatchRunAsksTheConflictQuestionAndFinishes) {
  MainWindow& w = Open();
  w.Settings().modelPath = (fs::path(QUORVEL_FIXTURE_DIR) / "models" / "demo.onnx").wstring();
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  for (const char* name : {"a.jpg", "b.jpg"}) {
    fs::copy_file(fs::path(QUORVEL_FIXTURE_DIR) / "images" / "sample.jpg", root / "in" / name);
  }
  { std::ofstream(root / "out" / "a.ply") << "old"; }
  BatchDialog dialog(*backend, w.Frame(), &w.Generate().Job(), &w.Settings());
  struct Script {
    BatchDialog* dialog;
    fs::path root;
    int step = 0;
    bool askedConflict = false;
  } script{&dialog, root};
  // Drives the dialog from the main loop: fill the folders, start, answer the question, close.
  g_timeout_add(300, +[](gpointer data) -> gboolean {
    auto* s = static_cast<Script*>(data);
    toolkit::Dialog& d = *s->dialog->dialogWindow;
    if (s->step == 0) {
      d.SetText(batch_ids::kInputEdit, (s->root / "in").wstring());
      d.SetText(batch_ids::kOutputEdit, (s->root / "out").wstring());
      s->dialog->OnCommand(batch_ids::kStart, toolkit::Notify::Clicked);
      s->step = 1;
      return G_SOURCE_CONTINUE;
    }
    if (s->step == 1) {
      GtkWindow* question = FindToplevel([](GtkWindow* win) {
        return g_strcmp0(gtk_window_get_title(win), "Conflict Resolution") == 0;
      });
      if (!question) return G_SOURCE_CONTINUE;
      s->askedConflict = true;
      toolkit::CaptureScreen((fs::path(QUORVEL_SCREENSHOT_DIR) / "desktop-conflict.png").string());
      // Press "Rename All (Keep Both)".
      GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(question));
      GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
      for (GList* l = children; l; l = l->next) {
        if (GTK_IS_BUTTON(l->data) &&
            g_strcmp0(gtk_button_get_label(GTK_BUTTON(l->data)), "Rename All (Keep Both)") == 0) {
          gtk_button_clicked(GTK_BUTTON(l->data));
        }
      }
      g_list_free(children);
      s->step = 2;
      return G_SOURCE_CONTINUE;
    }
    if (d.IsVisible(batch_ids::kClose)) {
      toolkit::CaptureScreen(
          (fs::path(QUORVEL_SCREENSHOT_DIR) / "desktop-batch-done.png").string());
      d.EndModal(toolkit::kDialogOk);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, &script);
  fs::create_directories(QUORVEL_SCREENSHOT_DIR);
  EXPECT_EQ(dialog.Run(), toolkit::kDialogOk);
  EXPECT_TRUE(script.askedConflict);
  EXPECT_EQ(dialog.dialogWindow->Text(batch_ids::kStatus),
            L"Batch conversion complete! 2 converted, 0 failed");
  EXPECT_TRUE(dialog.dialogWindow->IsVisible(batch_ids::kOpenOutput));
  EXPECT_EQ(dialog.dialogWindow->Position(batch_ids::kProgress), 100);
  EXPECT_TRUE(fs::exists(root / "out" / "a(1).ply"));
  EXPECT_TRUE(fs::exists(root / "out" / "b.ply"));
}

TEST_F(DesktopTest, FullScreenWithF11AndBackWithEnterToTheMaximizedWindow) {
  MainWindow& w = Open();
  GtkWindow* main = FindToplevel(IsMainWindow);
  ASSERT_NE(main, nullptr);
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(main));
  gtk_window_maximize(main);
  ASSERT_TRUE(WaitFor([&] { return gdk_window_get_state(top) & GDK_WINDOW_STATE_MAXIMIZED; }, 30));
  Settle(300);
  GdkRectangle before;
  gdk_window_get_frame_extents(top, &before);
  gtk_window_set_focus(main, nullptr);

  PressKey(GTK_WIDGET(main), GDK_KEY_F11);
  EXPECT_TRUE(WaitFor([&] { return w.Frame()->ClientSize() == toolkit::Size{1280, 800}; }, 30));
  Settle(300);
  EXPECT_TRUE(w.IsFullScreen());
  EXPECT_FALSE(w.Frame()->HasMenuBar());
  EXPECT_TRUE(gdk_window_get_state(top) & GDK_WINDOW_STATE_FULLSCREEN);
  GdkRectangle full;
  gdk_window_get_frame_extents(top, &full);
  // The whole monitor, without frame or menu bar: the panel and the viewer follow.
  EXPECT_EQ((std::tuple{full.x, full.y, full.width, full.height}), (std::tuple{0, 0, 1280, 800}));
  EXPECT_EQ(w.Frame()->ClientSize(), (toolkit::Size{1280, 800}));
  EXPECT_EQ(w.Frame()->PanelClientSize().height, 800);
  Save("desktop-full-screen.png");

  PressKey(GTK_WIDGET(main), GDK_KEY_Return);
  EXPECT_TRUE(WaitFor([&] {
    GdkRectangle now;
    gdk_window_get_frame_extents(top, &now);
    return now.width == before.width && now.height == before.height;
  }, 30));
  Settle(300);
  EXPECT_FALSE(w.IsFullScreen());
  EXPECT_TRUE(w.Frame()->HasMenuBar());
  EXPECT_FALSE(gdk_window_get_state(top) & GDK_WINDOW_STATE_FULLSCREEN);
  EXPECT_TRUE(gdk_window_get_state(top) & GDK_WINDOW_STATE_MAXIMIZED);
  GdkRectangle after;
  gdk_window_get_frame_extents(top, &after);
  EXPECT_EQ((std::tuple{after.x, after.y, after.width, after.height}),
            (std::tuple{before.x, before.y, before.width, before.height}));
}

// A top-level X window by its title (the drag source runs in a process of its own).
Window FindXWindow(Display* display, Window from, const char* title) {
  char* name = nullptr;
  if (XFetchName(display, from, &name) && name) {
    const bool match = std::string(name) == title;
    XFree(name);
    if (match) return from;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, from, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) found = FindXWindow(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// Drags `file` from another program onto the main window's viewer area with the pointer and
// waits until `taken` holds (the other program supplies the file's name until then).
// `whileOver` runs with the file held over the target, before it is let go.
void DropFromAnotherProgram(const fs::path& file, int toX, int toY,
                            const std::function<bool()>& taken,
                            const std::function<void()>& whileOver = nullptr) {
  const std::string x = "1060";
  const std::string y = "600";
  gchar* argv[] = {const_cast<gchar*>(QUORVEL_DRAG_SOURCE), const_cast<gchar*>(file.c_str()),
                   const_cast<gchar*>(x.c_str()), const_cast<gchar*>(y.c_str()), nullptr};
  GPid child = 0;
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &child, nullptr));
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  Window source = 0;
  WaitFor([&] {
    source = FindXWindow(display, DefaultRootWindow(display), "drag source");
    return source != 0;
  }, 30);
  ASSERT_NE(source, 0u) << "the drag source did not appear";
  Settle(500);
  int sx = 0;
  int sy = 0;
  Window ignored = 0;
  XTranslateCoordinates(display, source, DefaultRootWindow(display), 80, 60, &sx, &sy, &ignored);
  auto move = [&](int px, int py) {
    XTestFakeMotionEvent(display, -1, px, py, CurrentTime);
    XFlush(display);
    Settle(30);
  };
  move(sx, sy);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  Settle(100);
  for (int step = 1; step <= 20; ++step) move(sx + (toX - sx) * step / 20, sy + (toY - sy) * step / 20);
  Settle(200);
  move(toX + 2, toY + 2);
  Settle(300);
  if (whileOver) whileOver();
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  EXPECT_TRUE(WaitFor(taken, 30)) << file << " was not taken";
  Settle(300);
  kill(child, SIGTERM);
  g_spawn_close_pid(child);
  Settle(200);
}

TEST_F(DesktopTest, AnImageAndASplatDroppedFromAnotherProgramOpen) {
  MainWindow& w = Open();
  int x = 0;
  int y = 0;
  ClientOrigin(x, y);
  const fs::path photo = root / "dropped photo.jpg";
  fs::copy_file(fs::path(QUORVEL_FIXTURE_DIR) / "images" / "sample.jpg", photo);
  const fs::path splat = root / "dropped scene.ply";
  { std::ofstream(splat) << "ply\n"; }

  DropFromAnotherProgram(photo, x + 600, y + 300, [&] { return w.InputImagePath() == photo; });
  EXPECT_EQ(w.InputImagePath(), photo.wstring());
  EXPECT_EQ(w.PreviewImagePath(), photo.wstring());
  EXPECT_FALSE(w.Viewer().IsActive());
  Save("desktop-dropped-image.png");

  DropFromAnotherProgram(splat, x + 600, y + 300, [&] { return w.Viewer().IsActive(); });
  EXPECT_TRUE(w.Viewer().IsActive());
  EXPECT_EQ(w.Viewer().CurrentSplatPath(), splat.wstring());
  EXPECT_EQ(w.Frame()->Text(kDropHint), L"dropped scene.ply");

  // The browser view covers the viewer area now: a file dropped on it, or on the side panel,
  // opens the same way, and the window shows it will take the file while it is held over it.
  const fs::path second = root / "second scene.ply";
  { std::ofstream(second) << "ply\n"; }
  auto frameShown = [] {
    GdkPixbuf* shot = Screen();
    int n = 0;
    for (int py = 0; py < gdk_pixbuf_get_height(shot); ++py) {
      for (int px = 0; px < gdk_pixbuf_get_width(shot); ++px) {
        const Pixel p = At(shot, px, py);
        if (std::abs(p.r - 41) < 12 && std::abs(p.g - 140) < 12 && std::abs(p.b - 242) < 12) ++n;
      }
    }
    g_object_unref(shot);
    return n;
  };
  int whileHeld = 0;
  auto shows = [&](const fs::path& file) {
    return [&w, file] { return w.Viewer().CurrentSplatPath() == file.wstring(); };
  };
  DropFromAnotherProgram(second, x + 600, y + 300, shows(second), [&] {
    WaitFor([&] { return (whileHeld = frameShown()) > 10000; }, 20);
    Save("desktop-dragging-over-viewer.png");
  });
  EXPECT_GT(whileHeld, 10000) << "the window does not show that it takes the file";
  EXPECT_TRUE(WaitFor([&] { return frameShown() < 100; }, 10))
      << "the drop frame stays after the drop";
  EXPECT_EQ(w.Viewer().CurrentSplatPath(), second.wstring());
  DropFromAnotherProgram(splat, x + 150, y + 20, shows(splat));
  EXPECT_EQ(w.Viewer().CurrentSplatPath(), splat.wstring());
}

// `quorvel FILE`, as a file manager's "Open with" starts it: the photo (named relative to the
// working folder) is selected and previewed at once, also when its name is no UTF-8.
TEST_F(DesktopTest, ProgramStartedWithAPhotoPreviewsIt) {
  int run = 0;
  for (const std::string stem : {"my photo", "\xff\xfe photo"}) {
    SCOPED_TRACE(stem);
    const std::string name = stem + ".jpg";
    const fs::path home = root / ("started " + std::to_string(++run));
    fs::create_directories(home);
    fs::copy_file(fs::path(QUORVEL_FIXTURE_DIR) / "images" / "sample.jpg", home / name);
    gchar* argv[] = {const_cast<gchar*>(QUORVEL_PROGRAM), const_cast<gchar*>(name.c_str()), nullptr};
    gchar** env = g_get_environ();
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      env = g_environ_setenv(env, variable, (home / variable).c_str(), TRUE);
    }
    GPid child = 0;
    const gboolean started = g_spawn_async(home.c_str(), argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                           nullptr, &child, nullptr);
    g_strfreev(env);
    ASSERT_TRUE(started);
    // The photo's green meadow, drawn by the other process.
    auto meadow = [] {
      GdkPixbuf* shot = Screen();
      int n = 0;
      for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 2) {
        for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 2) {
          const Pixel p = At(shot, x, y);
          if (p.g > 120 && p.r < 110 && p.b < 90) ++n;
        }
      }
      g_object_unref(shot);
      return n;
    };
    bool shown = false;
    int status = -1;
    for (int i = 0; i < 300 && !shown; ++i) {  // a guard against a hang, not a time limit
      Settle(200);
      shown = meadow() > 10000;
      if (waitpid(child, &status, WNOHANG) == child) break;  // ended (an abort) before showing it
    }
    if (stem == "my photo") Save("program-opened-with-photo.png");
    if (status == -1) {
      kill(child, SIGTERM);
      waitpid(child, &status, 0);
    }
    g_spawn_close_pid(child);
    EXPECT_TRUE(shown) << "the photo given on the command line is not previewed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    AppSettings stored;
    setenv("XDG_CONFIG_HOME", (home / "XDG_CONFIG_HOME").c_str(), 1);
    stored.Load();
    EXPECT_EQ(stored.outputFilename, WidePathFromUtf8(stem) + L".ply");
  }
}

TEST_F(DesktopTest, ClosingTheWindowSavesTheSettings) {
  MainWindow& w = Open();
  w.Settings().stereoMode = 4;
  w.Frame()->Destroy();
  AppSettings stored;
  stored.Load();
  EXPECT_EQ(stored.stereoMode, 4);
}

}  // namespace
}  // namespace quorvel::test
