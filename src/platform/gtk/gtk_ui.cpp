// GTK 3 backend of the user-interface layer.
#include "platform/gtk/gtk_ui.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/exif.h"
#include "platform/gtk/text_fit.h"
#include "platform/gtk/webkit_host.h"
#include "platform/folders.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quorvel::ui {

namespace {

std::string U8(const std::wstring& text) { return Utf8FromWide(text); }

// "&File" -> "_File" (GTK mnemonics), "&&" -> "&", "_" doubled.
std::string Mnemonic(const std::wstring& text) {
  std::string out;
  const std::string s = U8(text);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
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

const char* kCss = R"css(
.quorvel-window, .quorvel-viewer, .quorvel-dialog { background-color: #1e1e2e; color: #cdd6f4; }
.quorvel-panel { background-color: #181825; }
.quorvel-panel label, .quorvel-dialog label { color: #cdd6f4; }
.quorvel-panel button, .quorvel-panel entry, .quorvel-panel combobox button,
.quorvel-dialog button, .quorvel-dialog entry {
  min-height: 0; min-width: 0; padding: 0 4px; }
.quorvel-panel progressbar trough { background-color: #242438; min-height: 10px; }
.quorvel-panel progressbar progress { background-color: #a6e3a1; min-height: 10px; }
.quorvel-dialog progressbar progress { background-color: #a6e3a1; min-height: 18px; }
.quorvel-dialog progressbar trough { min-height: 18px; }
.quorvel-dialog button { padding: 0 2px; }
.quorvel-panel scale { padding-top: 0; padding-bottom: 0; min-height: 0; }
.quorvel-panel scale slider { min-width: 14px; min-height: 14px; margin: -6px 0; }
)css";

const char* FontClass(FontRole role) {
  switch (role) {
    case FontRole::Bold: return "quorvel-bold";
    case FontRole::Small: return "quorvel-small";
    case FontRole::Title: return "quorvel-title";
    case FontRole::Normal: break;
  }
  return "quorvel-normal";
}

int VirtualKeyOf(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return kKeyEnter;
    case GDK_KEY_F11: return kKeyF11;
    default: break;
  }
  const guint upper = gdk_keyval_to_upper(keyval);
  if (upper >= 'A' && upper <= 'Z') return static_cast<int>(upper);
  return 0;
}

bool WidgetIsTextEntry(GtkWidget* widget) {
  for (GtkWidget* w = widget; w != nullptr; w = gtk_widget_get_parent(w)) {
    if (GTK_IS_ENTRY(w) || GTK_IS_COMBO_BOX(w)) return true;
  }
  return false;
}

class GtkImage : public Image {
 public:
  explicit GtkImage(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
  ~GtkImage() override {
    g_object_unref(pixbuf_);
    if (scaled_) g_object_unref(scaled_);
  }
  int Width() const override { return gdk_pixbuf_get_width(pixbuf_); }
  int Height() const override { return gdk_pixbuf_get_height(pixbuf_); }
  GdkPixbuf* ScaledTo(int width, int height) const {
    if (width == Width() && height == Height()) return pixbuf_;
    if (!scaled_ || gdk_pixbuf_get_width(scaled_) != width ||
        gdk_pixbuf_get_height(scaled_) != height) {
      if (scaled_) g_object_unref(scaled_);
      scaled_ = gdk_pixbuf_scale_simple(pixbuf_, width, height, GDK_INTERP_BILINEAR);
    }
    return scaled_;
  }

 private:
  GdkPixbuf* pixbuf_;
  mutable GdkPixbuf* scaled_ = nullptr;
};

class CairoPainter : public Painter {
 public:
  explicit CairoPainter(cairo_t* cr) : cr_(cr) {}
  void DrawImage(const Image& image, Rect target) override {
    if (target.width < 1 || target.height < 1) return;
    const auto& img = static_cast<const GtkImage&>(image);
    GdkPixbuf* scaled = img.ScaledTo(target.width, target.height);
    if (!scaled) return;
    gdk_cairo_set_source_pixbuf(cr_, scaled, target.x, target.y);
    cairo_paint(cr_);
  }

 private:
  cairo_t* cr_;
};

GtkWidget* LabelOf(GtkWidget* button) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
  return child && GTK_IS_LABEL(child) ? child : nullptr;
}

class GtkUiImpl;

class GtkWindowCore;
using Tagged = std::pair<GtkWindowCore*, int>;

struct ControlEntry {
  ControlSpec def;
  GtkWidget* widget = nullptr;
  Rect bounds;
  int minimum = 0;
  int maximum = 100;
  int position = 0;
  bool visible = true;
};

// Controls, timers and pop-ups shared by the main frame and dialogs.
class GtkWindowCore {
 public:
  GtkWindowCore(GtkUiImpl& ui, WindowHandler& handler)
      : ui_(ui), handler_(handler), alive_(std::make_shared<bool>(true)) {}
  virtual ~GtkWindowCore() {
    *alive_ = false;
    for (auto& [id, source] : timers_) g_source_remove(source);
  }

  // Delivers a click from the main loop, after the signal that reported it has returned. A
  // click can open a modal dialog whose nested loop runs until the dialog ends; run inside the
  // signal, it would hold up whoever sent the click meanwhile - in particular the
  // accessibility bus, whose "press" request gets no answer and whose later requests (reading
  // the dialog) are not served until the dialog has closed.
  void DeliverCommand(int id, Notify code) {
    struct Pending {
      std::shared_ptr<bool> alive;
      GtkWindowCore* window;
      int id;
      Notify code;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          if (*p->alive) p->window->RunCommand(p->id, p->code);
          return G_SOURCE_REMOVE;
        },
        new Pending{alive_, this, id, code}, +[](gpointer data) { delete static_cast<Pending*>(data); });
  }
  virtual void RunCommand(int id, Notify code) { handler_.OnCommand(id, code); }
  virtual GtkWidget* ControlParent() = 0;
  virtual void PlaceControl(ControlEntry& entry) = 0;

  void Add(const ControlSpec& def) {
    ControlEntry entry;
    entry.def = def;
    entry.visible = def.visible;
    GtkWidget* w = nullptr;
    const std::string text = U8(def.text);
    switch (def.kind) {
      case ControlKind::Label:
      case ControlKind::RightLabel: {
        w = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(w), def.kind == ControlKind::RightLabel ? 1.0f : 0.0f);
        gtk_label_set_yalign(GTK_LABEL(w), 0.0f);
        gtk_label_set_line_wrap(GTK_LABEL(w), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(w), PANGO_WRAP_WORD_CHAR);
        break;
      }
      case ControlKind::Button:
      case ControlKind::DefaultButton:
        w = gtk_button_new_with_label(text.c_str());
        if (def.kind == ControlKind::DefaultButton) {
          gtk_widget_set_can_default(w, TRUE);
          gtk_style_context_add_class(gtk_widget_get_style_context(w), "suggested-action");
        }
        g_signal_connect(w, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                           auto* self = static_cast<Tagged*>(data);
                           self->first->DeliverCommand(self->second, Notify::Clicked);
                         }),
                         Tag(def.id));
        break;
      case ControlKind::ReadOnlyEdit:
      case ControlKind::Edit:
      case ControlKind::DigitsEdit:
        w = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
        gtk_entry_set_width_chars(GTK_ENTRY(w), 1);
        if (def.kind == ControlKind::ReadOnlyEdit) gtk_editable_set_editable(GTK_EDITABLE(w), FALSE);
        if (def.kind == ControlKind::DigitsEdit) {
          gtk_entry_set_input_purpose(GTK_ENTRY(w), GTK_INPUT_PURPOSE_DIGITS);
          g_signal_connect(w, "insert-text",
                           G_CALLBACK(+[](GtkEditable* editable, gchar* newText, gint length,
                                          gpointer, gpointer) {
                             for (gint i = 0; i < length; ++i) {
                               if (newText[i] < '0' || newText[i] > '9') {
                                 g_signal_stop_emission_by_name(editable, "insert-text");
                                 return;
                               }
                             }
                           }),
                           nullptr);
        }
        break;
      case ControlKind::DropDownList:
        w = gtk_combo_box_text_new();
        FitListToPlace(w);
        g_signal_connect(w, "changed", G_CALLBACK(+[](GtkComboBox*, gpointer data) {
                           auto* self = static_cast<Tagged*>(data);
                           if (self->first->quiet_) return;
                           self->first->handler_.OnCommand(self->second, Notify::SelectionChanged);
                         }),
                         Tag(def.id));
        break;
      case ControlKind::Radio: {
        GSList* group = nullptr;
        if (!def.groupStart && lastRadio_) group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(lastRadio_));
        w = gtk_radio_button_new_with_label(group, text.c_str());
        lastRadio_ = w;
        // Every click counts, also one on the radio button that is already checked (which
        // changes nothing and so is no "toggled").
        g_signal_connect(w, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                           auto* self = static_cast<Tagged*>(data);
                           if (self->first->quiet_ ||
                               !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button))) {
                             return;
                           }
                           self->first->DeliverCommand(self->second, Notify::Clicked);
                         }),
                         Tag(def.id));
        break;
      }
      case ControlKind::ProgressBar:
        w = gtk_progress_bar_new();
        break;
      case ControlKind::Slider:
        w = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
        gtk_scale_set_draw_value(GTK_SCALE(w), FALSE);
        g_signal_connect(w, "value-changed", G_CALLBACK(+[](GtkRange* range, gpointer data) {
                           auto* self = static_cast<Tagged*>(data);
                           if (self->first->quiet_) return;
                           const int value = static_cast<int>(gtk_range_get_value(range));
                           self->first->controls_[self->second].position = value;
                           self->first->handler_.OnSliderMoved(self->second, value);
                         }),
                         Tag(def.id));
        break;
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(w), FontClass(def.font));
    if (GTK_IS_LABEL(w)) {
      FitTextToPlace(w, w);
    } else if (GTK_IS_BUTTON(w)) {
      if (GtkWidget* label = LabelOf(w)) FitTextToPlace(label, w);
    }
    entry.widget = w;
    auto& stored = controls_[def.id] = entry;
    PlaceControl(stored);
    gtk_widget_set_no_show_all(w, TRUE);
    gtk_widget_show_all(w);
    gtk_widget_set_visible(w, def.visible);
  }

  ControlEntry* Find(int id) {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
  }
  const ControlEntry* Find(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
  }

  void SetText(int id, const std::wstring& text) {
    ControlEntry* c = Find(id);
    if (!c) return;
    const std::string s = U8(text);
    if (GTK_IS_LABEL(c->widget)) {
      gtk_label_set_text(GTK_LABEL(c->widget), s.c_str());
    } else if (GTK_IS_ENTRY(c->widget)) {
      gtk_entry_set_text(GTK_ENTRY(c->widget), s.c_str());
    } else if (GTK_IS_BUTTON(c->widget)) {
      gtk_button_set_label(GTK_BUTTON(c->widget), s.c_str());
      // The button may have made a new label for the text; it fits its place like the first.
      GtkWidget* label = LabelOf(c->widget);
      if (label && !g_object_get_data(G_OBJECT(label), "quorvel-percent")) FitTextToPlace(label, c->widget);
    }
    c->def.text = text;
  }
  std::wstring Text(int id) const {
    const ControlEntry* c = Find(id);
    if (!c) return {};
    if (GTK_IS_ENTRY(c->widget)) return WideFromUtf8(gtk_entry_get_text(GTK_ENTRY(c->widget)));
    return c->def.text;
  }
  void SetVisible(int id, bool visible) {
    if (ControlEntry* c = Find(id)) {
      c->visible = visible;
      gtk_widget_set_visible(c->widget, visible);
    }
  }
  bool IsVisible(int id) const {
    const ControlEntry* c = Find(id);
    return c && c->visible;
  }
  void SetEnabled(int id, bool enabled) {
    if (ControlEntry* c = Find(id)) gtk_widget_set_sensitive(c->widget, enabled);
  }
  bool IsEnabled(int id) const {
    const ControlEntry* c = Find(id);
    return c && gtk_widget_get_sensitive(c->widget);
  }
  void SetBounds(int id, Rect bounds) {
    if (ControlEntry* c = Find(id)) {
      if (c->bounds == bounds) return;
      c->bounds = bounds;
      PlaceControl(*c);
    }
  }
  Rect Bounds(int id) const {
    const ControlEntry* c = Find(id);
    return c ? c->bounds : Rect{};
  }
  void SetChecked(int id, bool checked) {
    ControlEntry* c = Find(id);
    if (!c || !GTK_IS_TOGGLE_BUTTON(c->widget)) return;
    quiet_ = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->widget), checked);
    quiet_ = false;
  }
  bool IsChecked(int id) const {
    const ControlEntry* c = Find(id);
    return c && GTK_IS_TOGGLE_BUTTON(c->widget) &&
           gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget));
  }
  void SetItems(int id, const std::vector<std::wstring>& items) {
    ControlEntry* c = Find(id);
    if (!c || !GTK_IS_COMBO_BOX_TEXT(c->widget)) return;
    quiet_ = true;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c->widget));
    for (const auto& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c->widget), U8(item).c_str());
    quiet_ = false;
  }
  void SetSelection(int id, int index) {
    ControlEntry* c = Find(id);
    if (!c || !GTK_IS_COMBO_BOX(c->widget)) return;
    quiet_ = true;
    gtk_combo_box_set_active(GTK_COMBO_BOX(c->widget), index);
    quiet_ = false;
  }
  int Selection(int id) const {
    const ControlEntry* c = Find(id);
    return c && GTK_IS_COMBO_BOX(c->widget) ? gtk_combo_box_get_active(GTK_COMBO_BOX(c->widget)) : -1;
  }
  void SetRange(int id, int minimum, int maximum) {
    ControlEntry* c = Find(id);
    if (!c) return;
    c->minimum = minimum;
    c->maximum = maximum;
    if (GTK_IS_RANGE(c->widget)) {
      quiet_ = true;
      gtk_range_set_range(GTK_RANGE(c->widget), minimum, maximum);
      quiet_ = false;
    }
    SetPosition(id, c->position);
  }
  void SetPosition(int id, int position) {
    ControlEntry* c = Find(id);
    if (!c) return;
    c->position = std::clamp(position, c->minimum, std::max(c->minimum, c->maximum));
    if (GTK_IS_PROGRESS_BAR(c->widget)) {
      const double span = c->maximum > c->minimum ? c->maximum - c->minimum : 1;
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(c->widget), (c->position - c->minimum) / span);
    } else if (GTK_IS_RANGE(c->widget)) {
      quiet_ = true;
      gtk_range_set_value(GTK_RANGE(c->widget), c->position);
      quiet_ = false;
    }
  }
  int Position(int id) const {
    const ControlEntry* c = Find(id);
    return c ? c->position : 0;
  }

  void StartTimer(int id, int periodMs) {
    StopTimer(id);
    auto* tag = Tag(id);
    timers_[id] = g_timeout_add(static_cast<guint>(periodMs), +[](gpointer data) -> gboolean {
      auto* self = static_cast<Tagged*>(data);
      self->first->handler_.OnTimer(self->second);
      return G_SOURCE_CONTINUE;
    }, tag);
  }
  void StopTimer(int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    g_source_remove(it->second);
    timers_.erase(it);
  }

  Tagged* Tag(int id) {
    auto& tag = tags_[id];
    if (!tag) tag = std::make_unique<Tagged>(this, id);
    return tag.get();
  }

  GtkUiImpl& ui_;
  WindowHandler& handler_;
  std::map<int, ControlEntry> controls_;
  std::map<int, guint> timers_;
  std::map<int, std::unique_ptr<Tagged>> tags_;
  GtkWidget* lastRadio_ = nullptr;
  bool quiet_ = false;
  std::shared_ptr<bool> alive_;
};

