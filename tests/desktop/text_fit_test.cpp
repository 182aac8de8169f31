// Every text of the side panel (viewer group shown), the menu bar, the batch dialog, the
// conflict question and the Quilt Settings dialog is shown whole, in English and in Japanese,
// on the real GTK backend. CTest runs this at the default text scale and at 125 %
// (GDK_DPI_SCALE=1.25). A text is cut short when its layout (wrapped where the label wraps) is
// wider or taller than the label's allocation, or when its control grew out of the place the
// program gave it (over its neighbours or out of the panel).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/strings.h"
#include "ui/batch_dialog.h"
#include "desktop_support.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"
#include "ui/quilt_settings_dialog.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace ui_ids;

void ForEach(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  visit(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next) ForEach(GTK_WIDGET(l->data), visit);
  g_list_free(children);
}

bool Shown(GtkWidget* w) { return gtk_widget_get_visible(w) && gtk_widget_get_mapped(w); }

// The problems found, one line each.
class Fit {
 public:
  explicit Fit(std::string where) : where_(std::move(where)) {}

  // A label: its text's layout fits its allocation. Returns the text's height.
  int Label(GtkWidget* label, const GtkAllocation* within) {
    const char* text = gtk_label_get_text(GTK_LABEL(label));
    if (!Shown(label) || !text || !*text) return 0;
    GtkAllocation a;
    gtk_widget_get_allocation(label, &a);
    PangoLayout* layout = gtk_widget_create_pango_layout(label, text);
    if (PangoAttrList* attrs = gtk_label_get_attributes(GTK_LABEL(label))) {
      pango_layout_set_attributes(layout, attrs);
    }
    if (gtk_label_get_line_wrap(GTK_LABEL(label))) {
      pango_layout_set_width(layout, a.width * PANGO_SCALE);
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    if (width > a.width) Report(text, "needs width " + std::to_string(width) + ", has " + std::to_string(a.width));
    if (pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label)))) Report(text, "is cut short with an ellipsis");
    // A label of its own may be drawn below its allocation (it is never clipped there); whether
    // it then covers another control is checked with the neighbours.
    if (within && height > a.height) {
      Report(text, "needs height " + std::to_string(height) + ", has " + std::to_string(a.height));
    }
    if (within && (a.x < within->x || a.y < within->y || a.x + a.width > within->x + within->width ||
                   a.y + a.height > within->y + within->height)) {
      Report(text, "reaches out of its control");
    }
    return height;
  }

  // Where the control shows something: its allocation, but for a label (top-aligned) only
  // down to the end of its text or of its place, whichever is lower.
  static GtkAllocation Covered(GtkWidget* control) {
    GtkAllocation a;
    gtk_widget_get_allocation(control, &a);
    if (!GTK_IS_LABEL(control)) return a;
    int wantH = -1;
    gtk_widget_get_size_request(control, nullptr, &wantH);
    Fit quiet("");
    a.height = std::max(wantH, quiet.Label(control, nullptr));
    return a;
  }

  // A control placed at a fixed size: it kept that size, and every text in it fits.
  void Control(GtkWidget* control, int rightLimit) {
    if (!Shown(control)) return;
    int wantW = -1;
    int wantH = -1;
    gtk_widget_get_size_request(control, &wantW, &wantH);
    GtkAllocation a;
    gtk_widget_get_allocation(control, &a);
    const std::string name = TextIn(control);
    if (wantW > 0 && a.width > wantW) Report(name, "control grew to width " + std::to_string(a.width) + " from " + std::to_string(wantW));
    if (rightLimit > 0 && a.x + a.width > rightLimit) Report(name, "control reaches past the panel");
    ForEach(control, [&](GtkWidget* w) {
      if (GTK_IS_LABEL(w)) Label(w, w == control ? nullptr : &a);
      if (GTK_IS_CELL_VIEW(w) && Shown(w)) {
        int minimum = 0;
        int natural = 0;
        gtk_widget_get_preferred_width(w, &minimum, &natural);
        if (natural > gtk_widget_get_allocated_width(w)) Report(name, "list text needs width " + std::to_string(natural));
      }
    });
  }

  // The fixed-position children of a panel or dialog: each fits, and none covers another.
  void Children(GtkWidget* container, int rightLimit) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    std::vector<GtkWidget*> shown;
    for (GList* l = children; l; l = l->next) {
      auto* control = GTK_WIDGET(l->data);
      Control(control, rightLimit);
      if (Shown(control)) shown.push_back(control);
    }
    g_list_free(children);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        const GtkAllocation a = Covered(shown[i]);
        const GtkAllocation b = Covered(shown[j]);
        if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) {
          Report(TextIn(shown[i]), "overlaps \"" + TextIn(shown[j]) + "\" (" + Box(a) + " and " + Box(b) + ")");
        }
      }
    }
  }

  std::string Problems() const { return problems_.str(); }

 private:
  static std::string Box(const GtkAllocation& a) {
    return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
           std::to_string(a.y);
  }
  static std::string TextIn(GtkWidget* control) {
    std::string text;
    ForEach(control, [&](GtkWidget* w) {
      if (text.empty() && GTK_IS_LABEL(w)) text = gtk_label_get_text(GTK_LABEL(w));
    });
    return text;
  }
  void Report(const std::string& text, const std::string& what) {
    problems_ << where_ << ": \"" << text << "\" " << what << "\n";
  }
  std::string where_;
  std::ostringstream problems_;
};

