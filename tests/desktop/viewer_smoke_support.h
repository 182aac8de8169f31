#pragma once
// Helpers of the viewer's desktop smoke tests: waiting for the view, counting screen pixels, a
// generated splat scene, and answers to the program's message boxes and file dialogs.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/assets.h"
#include "app/strings.h"
#include "desktop_support.h"
#include "platform/text.h"
#include "ui/main_window.h"

namespace quorvel::test {

namespace fs = std::filesystem;

// A key press and release as the X server would deliver them, with modifiers held.
inline void PressKey(GtkWidget* view, guint keyval, GdkModifierType state) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* key = gdk_event_new(type);
    key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(view))));
    key->key.keyval = keyval;
    key->key.state = state;
    key->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    key->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(key, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(key);
    gdk_event_free(key);
  }
  g_free(keys);
}

// The colours of the generated scene as the viewer draws them.
inline bool IsWall(Pixel p) { return p.b > 150 && p.r < 120 && p.g > 80 && p.g < 200; }
inline bool IsSquare(Pixel p) { return p.r > 190 && p.g > 50 && p.g < 180 && p.b < 100; }
// The wall and the square as the grey anaglyph draws them: mid-grey with green equal to blue.
// The white of a view that has not drawn yet is not.
inline bool IsAnaglyphGrey(Pixel p) { return p.g > 60 && p.g < 200 && std::abs(p.g - p.b) <= 6; }

inline int Count(GdkPixbuf* image, bool (*match)(Pixel), toolkit::Rect r) {
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  const int w = gdk_pixbuf_get_width(image);
  const int h = gdk_pixbuf_get_height(image);
  int n = 0;
  for (int y = std::max(0, r.y); y < std::min(h, r.y + r.height); ++y) {
    for (int x = std::max(0, r.x); x < std::min(w, r.x + r.width); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (match({p[0], p[1], p[2]})) ++n;
    }
  }
  return n;
}

inline int Count(bool (*match)(Pixel), toolkit::Rect r) {
  GdkPixbuf* shot = Screen();
  const int n = Count(shot, match, r);
  g_object_unref(shot);
  return n;
}

// Share of the pixels of `r` on screen that differ from `before` by more than 40 in a channel.
inline double ChangedShare(GdkPixbuf* before, toolkit::Rect r) {
  GdkPixbuf* now = Screen();
  const int channels = gdk_pixbuf_get_n_channels(now);
  const int stride = gdk_pixbuf_get_rowstride(now);
  const int oldChannels = gdk_pixbuf_get_n_channels(before);
  const int oldStride = gdk_pixbuf_get_rowstride(before);
  int changed = 0;
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      const guchar* a = gdk_pixbuf_get_pixels(now) + y * stride + x * channels;
      const guchar* b = gdk_pixbuf_get_pixels(before) + y * oldStride + x * oldChannels;
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > 40) {
          ++changed;
          break;
        }
      }
    }
  }
  g_object_unref(now);
  return r.width * r.height > 0 ? static_cast<double>(changed) / (r.width * r.height) : 0;
}

struct SceneSplat {
  float x, y, z, r, g, b, s;
};

// A blue wall behind the origin and an orange square well in front of it.
inline std::vector<SceneSplat> Scene(float wallR = 0.15f, float wallG = 0.55f, float wallB = 0.85f) {
  using Splat = SceneSplat;
  std::vector<Splat> splats;
  auto grid = [&](float from, float to, float z, float step, float r, float g, float b, float s) {
    const int n = static_cast<int>(std::lround((to - from) / step));
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        splats.push_back({from + step * static_cast<float>(i), from + step * static_cast<float>(j), z, r, g, b, s});
      }
    }
  };
  grid(-2.5f, 2.5f, 1.5f, 0.1f, wallR, wallG, wallB, 0.07f);
  grid(-0.15f, 0.15f, -1.2f, 0.03f, 0.95f, 0.45f, 0.1f, 0.035f);
  return splats;
}

// The scene as a binary PLY in the common 3D Gaussian Splatting layout.
inline void WriteScene(const fs::path& file) {
  const std::vector<SceneSplat> splats = Scene();
  std::ofstream out(file, std::ios::binary);
  out << "ply\nformat binary_little_endian 1.0\nelement vertex " << splats.size() << "\n";
  for (const char* p : {"x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0",
                        "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"}) {
    out << "property float " << p << "\n";
  }
  out << "end_header\n";
  constexpr float kShC0 = 0.28209479177387814f;
  for (const SceneSplat& s : splats) {
    const float scale = std::log(s.s);
    const float values[14] = {s.x, s.y, s.z, (s.r - 0.5f) / kShC0, (s.g - 0.5f) / kShC0,
                              (s.b - 0.5f) / kShC0, std::log(0.99f / 0.01f), scale, scale, scale,
                              1, 0, 0, 0};
    out.write(reinterpret_cast<const char*>(values), sizeof values);
  }
}