MessageAnswer RunMessage(GtkWindow* parent, const std::wstring& text, const std::wstring& caption,
                         MessageIcon icon, MessageButtons buttons) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  switch (icon) {
    case MessageIcon::Error: type = GTK_MESSAGE_ERROR; break;
    case MessageIcon::Warning: type = GTK_MESSAGE_WARNING; break;
    case MessageIcon::Question: type = GTK_MESSAGE_QUESTION; break;
    case MessageIcon::Information: break;
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      buttons == MessageButtons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", U8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), U8(caption).c_str());
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  if (response == GTK_RESPONSE_YES) return MessageAnswer::Yes;
  if (response == GTK_RESPONSE_NO) return MessageAnswer::No;
  return MessageAnswer::Cancel;
}

std::optional<std::filesystem::path> RunFileChooser(GtkWindow* parent, GtkFileChooserAction action,
                                                    const FileDialogOptions& options,
                                                    const std::wstring& title) {
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      U8(title).c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
      save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.initialFolder.empty()) {
    gtk_file_chooser_set_current_folder(chooser, options.initialFolder.c_str());
  }
  if (!options.initialName.empty()) {
    if (save) {
      gtk_file_chooser_set_current_name(chooser, U8(options.initialName).c_str());
    } else {
      std::filesystem::path proposed = options.initialFolder / options.initialName;
      gtk_file_chooser_set_filename(chooser, proposed.c_str());
    }
  }
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, options.overwritePrompt);
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, U8(f.name).c_str());
    std::string patterns = U8(f.pattern);
    std::size_t start = 0;
    while (start <= patterns.size()) {
      std::size_t end = patterns.find(';', start);
      if (end == std::string::npos) end = patterns.size();
      std::string pattern = patterns.substr(start, end - start);
      if (pattern == "*.*") pattern = "*";
      // Case-insensitive: *.jpg also matches IMG.JPG.
      std::string folded;
      for (char c : pattern) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
          folded += '[';
          folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          folded += ']';
        } else {
          folded += c;
        }
      }
      if (!folded.empty()) gtk_file_filter_add_pattern(filter, folded.c_str());
      start = end + 1;
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  std::optional<std::filesystem::path> result;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      result = std::filesystem::path(name);
      g_free(name);
      if (save && !options.defaultExtension.empty() && !result->has_extension()) {
        *result += "." + U8(options.defaultExtension);
      }
    }
  }
  gtk_widget_destroy(dialog);
  return result;
}

