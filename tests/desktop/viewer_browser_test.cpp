// What the WebKitGTK view must not do as a browser would, and how it draws: the browser keys
// (F5, Ctrl+P, Ctrl+F, Alt+Left) and Ctrl+wheel neither reload, print, search, go back nor zoom
// the page while the program's own shortcut keys keep working; and the Looking Glass page,
// drawn at one device pixel per pixel, has a canvas of exactly the view's device pixels (run
// with GDK_SCALE=2 too, as on a monitor of scale 2).
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "ui/control_ids.h"
#include "ui/main_window.h"
#include "viewer_smoke_support.h"

namespace quorvel::test {
namespace {

using namespace ui_ids;

// Ctrl+wheel over the middle of the view, `notches` towards the user.
void ControlWheel(GtkWidget* view, int notches) {
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  for (int i = 0; i < notches; ++i) {
    GdkEvent* scroll = gdk_event_new(GDK_SCROLL);
    scroll->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    scroll->scroll.direction = GDK_SCROLL_UP;
    scroll->scroll.state = GDK_CONTROL_MASK;
    scroll->scroll.x = a.width / 2.0;
    scroll->scroll.y = a.height / 2.0;
    scroll->scroll.time = GDK_CURRENT_TIME;
    gdk_event_set_device(scroll, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(scroll);
    gdk_event_free(scroll);
  }
}

int VisibleToplevels() {
  int n = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) ++n;
  }
  g_list_free(toplevels);
  return n;
}

class ViewerBrowserTest : public ViewerDesktopTest {};

TEST_F(ViewerBrowserTest, BrowserKeysAndControlWheelAreInertWhileTheProgramsKeysWork) {
  MainWindow& w = OpenWindow();
  w.OpenFile(scene.wstring());
  ASSERT_TRUE(WaitFor([&] { return !w.Viewer().MainView().Navigating() && CountViewer(IsWall) > 20000; }));
  GtkWidget* view = ShownWebView(w);
  ASSERT_NE(view, nullptr);
  gtk_widget_grab_focus(view);
  // A mark that a reload or a step back would wipe, and the page's size in CSS pixels, which a
  // zoom would change.
  ASSERT_EQ(Evaluate(view, "window.__mark = 'kept'"), "kept");
  const std::string size = Evaluate(view, "innerWidth + 'x' + innerHeight");
  ASSERT_NE(size, "");
  const std::string page = Evaluate(view, "location.href");
  const int toplevels = VisibleToplevels();

  PressKey(view, GDK_KEY_F5, GdkModifierType(0));
  PressKey(view, GDK_KEY_F5, GDK_CONTROL_MASK);
  PressKey(view, GDK_KEY_r, GDK_CONTROL_MASK);
  PressKey(view, GDK_KEY_p, GDK_CONTROL_MASK);
  PressKey(view, GDK_KEY_f, GDK_CONTROL_MASK);
  PressKey(view, GDK_KEY_Left, GDK_MOD1_MASK);
  PressKey(view, GDK_KEY_plus, GDK_CONTROL_MASK);
  ControlWheel(view, 5);
  Settle(2000);

  EXPECT_EQ(Evaluate(view, "window.__mark"), "kept") << "the page was loaded again";
  EXPECT_EQ(Evaluate(view, "location.href"), page);
  EXPECT_EQ(Evaluate(view, "innerWidth + 'x' + innerHeight"), size) << "the page was zoomed";
  EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)), 1.0);
  EXPECT_EQ(VisibleToplevels(), toplevels) << "a print or search window opened";
  EXPECT_FALSE(w.Viewer().MainView().Navigating());

  // The program's own key, typed into the view: X swaps the eyes.
  const bool swapped = w.Settings().isSwapped;
  PressKey(view, GDK_KEY_x, GdkModifierType(0));
  EXPECT_NE(w.Settings().isSwapped, swapped);
  EXPECT_EQ(Evaluate(view, "window.__mark"), "kept");
}

TEST_F(ViewerBrowserTest, TheLookingGlassCanvasHasOneDevicePixelPerPixel) {
  MainWindow& w = OpenWindow();
  struct Events : browser::ViewEvents {
    int navigations = 0;
    void OnNavigationCompleted() override { ++navigations; }
    void OnMessage(const std::wstring&) override {}
  } events;
  std::unique_ptr<browser::View> view;
  ASSERT_TRUE(backend->Browser()->CreateView(w.Viewer().MainView().Environment()->browser, *w.Frame(),
                                             {300, 10, 480, 300}, events,
                                             [&](std::unique_ptr<browser::View> v) { view = std::move(v); }));
  ASSERT_TRUE(WaitFor([&] { return view != nullptr; }));
  w.Viewer().MainView().SetVisible(false);
  view->SetVisible(true);
  view->SetOneDevicePixelPerPixel(true);
  web::AppFiles& files = *w.Viewer().MainView().Environment()->files;
  view->Navigate(files.LkgUrl(scene, true, 7, 6, false));
  ASSERT_TRUE(WaitFor([&] { return events.navigations > 0; }));
  GtkWidget* widget = ShownWebView(w);
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Evaluate(widget, "String(!!window.lkgDiagnostics)") == "true"; }));
  Settle(1000);

  const int scale = gtk_widget_get_scale_factor(widget);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  const std::string expected = std::to_string(a.width * scale) + "x" + std::to_string(a.height * scale);
  RecordProperty("scale", scale);
  EXPECT_EQ(Evaluate(widget, "String(window.devicePixelRatio)"), std::to_string(scale));
  EXPECT_EQ(Evaluate(widget, "(() => { const c = document.querySelector('canvas');"
                             " return c.width + 'x' + c.height; })()"),
            expected)
      << "the canvas is not the view's device pixels at scale " << scale;
  // The canvas covers the view one to one: its CSS size times the scale is its pixel size.
  EXPECT_EQ(Evaluate(widget, "(() => { const r = document.querySelector('canvas').getBoundingClientRect();"
                             " return (r.width * devicePixelRatio) + 'x' + (r.height * devicePixelRatio); })()"),
            expected);
}

}  // namespace
}  // namespace quorvel::test
