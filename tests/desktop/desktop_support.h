#pragma once
// What every desktop test needs on the real GTK backend: the program's settings and data in a
// scratch home, the main loop run for a while, pixels of the screen and screenshots.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/gtk/gtk_ui.h"

namespace quorvel::test {

// Settings, data and caches of the program in folders below `root` (made fresh), and the file
// chooser's state in memory instead of a settings daemon. Before the backend starts.
inline void UseScratchHome(const std::filesystem::path& root) {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
}

// Runs the main loop for a while so that the X server has drawn everything.
inline void Settle(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs the loop until `done` holds; false after `guardSeconds` (a hang guard, not a timing
// check: software WebGL on two cores is slow).
inline bool WaitFor(const std::function<bool()>& done, int guardSeconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    Settle(150);
  }
  return done();
}

struct Pixel {
  int r, g, b;
};

// The whole screen as drawn now; the caller unrefs it.
inline GdkPixbuf* Screen() {
  GdkWindow* root = gdk_get_default_root_window();
  return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                    gdk_window_get_height(root));
}

inline Pixel At(GdkPixbuf* shot, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                    x * gdk_pixbuf_get_n_channels(shot);
  return {p[0], p[1], p[2]};
}

// A screenshot into the build tree's screenshots folder.
inline void Save(const char* name) {
  std::filesystem::create_directories(QUORVEL_SCREENSHOT_DIR);
  ASSERT_TRUE(
      toolkit::CaptureScreen((std::filesystem::path(QUORVEL_SCREENSHOT_DIR) / name).string()));
}

}  // namespace quorvel::test