// The Window operations over a GtkWindowCore, for both kinds of windows.
template <class Interface>
class GtkWindowImpl : public Interface, public GtkWindowCore {
 public:
  GtkWindowImpl(GtkUiImpl& ui, WindowHandler& handler) : GtkWindowCore(ui, handler) {}
  virtual GtkWindow* Toplevel() const = 0;

  void AddControl(const ControlSpec& def) override { Add(def); }
  void SetText(int id, const std::wstring& text) override { GtkWindowCore::SetText(id, text); }
  std::wstring Text(int id) const override { return GtkWindowCore::Text(id); }
  void SetVisible(int id, bool visible) override { GtkWindowCore::SetVisible(id, visible); }
  bool IsVisible(int id) const override { return GtkWindowCore::IsVisible(id); }
  void SetEnabled(int id, bool enabled) override { GtkWindowCore::SetEnabled(id, enabled); }
  bool IsEnabled(int id) const override { return GtkWindowCore::IsEnabled(id); }
  void SetBounds(int id, Rect bounds) override { GtkWindowCore::SetBounds(id, bounds); }
  Rect Bounds(int id) const override { return GtkWindowCore::Bounds(id); }
  void SetChecked(int id, bool checked) override { GtkWindowCore::SetChecked(id, checked); }
  bool IsChecked(int id) const override { return GtkWindowCore::IsChecked(id); }
  void SetItems(int id, const std::vector<std::wstring>& items) override { GtkWindowCore::SetItems(id, items); }
  void SetSelection(int id, int index) override { GtkWindowCore::SetSelection(id, index); }
  int Selection(int id) const override { return GtkWindowCore::Selection(id); }
  void SetRange(int id, int minimum, int maximum) override { GtkWindowCore::SetRange(id, minimum, maximum); }
  void SetPosition(int id, int position) override { GtkWindowCore::SetPosition(id, position); }
  int Position(int id) const override { return GtkWindowCore::Position(id); }
  bool FocusInTextEntry() const override { return WidgetIsTextEntry(gtk_window_get_focus(Toplevel())); }
  void FocusWindow() override { gtk_window_set_focus(Toplevel(), nullptr); }
  void SetTitle(const std::wstring& title) override { gtk_window_set_title(Toplevel(), U8(title).c_str()); }
  void StartTimer(int id, int periodMs) override { GtkWindowCore::StartTimer(id, periodMs); }
  void StopTimer(int id) override { GtkWindowCore::StopTimer(id); }
  MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                            MessageButtons buttons) override {
    return RunMessage(Toplevel(), text, caption, icon, buttons);
  }
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialogOptions& options) override {
    return RunFileChooser(Toplevel(), GTK_FILE_CHOOSER_ACTION_OPEN, options, L"");
  }
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialogOptions& options) override {
    return RunFileChooser(Toplevel(), GTK_FILE_CHOOSER_ACTION_SAVE, options, L"");
  }
  std::optional<std::filesystem::path> ChooseFolder(const std::wstring& title) override {
    return RunFileChooser(Toplevel(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}, title);
  }
};

