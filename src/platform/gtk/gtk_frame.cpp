// The main window: viewer area, side panel with its scroll bar, menu bar, dropped files,
// termination signals and monitor changes.
#include <glib-unix.h>
#include <signal.h>

#include <algorithm>

#include "platform/gtk/gtk_internal.h"
#include "platform/text.h"

namespace quorvel::toolkit::gtk {

namespace {

// "&File" -> "_File" (GTK mnemonics), "&&" -> "&", "_" doubled.
std::string Mnemonic(const std::wstring& text) {
  // "&Save_as && quit" becomes "_Save__as & quit". A lone '&' at the very end also becomes '_',
  // since no second '&' follows it.
  std::string out;
  const std::string s = U8(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      // The pair is tested before the single '&', and the extra step of i skips its second half,
      // which would otherwise be read as a new mnemonic.
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (s[i] == '_') {
      out += "__";
    } else {
      out += s[i];
    }
  }
  return out;
}

// The widgets nest as window_, then box_, which holds the menu bar above client_. The layout
// client_ holds viewer_, panel_ and scrollbar_ side by side as siblings, and the program's
// controls sit in panelFixed_ inside panel_. GTK callbacks get the frame as their data pointer, so
// anything that can outlive the window has to be disconnected in the destructor.
class GtkMainFrame : public GtkWindowImpl<MainFrame> {
 public:
  // Builds the whole widget tree but leaves the window itself hidden until Show(). The handler is
  // held by reference and must outlive the frame.
  GtkMainFrame(GtkUiImpl& ui, WindowHandler& handler, const std::wstring& title, Size outer)
      : WindowBase(ui, handler) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "quorvel-window");
    gtk_window_set_title(GTK_WINDOW(window_), U8(title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), outer.width, outer.height);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    // The client area is a layout so that the window may shrink below its children's sizes.
    client_ = gtk_layout_new(nullptr, nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(client_), "quorvel-viewer");
    gtk_widget_set_hexpand(client_, TRUE);
    gtk_widget_set_vexpand(client_, TRUE);
    // Packed from the end, so that a menu bar packed later from the start lands above it.
    gtk_box_pack_end(GTK_BOX(box_), client_, TRUE, TRUE, 0);

    // The viewer enters the layout first, because the panel and the scroll bar lie over it.
    MakeViewer(outer);
    MakePanel();
    MakeScrollBar();
    g_signal_connect(client_, "size-allocate", G_CALLBACK(OnClientAllocated), this);
    ConnectWindowSignals();
    // Shows the contents only, not window_. The scroll bar is left out because MakeScrollBar
    // exempts it from show_all.
    gtk_widget_show_all(box_);
    // Recorded before the first allocation, so an allocation of exactly this size counts as no
    // change and causes no OnResize.
    client_size_ = {outer.width, outer.height};
    WatchTerminationSignals();
    WatchMonitors();
  }

  // The display, the screen and the main loop live on after the frame and hold its address, so
  // their handlers and sources go first. An idle source left behind would run on a deleted object.
  ~GtkMainFrame() override {
    GdkDisplay* display = gdk_display_get_default();
    for (gulong id : displaySignals_) g_signal_handler_disconnect(display, id);
    if (screenSignal_) g_signal_handler_disconnect(gdk_screen_get_default(), screenSignal_);
    if (monitorSource_) g_source_remove(monitorSource_);
    for (guint source : signalSources_) g_source_remove(source);
    if (resizeSource_) g_source_remove(resizeSource_);
    // The member is cleared before the widget tree is taken down, so it never names a window that
    // is already being destroyed.
    if (window_) {
      GtkWidget* w = window_;
      window_ = nullptr;
      gtk_widget_destroy(w);
    }
  }