// The scene with a green wall in the .splat layout: position and scale as floats, colour and
// opacity as bytes, the rotation as bytes of q * 128 + 128 (w first).
inline bool IsGreenWall(Pixel p) { return p.g > 140 && p.r < 120 && p.b < 120; }
inline void WriteSplatScene(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  for (const SceneSplat& s : Scene(0.2f, 0.75f, 0.3f)) {
    const float values[6] = {s.x, s.y, s.z, s.s, s.s, s.s};
    out.write(reinterpret_cast<const char*>(values), sizeof values);
    auto byte = [](float v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    const unsigned char rest[8] = {byte(s.r), byte(s.g), byte(s.b), 252, 255, 128, 128, 128};
    out.write(reinterpret_cast<const char*>(rest), sizeof rest);
  }
}

// Answers every message box the program shows (No to questions, OK otherwise), counting them
// and keeping the last text.
inline int* answeredCounter = nullptr;
inline std::string lastMessage;
inline void AnswerMessages(int* counter) {
  answeredCounter = counter;
  g_timeout_add(100, +[](gpointer) -> gboolean {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      gchar* text = nullptr;
      GtkMessageType type = GTK_MESSAGE_INFO;
      g_object_get(l->data, "text", &text, "message-type", &type, nullptr);
      lastMessage = text ? text : "";
      g_free(text);
      if (answeredCounter) ++*answeredCounter;
      gtk_dialog_response(GTK_DIALOG(l->data),
                          type == GTK_MESSAGE_QUESTION ? GTK_RESPONSE_NO : GTK_RESPONSE_OK);
    }
    g_list_free(toplevels);
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

// Answers the next file dialog with folder/name.
inline void AnswerFileDialogs(const fs::path& folder, const std::string& name) {
  struct Answer {
    std::string folder, name;
    bool answered = false;
  };
  // The chooser loads its folder in the background and may refuse an early answer: answer
  // again until it has gone.
  g_timeout_add_full(G_PRIORITY_DEFAULT, 200, +[](gpointer data) -> gboolean {
    auto* answer = static_cast<Answer*>(data);
    GList* toplevels = gtk_window_list_toplevels();
    bool open = false;
    for (GList* l = toplevels; l; l = l->next) {
      if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      open = true;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(l->data);
      gtk_file_chooser_set_current_folder(chooser, answer->folder.c_str());
      gtk_file_chooser_set_current_name(chooser, answer->name.c_str());
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
      answer->answered = true;
      break;
    }
    g_list_free(toplevels);
    return answer->answered && !open ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, new Answer{folder.string(), name}, +[](gpointer data) { delete static_cast<Answer*>(data); });
}

// The visible web view of the main frame's viewer area (nullptr: none).
inline GtkWidget* ShownWebView(MainWindow& w) {
  auto* layout = static_cast<GtkWidget*>(w.Frame()->NativeViewerArea());
  GtkWidget* view = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(layout));
  for (GList* l = children; l; l = l->next) {
    if (WEBKIT_IS_WEB_VIEW(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      view = GTK_WIDGET(l->data);
    }
  }
  g_list_free(children);
  return view;
}

// The value of `script` in the page of `view` as text ("" when it fails or has not answered
// within half a minute).
inline std::string Evaluate(GtkWidget* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may come after an answer given up on.
  auto result = std::make_shared<Result>();
  webkit_web_view_evaluate_javascript(
      WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* r, gpointer data) {
        std::unique_ptr<std::shared_ptr<Result>> out(static_cast<std::shared_ptr<Result>*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), r, nullptr);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          (*out)->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        (*out)->done = true;
      },
      new std::shared_ptr<Result>(result));
  WaitFor([&] { return result->done; }, 30);
  return result->done ? result->text : std::string();
}

class ViewerDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quorvel-viewer-" + std::to_string(getpid()));
    UseScratchHome(root);
    toolkit::StartError reason;
    backend = toolkit::CreatePlatformUi(&reason);
    ASSERT_NE(backend, nullptr) << reason.detail;
    SelectLanguage(0x0409);
    ASSERT_TRUE(ExtractEmbeddedAssets(paths));
    scene = root / "scene with spaces & more.ply";
    WriteScene(scene);
  }
  void TearDown() override {
    window.reset();
    Settle(100);
    paths.RemoveWebAssetDir();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  MainWindow& OpenWindow() {
    window = std::make_unique<MainWindow>(*backend, paths.webAssetDir, root.wstring());
    EXPECT_TRUE(window->Create());
    window->Frame()->Show();
    EXPECT_TRUE(WaitFor([&] { return window->Viewer().MainViewReady(); })) << "the browser view did not start";
    Settle(500);
    return *window;
  }
  // The viewer area in screen coordinates.
  toolkit::Rect ViewerOnScreen() {
    auto* layout = static_cast<GtkWidget*>(window->Frame()->NativeViewerArea());
    gint x = 0;
    gint y = 0;
    gdk_window_get_origin(gtk_widget_get_window(layout), &x, &y);
    const toolkit::Rect r = window->Viewer().ViewerRect();
    return {x + r.x, y + r.y, r.width, r.height};
  }
  int CountViewer(bool (*match)(Pixel)) { return Count(match, ViewerOnScreen()); }
  // The shown viewer page has drawn its file: its loading indicator went after the scene's
  // first frame. Until then the screen may still show the page it replaced.
  bool SceneDrawn() {
    static const char kDrawn[] =
        "String(!!window.gaus3d && window.gaus3d.frameCount > 0 && "
        "document.getElementById('loading').classList.contains('done'))";
    GtkWidget* view = ShownWebView(*window);
    return view && Evaluate(view, kDrawn) == "true";
  }

  std::unique_ptr<toolkit::Ui> backend;
  AssetPaths paths;
  fs::path root;
  fs::path scene;
  std::unique_ptr<MainWindow> window;
};

}  // namespace quorvel::test