class GtkUiImpl : public Ui {
 public:
  GtkUiImpl() : state_(std::make_shared<PostState>()) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rules = std::string(kCss) + FontCss(FontClass);
    gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // The icon: drawn by the build into share/icons beside the bin folder, or installed into
    // the icon theme of the installation's share folder; else whatever the theme finds.
    const std::filesystem::path program = ProgramFolder();
    bool iconSet = false;
    if (!program.empty()) {
      const std::filesystem::path share = program.parent_path() / "share" / "icons";
      for (const auto& icon : {share / "quorvel.png", share / "hicolor" / "128x128" / "apps" / "quorvel.png"}) {
        std::error_code ec;
        if (!iconSet && std::filesystem::exists(icon, ec)) {
          iconSet = gtk_window_set_default_icon_from_file(icon.c_str(), nullptr);
        }
      }
    }
    if (!iconSet) gtk_window_set_default_icon_name("quorvel");
  }
  ~GtkUiImpl() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->open = false;
  }

  std::unique_ptr<MainFrame> CreateMainFrame(const std::wstring& title, Size outerSize,
                                             WindowHandler& handler) override;
  std::unique_ptr<Dialog> CreateDialog(const DialogTemplate& dialogTemplate, Window* owner,
                                       WindowHandler& handler) override;

  void Post(std::function<void()> work) override {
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
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* it = static_cast<Item*>(data);
          bool open;
          {
            std::lock_guard<std::mutex> lock(it->state->mutex);
            open = it->state->open;
          }
          if (open && it->work) it->work();
          return G_SOURCE_REMOVE;
        },
        item, +[](gpointer data) { delete static_cast<Item*>(data); });
  }
  int Run() override {
    if (!quit_) gtk_main();
    return code_;
  }
  void Quit(int code) override {
    code_ = code;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->open = false;
    }
    if (!quit_) {
      quit_ = true;
      if (gtk_main_level() > 0) gtk_main_quit();
    }
  }
  void SetShortcutHandler(std::function<void(int)> handler) override { shortcut = std::move(handler); }

  std::unique_ptr<Image> LoadImage(const std::filesystem::path& file) override {
    if (!IsRegularFile(WideFromPath(file))) return nullptr;  // a FIFO would block the loop
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!pixbuf) return nullptr;
    const int orientation = ReadImageOrientation(WideFromPath(file));
    auto rotate = [&](GdkPixbufRotation r) {
      GdkPixbuf* next = gdk_pixbuf_rotate_simple(pixbuf, r);
      g_object_unref(pixbuf);
      pixbuf = next;
    };
    auto flip = [&] {
      GdkPixbuf* next = gdk_pixbuf_flip(pixbuf, TRUE);
      g_object_unref(pixbuf);
      pixbuf = next;
    };
    // Clockwise rotations, then a horizontal flip, per EXIF orientation.
    switch (orientation) {
      case 2: flip(); break;
      case 3: rotate(GDK_PIXBUF_ROTATE_UPSIDEDOWN); break;
      case 4: rotate(GDK_PIXBUF_ROTATE_UPSIDEDOWN); flip(); break;
      case 5: rotate(GDK_PIXBUF_ROTATE_CLOCKWISE); flip(); break;
      case 6: rotate(GDK_PIXBUF_ROTATE_CLOCKWISE); break;
      case 7: rotate(GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE); flip(); break;
      case 8: rotate(GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE); break;
      default: break;
    }
    if (!pixbuf) return nullptr;
    return std::make_unique<GtkImage>(pixbuf);
  }

  bool OpenDocument(const std::filesystem::path& file) override {
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri) return false;
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    const gboolean ok = exists && g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
    return ok;
  }

  void ShowStartupError(const std::wstring& text, const std::wstring& caption) override {
    RunMessage(nullptr, text, caption, MessageIcon::Error, MessageButtons::Ok);
  }

  // Key presses of our toplevels.
  gboolean OnKeyPress(GtkWindow* window, GdkEventKey* event) {
    const int vk = VirtualKeyOf(event->keyval);
    const int key = ShortcutFor(vk, WidgetIsTextEntry(gtk_window_get_focus(window)));
    if (key == 0 || !shortcut) return FALSE;
    shortcut(key);
    return TRUE;
  }

  browser::Host* Browser() override {
    if (!browser_) browser_ = browser::CreateWebKitHost();
    return browser_.get();
  }

  std::function<void(int)> shortcut;

 private:
  std::unique_ptr<browser::Host> browser_;
  struct PostState {
    std::mutex mutex;
    bool open = true;
  };
  std::shared_ptr<PostState> state_;
  bool quit_ = false;
  int code_ = 0;
};