  GtkWindow* Toplevel() const override { return GTK_WINDOW(window_); }
  GtkWidget* ControlParent() override { return panelFixed_; }
  // The command runs first and may change program state or even replace the menu, so the id is
  // looked up afterwards. If it belongs to a menu item, the handler is asked to set enabled states
  // and check marks anew.
  void RunCommand(int id, Notify code) override {
    handler_.OnCommand(id, code);
    if (menuItems_.count(id) != 0) handler_.OnMenuOpening();
  }
  // Activating a check item has flipped its mark; the program's states put it back.
  void RestoreMenuChecks() { handler_.OnMenuOpening(); }
  // Serves both the first placement and later moves: a widget without a parent is put into the
  // panel's layout, and one that has a parent is only moved, as a widget can't be added twice.
  void PlaceControl(ControlEntry& entry) override {
    GtkWidget* w = entry.widget;
    if (!gtk_widget_get_parent(w)) {
      gtk_layout_put(GTK_LAYOUT(panelFixed_), w, entry.bounds.x, entry.bounds.y);
    } else {
      gtk_layout_move(GTK_LAYOUT(panelFixed_), w, entry.bounds.x, entry.bounds.y);
    }
    // The drop-down lists' rectangles include their open list; the closed box is one line.
    int height = entry.bounds.height;
    // A list given as 200 high is requested at 26, while one given as 20 stays at 20.
    if (entry.def.kind == ControlKind::DropDownList) height = std::min(height, 26);
    // At least 1 each way, because GTK reads a request of -1 as "use the natural size".
    gtk_widget_set_size_request(w, std::max(1, entry.bounds.width), std::max(1, height));
  }

  GtkWidget* Canvas() const override { return viewer_; }

