// GTK 3 backend of the user-interface layer: styles, the program icon, the main loop with
// posting from other threads, and the shortcut keys.
#include "platform/gtk/gtk_ui.h"

#include <cstdio>

#include "platform/folders.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/text_fit.h"
#include "platform/gtk/webkit_host.h"
#include "platform/text.h"

namespace quorvel::toolkit::gtk {

// Starts GTK, styles its widgets, runs the main loop and passes work from other threads to it.
// CreateGtkUi opens the display before it makes a GtkUiImpl, because the constructor already uses
// the default screen. Post, Quit and the destructor share a PostState, whose mutex guards an open
// flag: the flag is read when work is queued and again just before it runs, so work still waiting
// after Quit is dropped. Fonts and sizes come from a style sheet loaded once, colours from a
// second one that SetTheme reloads. Key presses become key codes, which are looked up in the
// shortcut table.
std::string U8(const std::wstring& text) { return Utf8FromWide(text); }

namespace {

// Sizes; the colours come with SetTheme.
const char* kCss = R"css(
.quorvel-panel button:disabled, .quorvel-dialog button:disabled { opacity: 1; }
.quorvel-panel button, .quorvel-panel entry, .quorvel-panel combobox button,
.quorvel-dialog button, .quorvel-dialog entry {
  min-height: 0; min-width: 0; padding: 0 4px; }
.quorvel-panel progressbar trough { min-height: 10px; }
.quorvel-panel progressbar progress { min-height: 10px; }
.quorvel-dialog progressbar progress { min-height: 18px; }
.quorvel-dialog progressbar trough { min-height: 18px; }
.quorvel-dialog button { padding: 0 2px; }
.quorvel-panel scale { padding-top: 0; padding-bottom: 0; min-height: 0; }
.quorvel-panel scale slider { min-width: 14px; min-height: 14px; margin: -6px 0; }
)css";

// The buffer fits one colour exactly: "#", six hex digits and the closing zero are 8 characters,
// so 255, 128, 0 becomes "#ff8000".
std::string CssColour(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// Both forms of the disabled rule are needed: one reaches a label inside a disabled control, the
// other a label that is disabled itself. They are more specific than the plain label rule and so
// win over it.
std::string ThemeCss(const Theme& t) {
  const std::string text = CssColour(t.text);
  return ".quorvel-window, .quorvel-viewer, .quorvel-dialog { background-color: " +
         CssColour(t.background) + "; color: " + text + "; }\n" +
         ".quorvel-panel { background-color: " + CssColour(t.panel) + "; }\n" +
         ".quorvel-panel label, .quorvel-dialog label { color: " + text + "; }\n" +
         ".quorvel-panel *:disabled label, .quorvel-dialog *:disabled label,\n"
         ".quorvel-panel label:disabled, .quorvel-dialog label:disabled { color: " +
         CssColour(t.disabledText) + "; }\n" +
         ".quorvel-panel progressbar trough { background-color: " + CssColour(t.progressTrough) +
         "; }\n" + ".quorvel-panel progressbar progress, .quorvel-dialog progressbar progress { " +
         "background-color: " + CssColour(t.progressBar) + "; }\n";
}

// Returns 0 for a key without a code. Letters are raised to upper case first, so "f" and "F" both
// give 70 and Shift or Caps Lock makes no difference.
int VirtualKeyOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return kKeyEnter;
    case GDK_KEY_F11: return kKeyF11;
    case GDK_KEY_Escape: return kKeyEscape;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return kKeyHome;
    default: break;
  }
  const guint upper = gdk_keyval_to_upper(keyval);
  if (upper >= 'A' && upper <= 'Z') return static_cast<int>(upper);
  return 0;
}

}  // namespace

// FontCss builds its selectors from this function, but its rule for dialogs spells out
// quorvel-normal itself, so that name must be changed in both places.
const char* FontClass(FontRole role) {
  switch (role) {
    case FontRole::Bold: return "quorvel-bold";
    case FontRole::Small: return "quorvel-small";
    case FontRole::Title: return "quorvel-title";
    case FontRole::Normal: break;
  }
  return "quorvel-normal";
}

// Looks at the parents too, because the focus can sit on an inner part of a combo box. A null
// widget, meaning no focus, gives false.
bool WidgetIsTextEntry(GtkWidget* widget) {
  for (GtkWidget* w = widget; w != nullptr; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_ENTRY(w) || GTK_IS_COMBO_BOX(w)) return true;
  }
  return false;
}