class GtkMainFrame : public GtkWindowImpl<MainFrame> {
 public:
  GtkMainFrame(GtkUiImpl& ui, WindowHandler& handler, const std::wstring& title, Size outer)
      : GtkWindowImpl(ui, handler) {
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
    gtk_box_pack_end(GTK_BOX(box_), client_, TRUE, TRUE, 0);

    viewer_ = gtk_drawing_area_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(viewer_), "quorvel-viewer");
    gtk_layout_put(GTK_LAYOUT(client_), viewer_, 0, 0);
    gtk_widget_set_size_request(viewer_, outer.width, outer.height);
    // A click on the viewer area takes the keyboard focus away from the panel's text boxes, so
    // the shortcut keys work again.
    gtk_widget_set_can_focus(viewer_, TRUE);
    gtk_widget_add_events(viewer_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(viewer_, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton*, gpointer) -> gboolean {
                       gtk_widget_grab_focus(w);
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(viewer_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkMainFrame*>(data);
                       cairo_set_source_rgb(cr, 30 / 255.0, 30 / 255.0, 46 / 255.0);
                       cairo_paint(cr);
                       CairoPainter painter(cr);
                       self->handler_.OnPaint(painter);
                       return TRUE;
                     }),
                     this);

    panel_ = gtk_event_box_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(panel_), "quorvel-panel");
    // A layout, unlike a fixed box, keeps its size whatever its children ask for.
    panelFixed_ = gtk_layout_new(nullptr, nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(panelFixed_), "quorvel-panel");
    gtk_container_add(GTK_CONTAINER(panel_), panelFixed_);
    gtk_layout_put(GTK_LAYOUT(client_), panel_, 0, 0);
    gtk_widget_add_events(panel_, GDK_SCROLL_MASK);
    g_signal_connect(panel_, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkMainFrame*>(data);
                       int delta = 0;
                       if (e->direction == GDK_SCROLL_UP) delta = 120;
                       if (e->direction == GDK_SCROLL_DOWN) delta = -120;
                       if (e->direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-e->delta_y * 120);
                       if (delta != 0) self->handler_.OnPanelWheel(delta);
                       return TRUE;
                     }),
                     this);

    adjustment_ = gtk_adjustment_new(0, 0, 1, 40, 1, 1);
    scrollbar_ = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, adjustment_);
    gtk_layout_put(GTK_LAYOUT(client_), scrollbar_, 0, 0);
    gtk_widget_set_no_show_all(scrollbar_, TRUE);
    g_signal_connect(adjustment_, "value-changed", G_CALLBACK(+[](GtkAdjustment* adj, gpointer data) {
                       auto* self = static_cast<GtkMainFrame*>(data);
                       if (self->scrollQuiet_) return;
                       self->handler_.OnPanelScroll(ScrollCode::ThumbTrack,
                                                    static_cast<int>(gtk_adjustment_get_value(adj)));
                     }),
                     this);

    g_signal_connect(client_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer data) {
                       auto* self = static_cast<GtkMainFrame*>(data);
                       Size size;
                       size.width = a->width;
                       size.height = a->height;
                       if (size == self->client_size_) return;
                       self->client_size_ = size;
                       // Children move after this allocation pass, not inside it.
                       if (self->resizeSource_ == 0) {
                         self->resizeSource_ = g_idle_add(+[](gpointer d) -> gboolean {
                           auto* frame = static_cast<GtkMainFrame*>(d);
                           frame->resizeSource_ = 0;
                           gtk_widget_set_size_request(frame->viewer_, frame->client_size_.width,
                                                       frame->client_size_.height);
                           frame->handler_.OnResize(frame->client_size_);
                           return G_SOURCE_REMOVE;
                         }, self);
                       }
                     }),
                     this);

    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer data) -> gboolean {
                       return static_cast<GtkMainFrame*>(data)->ui_.OnKeyPress(GTK_WINDOW(w), e);
                     }),
                     this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkMainFrame*>(data);
                       if (self->handler_.OnCloseRequest()) self->Destroy();
                       return TRUE;
                     }),
                     this);

    gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_add_uri_targets(window_);
    g_signal_connect(window_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data,
                                    guint, guint, gpointer self) {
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
                     }),
                     this);
    gtk_widget_show_all(box_);
    client_size_ = {outer.width, outer.height};
    // A termination request (logout, kill) closes the window as its close box does, so the
    // settings are saved.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      signalSources_.push_back(g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkMainFrame*>(data);
        if (self->handler_.OnCloseRequest()) self->Destroy();
        return G_SOURCE_CONTINUE;
      }, this));
    }
    // Monitors that come or go make the layout (and with it the display target) be checked
    // again, once the display has settled.
    GdkDisplay* display = gtk_widget_get_display(window_);
    auto changed = G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer data) {
      static_cast<GtkMainFrame*>(data)->MonitorsChanged();
    });
    displaySignals_.push_back(g_signal_connect(display, "monitor-added", changed, this));
    displaySignals_.push_back(g_signal_connect(display, "monitor-removed", changed, this));
    screenSignal_ = g_signal_connect(gtk_widget_get_screen(window_), "monitors-changed",
                                     G_CALLBACK(+[](GdkScreen*, gpointer data) {
                                       static_cast<GtkMainFrame*>(data)->MonitorsChanged();
                                     }),
                                     this);
  }

  ~GtkMainFrame() override {
    GdkDisplay* display = gdk_display_get_default();
    for (gulong id : displaySignals_) g_signal_handler_disconnect(display, id);
    if (screenSignal_) g_signal_handler_disconnect(gdk_screen_get_default(), screenSignal_);
    if (monitorSource_) g_source_remove(monitorSource_);
    for (guint source : signalSources_) g_source_remove(source);
    if (resizeSource_) g_source_remove(resizeSource_);
    if (window_) {
      GtkWidget* w = window_;
      window_ = nullptr;
      gtk_widget_destroy(w);
    }
  }

  GtkWindow* Toplevel() const override { return GTK_WINDOW(window_); }
  GtkWidget* ControlParent() override { return panelFixed_; }
  void RunCommand(int id, Notify code) override {
    handler_.OnCommand(id, code);
    if (menuItems_.count(id) != 0) handler_.OnMenuOpening();
  }
  // Activating a check item has flipped its mark; the program's states put it back.
  void RestoreMenuChecks() { handler_.OnMenuOpening(); }
  void PlaceControl(ControlEntry& entry) override {
    GtkWidget* w = entry.widget;
    if (!gtk_widget_get_parent(w)) {
      gtk_layout_put(GTK_LAYOUT(panelFixed_), w, entry.bounds.x, entry.bounds.y);
    } else {
      gtk_layout_move(GTK_LAYOUT(panelFixed_), w, entry.bounds.x, entry.bounds.y);
    }
    // The drop-down lists' rectangles include their open list; the closed box is one line.
    int height = entry.bounds.height;
    if (entry.def.kind == ControlKind::DropDownList) height = std::min(height, 26);
    gtk_widget_set_size_request(w, std::max(1, entry.bounds.width), std::max(1, height));
  }

  Size ClientSize() const override { return client_size_; }
  void Invalidate() override { gtk_widget_queue_draw(viewer_); }

  void Show() override {
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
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
    gtk_widget_set_visible(scrollbar_, visible && ScrollBarShown());
  }
  void SetPanelBounds(Rect bounds) override {
    panelBounds_ = bounds;
    gtk_layout_move(GTK_LAYOUT(client_), panel_, bounds.x, bounds.y);
    gtk_widget_set_size_request(panel_, bounds.width, bounds.height);
    gtk_widget_set_size_request(panelFixed_, bounds.width, bounds.height);
    gtk_layout_set_size(GTK_LAYOUT(panelFixed_), static_cast<guint>(std::max(1, bounds.width)),
                        static_cast<guint>(std::max(1, bounds.height)));
    PlaceScrollBar();
  }
  Size PanelClientSize() const override {
    return {panelBounds_.width - (ScrollBarShown() ? ScrollBarWidth() : 0), panelBounds_.height};
  }
  void SetPanelScroll(int maximum, int pageSize, int position) override {
    scrollMaximum_ = maximum;
    scrollPage_ = pageSize;
    scrollQuiet_ = true;
    gtk_adjustment_configure(adjustment_, position, 0, maximum + 1, 40, pageSize, pageSize);
    scrollQuiet_ = false;
    gtk_widget_set_visible(scrollbar_, panelVisible_ && ScrollBarShown());
    PlaceScrollBar();
  }
  int PanelScrollPage() const override { return scrollPage_; }
  void RedrawPanel() override { gtk_widget_queue_draw(panel_); }

  void SetMenuBar(const std::vector<MenuEntry>& menus) override {
    RemoveMenuBar();
    menuBar_ = gtk_menu_bar_new();
    for (const MenuEntry& m : menus) gtk_menu_shell_append(GTK_MENU_SHELL(menuBar_), MakeItem(m));
    gtk_box_pack_start(GTK_BOX(box_), menuBar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menuBar_);
  }
  void RemoveMenuBar() override {
    if (!menuBar_) return;
    menuItems_.clear();
    gtk_widget_destroy(menuBar_);
    menuBar_ = nullptr;
  }
  bool HasMenuBar() const override { return menuBar_ != nullptr; }
  void SetMenuEnabled(int id, bool enabled) override {
    auto it = menuItems_.find(id);
    if (it != menuItems_.end()) gtk_widget_set_sensitive(it->second, enabled);
  }
  void SetMenuChecked(int id, bool checked) override {
    auto it = menuItems_.find(id);
    if (it == menuItems_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return;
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
  void MonitorsChanged() {
    if (monitorSource_ != 0 || destroyed_) return;
    monitorSource_ = g_idle_add(+[](gpointer data) -> gboolean {
      auto* self = static_cast<GtkMainFrame*>(data);
      self->monitorSource_ = 0;
      if (!self->destroyed_) self->handler_.OnResize(self->client_size_);
      return G_SOURCE_REMOVE;
    }, this);
  }
  bool ScrollBarShown() const { return scrollPage_ > 0 && scrollMaximum_ >= scrollPage_; }
  int ScrollBarWidth() const { return 16; }
  void PlaceScrollBar() {
    const int w = ScrollBarWidth();
    gtk_layout_move(GTK_LAYOUT(client_), scrollbar_, panelBounds_.x + panelBounds_.width - w, panelBounds_.y);
    gtk_widget_set_size_request(scrollbar_, w, std::max(1, panelBounds_.height));
  }

  GtkWidget* MakeItem(const MenuEntry& m) {
    if (m.separator) return gtk_separator_menu_item_new();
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
      g_signal_connect(menu, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<GtkMainFrame*>(data)->handler_.OnMenuOpening();
                       }),
                       this);
    } else if (m.id != 0) {
      menuItems_[m.id] = item;
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* tag = static_cast<Tagged*>(data);
                         auto* self = static_cast<GtkMainFrame*>(tag->first);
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
  std::map<int, GtkWidget*> menuItems_;
  Size client_size_;
  Rect panelBounds_;
  int scrollMaximum_ = 0;
  int scrollPage_ = 0;
  bool scrollQuiet_ = false;
  bool menuQuiet_ = false;
  bool panelVisible_ = true;
  bool destroyed_ = false;
  guint resizeSource_ = 0;
  guint monitorSource_ = 0;
  std::vector<guint> signalSources_;
  std::vector<gulong> displaySignals_;
  gulong screenSignal_ = 0;
};