  void Show() override {
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  // Ends the window's life for the program but only hides the widget; the destructor frees it. The
  // flag is set before OnDestroy, so a nested or repeated call returns at once. Timers stop first,
  // so that no tick reaches the handler after its OnDestroy. The frame must still exist when
  // OnDestroy returns, since window_ is used after it.
  void Destroy() override {
    if (destroyed_) return;
    destroyed_ = true;
    for (auto& [id, source] : timers_) g_source_remove(source);
    timers_.clear();
    handler_.OnDestroy();
    gtk_widget_hide(window_);
  }

  void SetPanelVisible(bool visible) override {
    panelVisible_ = visible;
    gtk_widget_set_visible(panel_, visible);
    // Both conditions count: a hidden panel hides its bar, and a shown panel gets one only if its
    // content overflows.
    gtk_widget_set_visible(scrollbar_, visible && ScrollBarShown());
  }
  // The event box, the layout inside it and that layout's own area all take the same size, and the
  // scroll bar then follows the new right edge.
  void SetPanelBounds(Rect bounds) override {
    panelBounds_ = bounds;
    gtk_layout_move(GTK_LAYOUT(client_), panel_, bounds.x, bounds.y);
    gtk_widget_set_size_request(panel_, bounds.width, bounds.height);
    gtk_widget_set_size_request(panelFixed_, bounds.width, bounds.height);
    // Clamped before the cast, since a negative int would turn into a huge unsigned size.
    gtk_layout_set_size(GTK_LAYOUT(panelFixed_), static_cast<guint>(std::max(1, bounds.width)),
                        static_cast<guint>(std::max(1, bounds.height)));
    PlaceScrollBar();
  }
  // The width left for controls: a panel 300 wide offers 284 while the bar is shown and 300
  // otherwise. It therefore changes with SetPanelScroll as well as with SetPanelBounds.
  Size PanelClientSize() const override {
    return {panelBounds_.width - (ScrollBarShown() ? ScrollBarWidth() : 0), panelBounds_.height};
  }
  // The maximum is inclusive, hence the upper bound of maximum + 1. With maximum 999 and page 600
  // the adjustment spans 0 to 1000, and its value can reach 1000 - 600 = 400. The two fields are
  // stored first because ScrollBarShown() reads them.
  void SetPanelScroll(int maximum, int pageSize, int position) override {
    scrollMaximum_ = maximum;
    scrollPage_ = pageSize;
    // Configuring the adjustment can emit "value-changed"; the flag keeps the program's own
    // position from coming back to it as a user's scroll.
    scrollQuiet_ = true;
    gtk_adjustment_configure(adjustment_, position, 0, maximum + 1, 40, pageSize, pageSize);
    scrollQuiet_ = false;
    gtk_widget_set_visible(scrollbar_, panelVisible_ && ScrollBarShown());
    PlaceScrollBar();
  }
  int PanelScrollPage() const override { return scrollPage_; }
  void RedrawPanel() override { gtk_widget_queue_draw(panel_); }

  // Replaces any earlier bar. MakeItem fills menuItems_ anew, so states set on the old items are
  // gone and must be set again.
  void SetMenuBar(const std::vector<MenuEntry>& menus) override {
    RemoveMenuBar();
    menuBar_ = gtk_menu_bar_new();
    for (const MenuEntry& m : menus) gtk_menu_shell_append(GTK_MENU_SHELL(menuBar_), MakeItem(m));
    gtk_box_pack_start(GTK_BOX(box_), menuBar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menuBar_);
  }
  void RemoveMenuBar() override {
    if (!menuBar_) return;
    // The map goes before the widgets, so no id is left pointing at a destroyed item.
    menuItems_.clear();
    gtk_widget_destroy(menuBar_);
    menuBar_ = nullptr;
  }
  bool HasMenuBar() const override { return menuBar_ != nullptr; }
  // Ids without a menu item are ignored, so callers need not know whether a menu bar exists.
  void SetMenuEnabled(int id, bool enabled) override {
    auto it = menuItems_.find(id);
    if (it != menuItems_.end()) gtk_widget_set_sensitive(it->second, enabled);
  }
  void SetMenuChecked(int id, bool checked) override {
    auto it = menuItems_.find(id);
    if (it == menuItems_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return;
    // Changing the active state emits "activate" just as a click does; the flag makes the item's
    // callback return before it delivers a command.
    menuQuiet_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
    menuQuiet_ = false;
  }

  void SetFullScreen(bool fullScreen) override {
    if (fullScreen) {
      gtk_window_fullscreen(GTK_WINDOW(window_));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    }
  }
  int MonitorCount() const override {
    return gdk_display_get_n_monitors(gtk_widget_get_display(window_));
  }
  void* NativeViewerArea() override { return client_; }

 private:
  // The viewer area: painted by the handler, and a click on it takes the keyboard focus away
  // from the panel's text boxes, so the shortcut keys work again.
  void MakeViewer(Size outer) {
    // Focus can only be grabbed by a widget that may have it, and a drawing area reports no button
    // presses unless the event mask asks for them.
    viewer_ = gtk_drawing_area_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(viewer_), "quorvel-viewer");
    gtk_layout_put(GTK_LAYOUT(client_), viewer_, 0, 0);
    gtk_widget_set_size_request(viewer_, outer.width, outer.height);
    gtk_widget_set_can_focus(viewer_, TRUE);
    gtk_widget_add_events(viewer_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(viewer_, "button-press-event", G_CALLBACK(OnViewerPressed), nullptr);
    g_signal_connect(viewer_, "draw", G_CALLBACK(OnViewerDraw), this);
  }
  static gboolean OnViewerPressed(GtkWidget* w, GdkEventButton*, gpointer) {
    gtk_widget_grab_focus(w);
    // FALSE lets the press travel on to other handlers.
    return FALSE;
  }
  static gboolean OnViewerDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkMainFrame*>(data);
    // The background covers the whole area before the handler paints over it. Cairo wants colour
    // parts from 0 to 1, so 255 becomes 1.0 and 51 becomes 0.2. The painter lives only for this
    // call, as does the cairo context it borrows.
    const Rgb background = self->ui_.theme.background;
    cairo_set_source_rgb(cr, background.r / 255.0, background.g / 255.0, background.b / 255.0);
    cairo_paint(cr);
    CairoPainter painter(cr);
    self->handler_.OnPaint(painter);
    return TRUE;
  }

  // The event box receives the wheel events, and the layout inside it carries the controls at
  // fixed positions.
  void MakePanel() {
    panel_ = gtk_event_box_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(panel_), "quorvel-panel");
    // A layout, unlike a fixed box, keeps its size whatever its children ask for.
    panelFixed_ = gtk_layout_new(nullptr, nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(panelFixed_), "quorvel-panel");
    gtk_container_add(GTK_CONTAINER(panel_), panelFixed_);
    gtk_layout_put(GTK_LAYOUT(client_), panel_, 0, 0);
    gtk_widget_add_events(panel_, GDK_SCROLL_MASK);
    g_signal_connect(panel_, "scroll-event", G_CALLBACK(OnPanelWheel), this);
  }
  static gboolean OnPanelWheel(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto* self = static_cast<GtkMainFrame*>(data);
    // Counts 120 per wheel notch, positive upwards. Smooth scrolling reports downward movement as
    // positive, so its sign is turned: a delta_y of 0.5 gives -60. Steps too small to reach 1
    // after scaling are cut to 0 and not passed on.
    int delta = 0;
    if (e->direction == GDK_SCROLL_UP) delta = 120;
    if (e->direction == GDK_SCROLL_DOWN) delta = -120;
    if (e->direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-e->delta_y * 120);
    if (delta != 0) self->handler_.OnPanelWheel(delta);
    return TRUE;
  }