GtkUiImpl::GtkUiImpl() : state_(std::make_shared<PostState>()) {
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rules = std::string(kCss) + FontCss(FontClass);
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference to the provider, so the rules stay in force.
  g_object_unref(css);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // The icon: drawn by the build into share/icons beside the bin folder, or installed into
  // the icon theme of the installation's share folder; else whatever the theme finds.
  const std::filesystem::path program = ProgramFolder();
  bool iconSet = false;
  if (!program.empty()) {
    // For a program folder /opt/app/bin this gives /opt/app/share/icons.
    const std::filesystem::path share = program.parent_path() / "share" / "icons";
    for (const auto& icon : {share / "quorvel.png", share / "hicolor" / "128x128" / "apps" / "quorvel.png"}) {
      std::error_code ec;
      // The first file that loads wins; one that exists but fails to load leaves iconSet false, so
      // the next is tried.
      if (!iconSet && std::filesystem::exists(icon, ec)) {
        iconSet = gtk_window_set_default_icon_from_file(icon.c_str(), nullptr);
      }
    }
  }
  if (!iconSet) gtk_window_set_default_icon_name("quorvel");
}

// Items still queued hold the state through their own shared pointer, so they can read the closed
// flag after this object has gone.
GtkUiImpl::~GtkUiImpl() {
  if (themeCss_) g_object_unref(themeCss_);
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->open = false;
}

void GtkUiImpl::SetTheme(const Theme& given) {
  theme = given;
  // The provider is added to the screen once; later calls only replace its content, which restyles
  // the widgets already shown.
  if (!themeCss_) {
    themeCss_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(themeCss_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_css_provider_load_from_data(themeCss_, ThemeCss(given).c_str(), -1, nullptr);
}

void GtkUiImpl::Post(std::function<void()> work) {
  // The work travels as a heap object to the main context and is freed there.
  struct Item {
    std::shared_ptr<PostState> state;
    std::function<void()> work;
  };
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->open) return;
  }
  auto* item = new Item{state_, std::move(work)};
  // Always later, also when posted on the user-interface thread itself (as PostMessage does on
  // Windows): the poster's own work finishes before the posted work starts.
  GSource* source = g_idle_source_new();
  // An idle source starts at a lower priority, behind redrawing; this one lets posted work take
  // its turn with ordinary events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        auto* it = static_cast<Item*>(data);
        bool open;
        {
          // The lock ends before the work runs, since the work may call Post or Quit, which take
          // the same mutex.
          std::lock_guard<std::mutex> lock(it->state->mutex);
          open = it->state->open;
        }
        if (open && it->work) it->work();
        return G_SOURCE_REMOVE;
      },
      item, +[](gpointer data) { delete static_cast<Item*>(data); });
  // A null context is the default one, which gtk_main serves; attaching also wakes it when the
  // call comes from another thread.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

int GtkUiImpl::Run() {
  // After an earlier Quit the loop is not entered, and its code is returned at once.
  if (!quit_) gtk_main();
  return code_;
}

void GtkUiImpl::Quit(int code) {
  code_ = code;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = false;
  }
  // A second call still replaces the code but does not end a loop again. The level is 0 when Quit
  // comes before Run, and then there is no loop to end.
  if (!quit_) {
    quit_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  }
}

bool GtkUiImpl::OpenDocument(const std::filesystem::path& file) {
  // The conversion needs an absolute path; a relative one gives null and so false.
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) return false;
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  const gboolean ok = exists && g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  return ok;
}

bool GtkUiImpl::ShowInFileManager(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) return false;
  // The file manager interface of freedesktop.org selects the file; without a file manager
  // that offers it, the folder opens in whatever shows folders.
  bool shown = false;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const gchar* uris[] = {uri, nullptr};
    // The call blocks for at most 3000 milliseconds. An error or a timeout gives a null reply,
    // which leads to opening the folder instead.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (reply) {
      shown = true;
      g_variant_unref(reply);
    }
    g_object_unref(bus);
  }
  g_free(uri);
  return shown || OpenDocument(file.parent_path());
}

gboolean GtkUiImpl::OnKeyPress(GtkWindow* window, GdkEventKey* event) {
  const int vk = VirtualKeyOf(event->keyval);
  const int key =
      ShortcutFor(shortcutKeys, vk, WidgetIsTextEntry(gtk_window_get_focus(window)));
  // FALSE lets GTK hand the key on to the focused widget, so typing still works when no shortcut
  // matches.
  if (key == 0 || !shortcut) return FALSE;
  shortcut(key);
  return TRUE;
}

browser::Host* GtkUiImpl::Browser() {
  // The host is made on first use and stays owned by this object; callers get a plain pointer.
  if (!browser_) browser_ = browser::CreateWebKitHost();
  return browser_.get();
}

}  // namespace quorvel::toolkit::gtk

namespace quorvel::toolkit {

std::unique_ptr<Ui> CreateGtkUi(StartError* error) {
  // Unlike gtk_init, this returns when the display cannot be opened instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = {StartFailure::NoDisplay, "cannot open display"};
    return nullptr;
  }
  return std::make_unique<gtk::GtkUiImpl>();
}

std::unique_ptr<Ui> CreatePlatformUi(StartError* error) { return CreateGtkUi(error); }

void ShowStartupError(const std::wstring& text, const std::wstring& caption) {
  // A message box needs a display, so without one the call returns and shows nothing.
  if (!gdk_display_get_default()) return;
  gtk::RunMessage(nullptr, text, caption, MessageIcon::Error, MessageButtons::Ok);
}

}  // namespace quorvel::toolkit