class GtkDialogImpl : public GtkWindowImpl<Dialog> {
 public:
  GtkDialogImpl(GtkUiImpl& ui, WindowHandler& handler, const DialogTemplate& t, GtkWindow* owner)
      : GtkWindowImpl(ui, handler) {
    dialog_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_style_context_add_class(gtk_widget_get_style_context(dialog_), "quorvel-dialog");
    gtk_window_set_title(GTK_WINDOW(dialog_), U8(t.title).c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(dialog_), GDK_WINDOW_TYPE_HINT_DIALOG);
    if (owner) {
      gtk_window_set_transient_for(GTK_WINDOW(dialog_), owner);
      gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    fixed_ = gtk_fixed_new();
    const Rect size = DialogUnitsToPixels({0, 0, t.units.width, t.units.height});
    gtk_widget_set_size_request(fixed_, size.width, size.height);
    client_size_ = {size.width, size.height};
    gtk_container_add(GTK_CONTAINER(dialog_), fixed_);
    for (const DialogControl& c : t.controls) {
      pendingBounds_ = DialogUnitsToPixels(c.units);
      Add(c.def);
      controls_[c.def.id].bounds = pendingBounds_;
      if (c.def.kind == ControlKind::DefaultButton) defaultButton_ = controls_[c.def.id].widget;
    }
    g_signal_connect(dialog_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkDialogImpl*>(data);
                       if (self->handler_.OnCloseRequest()) self->EndModal(2);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(dialog_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer data) -> gboolean {
                       auto* self = static_cast<GtkDialogImpl*>(data);
                       if (e->keyval != GDK_KEY_Escape) return FALSE;
                       if (self->handler_.OnCloseRequest()) self->EndModal(2);
                       return TRUE;
                     }),
                     this);
    gtk_widget_show(fixed_);
  }
  ~GtkDialogImpl() override {
    if (loop_) g_main_loop_unref(loop_);
    gtk_widget_destroy(dialog_);
  }