  void MakeScrollBar() {
    // Placeholder values until SetPanelScroll supplies real ones. The scroll bar takes ownership
    // of the adjustment, and adjustment_ merely points to it.
    adjustment_ = gtk_adjustment_new(0, 0, 1, 40, 1, 1);
    scrollbar_ = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, adjustment_);
    gtk_layout_put(GTK_LAYOUT(client_), scrollbar_, 0, 0);
    // Without this the constructor's show_all would reveal the bar before any scroll range is
    // known.
    gtk_widget_set_no_show_all(scrollbar_, TRUE);
    g_signal_connect(adjustment_, "value-changed", G_CALLBACK(OnPanelScrolled), this);
  }
  static void OnPanelScrolled(GtkAdjustment* adj, gpointer data) {
    auto* self = static_cast<GtkMainFrame*>(data);
    // Changes made by SetPanelScroll stop here. Others are reported as thumb tracking, with the
    // fraction of the position cut off.
    if (self->scrollQuiet_) return;
    self->handler_.OnPanelScroll(ScrollCode::ThumbTrack, static_cast<int>(gtk_adjustment_get_value(adj)));
  }

  static void OnClientAllocated(GtkWidget*, GdkRectangle* a, gpointer data) {
    auto* self = static_cast<GtkMainFrame*>(data);
    Size size;
    size.width = a->width;
    size.height = a->height;
    // Allocations often repeat the same size; stopping here keeps them from calling OnResize over
    // and over.
    if (size == self->client_size_) return;
    // Only the newest size is kept. Several allocations before the idle call runs therefore lead
    // to one OnResize, with the last size.
    self->client_size_ = size;
    // Children move after this allocation pass, not inside it.
    if (self->resizeSource_ == 0) self->resizeSource_ = g_idle_add(ApplyClientSize, self);
  }
  static gboolean ApplyClientSize(gpointer data) {
    auto* self = static_cast<GtkMainFrame*>(data);
    // Cleared first, so that a size change during OnResize can schedule another pass and the
    // destructor doesn't remove a source that has ended.
    self->resizeSource_ = 0;
    // The viewer is fitted to the new area before the handler lays out the rest.
    gtk_widget_set_size_request(self->viewer_, self->client_size_.width, self->client_size_.height);
    self->handler_.OnResize(self->client_size_);
    return G_SOURCE_REMOVE;
  }

  // Keys, the close box and files dropped onto the window.
  void ConnectWindowSignals() {
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPressed), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    // With all defaults on, GTK itself checks the targets, fetches the data on a drop and finishes
    // the drag, so OnDropReceived only has to read the list. Only the copy action is offered.
    gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(window_);
    g_signal_connect(window_, "drag-data-received", G_CALLBACK(OnDropReceived), this);
    // While files are held over the window, a frame over all of it (the viewer included) shows
    // that it takes them.
    g_signal_connect(window_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) -> gboolean {
                       static_cast<GtkMainFrame*>(data)->ShowDropTarget(true);
                       return FALSE;
                     }),
                     this);
    // GTK also sends this just before a drop, so the frame disappears then too, not only when the
    // pointer leaves.
    g_signal_connect(window_, "drag-leave",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                       static_cast<GtkMainFrame*>(data)->ShowDropTarget(false);
                     }),
                     this);
    // Connected after the default handler, which draws the children; drawn earlier, the frame
    // would be covered by them.
    g_signal_connect_after(window_, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer data) -> gboolean {
                             if (static_cast<GtkMainFrame*>(data)->dropTargetShown_) DrawDropTarget(w, cr);
                             return FALSE;
                           }),
                           this);
  }
  // Motion events arrive in a stream, and only a real change queues a redraw.
  void ShowDropTarget(bool shown) {
    if (dropTargetShown_ == shown) return;
    dropTargetShown_ = shown;
    gtk_widget_queue_draw(window_);
  }
  static void DrawDropTarget(GtkWidget* w, cairo_t* cr) {
    const double width = gtk_widget_get_allocated_width(w);
    const double height = gtk_widget_get_allocated_height(w);
    cairo_set_source_rgba(cr, 0.16, 0.55, 0.95, 0.15);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.16, 0.55, 0.95);
    cairo_set_line_width(cr, 6);
    // A line is centred on its path, so an inset of 3 keeps the 6 wide stroke fully inside. In a
    // window 800 wide the left edge covers 0 to 6 and the right edge 794 to 800.
    cairo_rectangle(cr, 3, 3, width - 6, height - 6);
    cairo_stroke(cr);
  }
  // The result tells GTK whether the key is used up; on FALSE the window's normal key handling
  // goes on.
  static gboolean OnKeyPressed(GtkWidget* w, GdkEventKey* e, gpointer data) {
    return static_cast<GtkMainFrame*>(data)->ui_.OnKeyPress(GTK_WINDOW(w), e);
  }
  // TRUE in either case, because GTK would otherwise destroy the widget itself. A refused request
  // leaves the window open, and an accepted one goes through Destroy().
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkMainFrame*>(data);
    if (self->handler_.OnCloseRequest()) self->Destroy();
    return TRUE;
  }
  static void OnDropReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                             guint, gpointer self) {
    // URIs that don't name a local file convert to null and are skipped. If nothing usable
    // remains, the handler isn't called.
    std::vector<std::filesystem::path> files;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u; ++u) {
        if (gchar* name = g_filename_from_uri(*u, nullptr, nullptr)) {
          files.emplace_back(name);
          g_free(name);
        }
      }
      g_strfreev(uris);
    }
    if (!files.empty()) static_cast<GtkMainFrame*>(self)->handler_.OnDropFiles(files);
  }

  // A termination request (logout, kill) closes the window as its close box does, so the
  // settings are saved.
  void WatchTerminationSignals() {
    // GLib delivers these from the main loop rather than from within the signal handler, so the
    // callback may run ordinary program code.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      signalSources_.push_back(g_unix_signal_add(sig, OnTerminationSignal, this));
    }
  }
  static gboolean OnTerminationSignal(gpointer data) {
    auto* self = static_cast<GtkMainFrame*>(data);
    if (self->handler_.OnCloseRequest()) self->Destroy();
    // The source stays installed, so a later signal is still noticed after a refused close, and
    // the ids in signalSources_ remain valid for the destructor.
    return G_SOURCE_CONTINUE;
  }

  // Monitors that come or go make the layout (and with it the display target) be checked
  // again, once the display has settled.
  void WatchMonitors() {
    // The ids are kept because display and screen are shared objects that outlive this window.
    GdkDisplay* display = gtk_widget_get_display(window_);
    for (const char* signal : {"monitor-added", "monitor-removed"}) {
      displaySignals_.push_back(g_signal_connect(display, signal, G_CALLBACK(OnMonitorAddedOrRemoved), this));
    }
    screenSignal_ = g_signal_connect(gtk_widget_get_screen(window_), "monitors-changed",
                                     G_CALLBACK(OnScreenMonitorsChanged), this);
  }
  static void OnMonitorAddedOrRemoved(GdkDisplay*, GdkMonitor*, gpointer data) {
    static_cast<GtkMainFrame*>(data)->MonitorsChanged();
  }
  static void OnScreenMonitorsChanged(GdkScreen*, gpointer data) {
    static_cast<GtkMainFrame*>(data)->MonitorsChanged();
  }

  // One change can raise several of the signals; while an idle call is pending, further ones are
  // dropped. The handler then gets OnResize with the unchanged client size, which makes it lay out
  // again.
  void MonitorsChanged() {
    if (monitorSource_ != 0 || destroyed_) return;
    monitorSource_ = g_idle_add(+[](gpointer data) -> gboolean {
      auto* self = static_cast<GtkMainFrame*>(data);
      self->monitorSource_ = 0;
      // Tested again because the window may have been closed between the signal and this call.
      if (!self->destroyed_) self->handler_.OnResize(self->client_size_);
      return G_SOURCE_REMOVE;
    }, this);
  }
  // As the maximum is inclusive, a page of 600 with maximum 599 just fits and needs no bar, while
  // maximum 600 shows it. A page of 0, the initial state, hides it.
  bool ScrollBarShown() const { return scrollPage_ > 0 && scrollMaximum_ >= scrollPage_; }
  int ScrollBarWidth() const { return 16; }
  // The bar covers the rightmost 16 units of the panel: for x 0 and width 300 it starts at 284.
  void PlaceScrollBar() {
    const int w = ScrollBarWidth();
    gtk_layout_move(GTK_LAYOUT(client_), scrollbar_, panelBounds_.x + panelBounds_.width - w, panelBounds_.y);
    gtk_widget_set_size_request(scrollbar_, w, std::max(1, panelBounds_.height));
  }

  // Builds one item and, by calling itself, everything below it. Items with an id are entered in
  // menuItems_; should an id occur twice, the map keeps the later item.
  GtkWidget* MakeItem(const MenuEntry& m) {
    if (m.separator) return gtk_separator_menu_item_new();
    // Text after a tab is the shortcut hint, as in "Open\tCtrl+O". Without a tab the search yields
    // npos, and substr then takes the whole text.
    const std::size_t tab = m.text.find(L'\t');
    const std::wstring label = m.text.substr(0, tab);
    GtkWidget* item = nullptr;
    if (m.check != MenuCheck::None) {
      item = gtk_check_menu_item_new_with_mnemonic(Mnemonic(label).c_str());
      gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), m.check == MenuCheck::Radio);
    } else {
      item = gtk_menu_item_new_with_mnemonic(Mnemonic(label).c_str());
    }
    if (tab != std::wstring::npos) {
      // The shortcut hint, right-aligned and dimmed beside the item's label.
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
      // Removing the label drops the item's reference to it, so this extra one keeps it alive
      // until the row holds it.
      g_object_ref(child);
      gtk_container_remove(GTK_CONTAINER(item), child);
      GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
      gtk_box_pack_start(GTK_BOX(row), child, TRUE, TRUE, 0);
      g_object_unref(child);
      GtkWidget* hint = gtk_label_new(U8(m.text.substr(tab + 1)).c_str());
      gtk_style_context_add_class(gtk_widget_get_style_context(hint), "dim-label");
      gtk_box_pack_end(GTK_BOX(row), hint, FALSE, FALSE, 0);
      gtk_container_add(GTK_CONTAINER(item), row);
    }
    if (!m.items.empty()) {
      if (m.id != 0) menuItems_[m.id] = item;  // greyed and enabled like any item
      GtkWidget* menu = gtk_menu_new();
      for (const MenuEntry& sub : m.items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), MakeItem(sub));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      // Each time the submenu appears, the handler can bring enabled states and check marks up to
      // date.
      g_signal_connect(menu, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<GtkMainFrame*>(data)->handler_.OnMenuOpening();
                       }),
                       this);
    } else if (m.id != 0) {
      menuItems_[m.id] = item;
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* tag = static_cast<Tagged*>(data);
                         auto* self = static_cast<GtkMainFrame*>(tag->first);
                         // Set while SetMenuChecked changes the mark, so only a user's activation
                         // goes further.
                         if (self->menuQuiet_) return;
                         // Menu items keep their check marks as the program sets them.
                         self->RestoreMenuChecks();
                         self->DeliverCommand(tag->second, Notify::Clicked);
                       }),
                       Tag(m.id));
    }
    return item;
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* client_ = nullptr;
  GtkWidget* viewer_ = nullptr;
  GtkWidget* panel_ = nullptr;
  GtkWidget* panelFixed_ = nullptr;
  GtkWidget* scrollbar_ = nullptr;
  GtkAdjustment* adjustment_ = nullptr;
  GtkWidget* menuBar_ = nullptr;
  // Pointers only; the widgets belong to menuBar_ and go with it.
  std::map<int, GtkWidget*> menuItems_;
  Rect panelBounds_;
  int scrollMaximum_ = 0;
  int scrollPage_ = 0;
  // True only while SetPanelScroll configures the adjustment.
  bool scrollQuiet_ = false;
  bool menuQuiet_ = false;
  bool panelVisible_ = true;
  // Set once by Destroy() and never reset.
  bool destroyed_ = false;
  bool dropTargetShown_ = false;
  // This id and monitorSource_ are 0 while no idle call is pending, which is how duplicates are
  // held back.
  guint resizeSource_ = 0;
  guint monitorSource_ = 0;
  std::vector<guint> signalSources_;
  std::vector<gulong> displaySignals_;
  gulong screenSignal_ = 0;
};

}  // namespace

// The frame keeps references to this object and to the handler, so both must outlive the returned
// window.
std::unique_ptr<MainFrame> GtkUiImpl::CreateMainFrame(const std::wstring& title, Size outerSize,
                                                      WindowHandler& handler) {
  return std::make_unique<GtkMainFrame>(*this, handler, title, outerSize);
}

}  // namespace quorvel::toolkit::gtk
