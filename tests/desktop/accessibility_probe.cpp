// An assistive-technology client of the running desktop program, as a screen reader would be:
// over AT-SPI it finds the main window's "Batch Conversion" button, presses it, reads the
// batch dialog that opens (while the dialog is open and modal), and closes it with its Cancel
// button. Exits 0 when all of that worked, 1 with the reason otherwise.
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace {

std::string NameOf(AtspiAccessible* accessible) {
  gchar* name = atspi_accessible_get_name(accessible, nullptr);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// Depth-first: the first descendant (or `root` itself) for which `match` holds; a new reference.
AtspiAccessible* Find(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& match,
                      int depth = 0) {
  if (match(root)) return static_cast<AtspiAccessible*>(g_object_ref(root));
  if (depth > 12) return nullptr;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr);
    if (!child) continue;
    AtspiAccessible* found = Find(child, match, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

void CollectNames(AtspiAccessible* root, std::set<std::string>& names, int depth = 0) {
  const std::string name = NameOf(root);
  if (!name.empty()) names.insert(name);
  if (depth > 12) return;
  const gint count = atspi_accessible_get_child_count(root, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr);
    if (!child) continue;
    CollectNames(child, names, depth + 1);
    g_object_unref(child);
  }
}

// Polls `find` for up to `seconds`; the program and the bus start in their own time.
AtspiAccessible* WaitFor(const std::function<AtspiAccessible*()>& find, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (AtspiAccessible* found = find()) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return nullptr;
}

AtspiAccessible* FindApplication() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* app = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < count && !app; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (child && NameOf(child) == "quorvel") app = static_cast<AtspiAccessible*>(g_object_ref(child));
    if (child) g_object_unref(child);
  }
  g_object_unref(desktop);
  return app;
}

bool Showing(AtspiAccessible* accessible) {
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  if (states) g_object_unref(states);
  return showing;
}

AtspiAccessible* ShownWindow(AtspiAccessible* app, const std::string& title) {
  const gint count = atspi_accessible_get_child_count(app, nullptr);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(app, i, nullptr);
    if (!child) continue;
    if (NameOf(child) == title && Showing(child)) return child;
    g_object_unref(child);
  }
  return nullptr;
}

AtspiAccessible* Button(AtspiAccessible* root, const std::string& name) {
  return Find(root, [&](AtspiAccessible* a) {
    return atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PUSH_BUTTON && NameOf(a) == name;
  });
}

// Presses through the button's first action; false (with the reason) when the request fails,
// for example because the program does not answer it.
bool Press(AtspiAccessible* button) {
  AtspiAction* action = atspi_accessible_get_action_iface(button);
  if (!action) return false;
  GError* error = nullptr;
  const gboolean done = atspi_action_do_action(action, 0, &error);
  g_object_unref(action);
  if (error) {
    std::fprintf(stderr, "press: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  return done;
}

int Fail(const char* what) {
  std::fprintf(stderr, "accessibility: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  if (atspi_init() < 0) return Fail("no accessibility bus");
  // A request the program leaves unanswered fails after this long instead of the default 25 s.
  atspi_set_timeout(5000, 5000);

  AtspiAccessible* app = WaitFor(FindApplication, 30);
  if (!app) return Fail("the program did not appear on the accessibility bus");
  AtspiAccessible* mainWindow = WaitFor([&] { return ShownWindow(app, "Quorvel"); }, 20);
  if (!mainWindow) return Fail("no main window");
  AtspiAccessible* batch = WaitFor([&] { return Button(mainWindow, "Batch Conversion"); }, 10);
  if (!batch) return Fail("no Batch Conversion button");
  if (!Press(batch)) return Fail("pressing Batch Conversion was not answered");

  AtspiAccessible* dialog = WaitFor([&] { return ShownWindow(app, "Batch Conversion"); }, 10);
  if (!dialog) return Fail("the batch dialog did not appear");
  std::set<std::string> names;
  CollectNames(dialog, names);
  for (const char* expected : {"Input Folder:", "Output Folder:", "Ready", "Start Conversion", "Cancel"}) {
    if (names.count(expected) == 0) {
      std::fprintf(stderr, "the dialog reads:");
      for (const std::string& n : names) std::fprintf(stderr, " [%s]", n.c_str());
      std::fprintf(stderr, "\n");
      return Fail("a text of the batch dialog cannot be read");
    }
  }
  AtspiAccessible* cancel = Button(dialog, "Cancel");
  if (!cancel || !Press(cancel)) return Fail("pressing Cancel was not answered");
  g_object_unref(cancel);
  g_object_unref(dialog);
  // The dialog has gone and the main window answers again.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  AtspiAccessible* still = ShownWindow(app, "Batch Conversion");
  while (still && std::chrono::steady_clock::now() < end) {
    g_object_unref(still);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    still = ShownWindow(app, "Batch Conversion");
  }
  if (still) return Fail("Cancel did not close the dialog");
  AtspiAccessible* again = Button(mainWindow, "Batch Conversion");
  if (!again) return Fail("the main window cannot be read after the dialog");
  g_object_unref(again);
  g_object_unref(batch);
  g_object_unref(mainWindow);
  g_object_unref(app);
  std::printf("ok\n");
  return 0;
}