  GtkWindow* Toplevel() const override { return GTK_WINDOW(dialog_); }
  GtkWidget* ControlParent() override { return fixed_; }
  void PlaceControl(ControlEntry& entry) override {
    const Rect b = gtk_widget_get_parent(entry.widget) ? entry.bounds : pendingBounds_;
    if (!gtk_widget_get_parent(entry.widget)) {
      gtk_fixed_put(GTK_FIXED(fixed_), entry.widget, b.x, b.y);
    } else {
      gtk_fixed_move(GTK_FIXED(fixed_), entry.widget, b.x, b.y);
    }
    gtk_widget_set_size_request(entry.widget, std::max(1, b.width), std::max(1, b.height));
  }
  Size ClientSize() const override { return client_size_; }
  void Invalidate() override { gtk_widget_queue_draw(dialog_); }

  int RunModal() override {
    ended_ = false;
    if (defaultButton_) {
      gtk_window_set_default(GTK_WINDOW(dialog_), defaultButton_);
    }
    gtk_widget_show(dialog_);
    gtk_window_present(GTK_WINDOW(dialog_));
    if (!ended_) {
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop_);
    }
    gtk_widget_hide(dialog_);
    for (auto& [id, source] : timers_) g_source_remove(source);
    timers_.clear();
    handler_.OnDestroy();
    return result_;
  }
  void EndModal(int result) override {
    result_ = result;
    ended_ = true;
    if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
  }

 private:
  GtkWidget* dialog_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* defaultButton_ = nullptr;
  GMainLoop* loop_ = nullptr;
  Rect pendingBounds_;
  Size client_size_;
  int result_ = 2;
  bool ended_ = false;
};