GtkWidget* Toplevel(const char* title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = toplevels; l; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) {
      found = GTK_WIDGET(l->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// The dialog's fixed box of controls.
GtkWidget* DialogControls(GtkWidget* dialog) { return gtk_bin_get_child(GTK_BIN(dialog)); }

// Runs `check` on the dialog titled `title` once it is shown, then ends it through `end`.
struct WhileOpen {
  std::string title;
  std::function<void(GtkWidget*)> check;
  std::function<void()> end;
  bool seen = false;
  int polls = 0;
};
void CheckWhileOpen(WhileOpen& job) {
  g_timeout_add(300, +[](gpointer data) -> gboolean {
    auto* j = static_cast<WhileOpen*>(data);
    GtkWidget* dialog = Toplevel(j->title.c_str());
    if (!dialog || !gtk_widget_get_mapped(dialog)) {
      if (++j->polls > 100) {
        j->end();
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }
    Settle(300);
    j->seen = true;
    j->check(dialog);
    j->end();
    return G_SOURCE_REMOVE;
  }, &job);
}

class TextFitTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quorvel-fit-" + std::to_string(getpid()));
    UseScratchHome(root);
    toolkit::StartError reason;
    backend = toolkit::CreatePlatformUi(&reason);
    ASSERT_NE(backend, nullptr) << reason.detail;
    SelectLanguage(static_cast<std::uint16_t>(GetParam()));
    window = std::make_unique<MainWindow>(*backend, L"", root.wstring());
    ASSERT_TRUE(window->Create());
    window->Frame()->Show();
    Settle(400);
  }
  void TearDown() override {
    window.reset();
    Settle(100);
    backend.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    SelectLanguage(0x0409);
  }
  // "en-1", "ja-1.25": the screenshots' names.
  std::string Tag() const {
    const char* scale = std::getenv("GDK_DPI_SCALE");
    return std::string(GetParam() == 0x0411 ? "ja-" : "en-") + (scale ? scale : "1");
  }
  std::string Where(const char* what) const {
    const char* scale = std::getenv("GDK_DPI_SCALE");
    return std::string(GetParam() == 0x0411 ? "ja" : "en") + " " + (scale ? scale : "1") + " " + what;
  }

  std::unique_ptr<toolkit::Ui> backend;
  fs::path root;
  std::unique_ptr<MainWindow> window;
};

TEST_P(TextFitTest, SidePanelAndMenuBar) {
  MainWindow& w = *window;
  w.OpenFile((root / "scene.ply").wstring());  // the viewer group
  w.Viewer().ToggleSwap();  // "Swap L/R ✓"
  w.Frame()->SetText(kStatusLabel, GetString(IDS_WEBVIEW2_FAILED));
  Settle(400);
  w.Frame()->SetVisible(kDisplayExternalRadio, true);  // shown with a second monitor
  Settle(600);
  ASSERT_TRUE(w.Frame()->IsVisible(kDisplayExternalRadio));
  auto* layout = static_cast<GtkWidget*>(w.Frame()->NativeViewerArea());
  GtkWidget* main = gtk_widget_get_toplevel(layout);
  // The panel is the event box in the client layout whose child holds the controls.
  GtkWidget* panelControls = nullptr;
  ForEach(layout, [&](GtkWidget* x) {
    if (!panelControls && GTK_IS_EVENT_BOX(x)) panelControls = gtk_bin_get_child(GTK_BIN(x));
  });
  ASSERT_NE(panelControls, nullptr);
  Fit fit(Where("side panel"));
  fit.Children(panelControls, w.Frame()->PanelClientSize().width);
  ForEach(main, [&](GtkWidget* x) {
    if (GTK_IS_MENU_BAR(x)) {
      GList* items = gtk_container_get_children(GTK_CONTAINER(x));
      for (GList* l = items; l; l = l->next) fit.Control(GTK_WIDGET(l->data), 0);
      g_list_free(items);
    }
  });
  EXPECT_TRUE(fit.Problems().empty()) << "\n" << fit.Problems();
  toolkit::CaptureScreen(
      (fs::path(QUORVEL_SCREENSHOT_DIR) / ("fit-panel-" + Tag() + ".png")).string());
}

TEST_P(TextFitTest, BatchDialogInEachState) {
  BatchDialog dialog(*backend, window->Frame(), &window->Generate().Job(), &window->Settings());
  Fit fit(Where("batch dialog"));
  WhileOpen job{
      Utf8FromWide(GetString(IDS_BATCH_TITLE)),
      [&](GtkWidget* d) {
        fit.Children(DialogControls(d), 0);
        // During and after a run: the longest status, elapsed seconds, Close Dialog.
        toolkit::Dialog& box = *dialog.dialogWindow;
        box.SetText(batch_ids::kStatus, GetString(IDS_BATCH_CANCEL_PENDING));
        box.SetText(batch_ids::kElapsed, FillText(GetString(IDS_BATCH_ELAPSED_FMT), {L"9999"}));
        box.SetText(batch_ids::kClose, GetString(IDS_BATCH_CLOSE));
        box.SetVisible(batch_ids::kCancel, false);
        box.SetVisible(batch_ids::kClose, true);
        Settle(300);
        fit.Children(DialogControls(d), 0);
        toolkit::CaptureScreen(
            (fs::path(QUORVEL_SCREENSHOT_DIR) / ("fit-batch-" + Tag() + ".png")).string());
      },
      [&] { dialog.dialogWindow->EndModal(toolkit::kDialogCancel); }};
  CheckWhileOpen(job);
  fs::create_directories(QUORVEL_SCREENSHOT_DIR);
  dialog.Run();
  EXPECT_TRUE(job.seen);
  EXPECT_TRUE(fit.Problems().empty()) << "\n" << fit.Problems();
}

TEST_P(TextFitTest, ConflictQuestion) {
  struct Closer : toolkit::WindowHandler {} handler;
  std::unique_ptr<toolkit::Dialog> question =
      CreateConflictDialog(
          *backend, window->Frame(), handler,
          // Long names, one without a place to break: the question keeps its size.
          {L"holiday_2024_family_trip_to_the_seaside_morning_panorama_left_camera_0001.ply",
           L"IMG_20240101_120001.ply",
           L"a very long name with many words that would wrap over several lines of the dialog "
           L"and push its buttons down.ply",
           L"IMG_20240101_120003.ply"});
  ASSERT_NE(question, nullptr);
  Fit fit(Where("conflict question"));
  WhileOpen job{
      Utf8FromWide(GetString(IDS_CONFLICT_TITLE)),
      [&](GtkWidget* d) {
        fit.Children(DialogControls(d), 0);
        // The dialog stays the size its template gives it.
        const toolkit::Rect planned =
            toolkit::DialogUnitsToPixels({0, 0, ConflictDialogTemplate().units.width,
                                          ConflictDialogTemplate().units.height});
        EXPECT_EQ(gtk_widget_get_allocated_width(d), planned.width);
        EXPECT_EQ(gtk_widget_get_allocated_height(d), planned.height);
        toolkit::CaptureScreen(
            (fs::path(QUORVEL_SCREENSHOT_DIR) / ("fit-conflict-" + Tag() + ".png")).string());
      },
      [&] { question->EndModal(toolkit::kDialogCancel); }};
  CheckWhileOpen(job);
  fs::create_directories(QUORVEL_SCREENSHOT_DIR);
  question->RunModal();
  EXPECT_TRUE(job.seen);
  EXPECT_TRUE(fit.Problems().empty()) << "\n" << fit.Problems();
}

TEST_P(TextFitTest, QuiltSettingsDialog) {
  Fit fit(Where("quilt settings"));
  WhileOpen job{Utf8FromWide(GetString(IDS_QUILT_TITLE)),
                [&](GtkWidget* d) {
                  fit.Children(DialogControls(d), 0);
                  toolkit::CaptureScreen(
                      (fs::path(QUORVEL_SCREENSHOT_DIR) / ("fit-quilt-" + Tag() + ".png"))
                          .string());
                  gtk_window_close(GTK_WINDOW(d));
                },
                [] {}};
  CheckWhileOpen(job);
  fs::create_directories(QUORVEL_SCREENSHOT_DIR);
  RunQuiltSettingsDialog(*backend, *window->Frame(), window->Settings(), [] {});
  EXPECT_TRUE(job.seen);
  EXPECT_TRUE(fit.Problems().empty()) << "\n" << fit.Problems();
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFitTest, ::testing::Values(0x0409, 0x0411),
                         [](const ::testing::TestParamInfo<int>& language) {
                           return language.param == 0x0411 ? std::string("Japanese") : std::string("English");
                         });

}  // namespace
}  // namespace quorvel::test