std::unique_ptr<MainFrame> GtkUiImpl::CreateMainFrame(const std::wstring& title, Size outerSize,
                                                      WindowHandler& handler) {
  return std::make_unique<GtkMainFrame>(*this, handler, title, outerSize);
}

std::unique_ptr<Dialog> GtkUiImpl::CreateDialog(const DialogTemplate& dialogTemplate, Window* owner,
                                                WindowHandler& handler) {
  GtkWindow* parent = nullptr;
  if (auto* frame = dynamic_cast<GtkMainFrame*>(owner)) parent = frame->Toplevel();
  if (auto* dialog = dynamic_cast<GtkDialogImpl*>(owner)) parent = dialog->Toplevel();
  return std::make_unique<GtkDialogImpl>(*this, handler, dialogTemplate, parent);
}

}  // namespace

std::unique_ptr<Ui> CreateGtkUi(std::string* error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    if (error) *error = "cannot open display";
    return nullptr;
  }
  return std::make_unique<GtkUiImpl>();
}

std::unique_ptr<Ui> CreatePlatformUi(std::string* error) { return CreateGtkUi(error); }

bool CaptureScreen(const std::string& pngPath) {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return false;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot) return false;
  const gboolean ok = gdk_pixbuf_save(shot, pngPath.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return ok;
}

}  // namespace quorvel::ui
