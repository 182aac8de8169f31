// Message boxes, file choosers and the modal dialogs made from templates.
#include <algorithm>
#include <cctype>

#include "platform/gtk/gtk_internal.h"
#include "platform/text.h"

namespace quorvel::toolkit::gtk {

// Runs the windows that make the caller wait for an answer. RunMessage and RunFileChooser each
// build a GTK dialog, block in gtk_dialog_run, then destroy it and turn the response into a
// result. GtkDialogImpl instead builds its controls from a template in its constructor and stays
// hidden until RunModal, which shows it and runs a nested main loop until EndModal is called. The
// rest of the program's timers and queued clicks keep being served during these loops.
MessageAnswer RunMessage(GtkWindow* parent, const std::wstring& text, const std::wstring& caption,
                         MessageIcon icon, MessageButtons buttons) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  switch (icon) {
    case MessageIcon::Error: type = GTK_MESSAGE_ERROR; break;
    case MessageIcon::Warning: type = GTK_MESSAGE_WARNING; break;
    case MessageIcon::Question: type = GTK_MESSAGE_QUESTION; break;
    case MessageIcon::Information: break;
  }
  // The text goes in as an argument of "%s", so a percent sign in it, as in "50% done", is shown
  // and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      buttons == MessageButtons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", U8(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), U8(caption).c_str());
  // A short text makes a narrow box whose title the window manager cuts short: wide enough for
  // the caption and the frame's buttons.
  PangoLayout* title = gtk_widget_create_pango_layout(dialog, U8(caption).c_str());
  int titleWidth = 0;
  pango_layout_get_pixel_size(title, &titleWidth, nullptr);
  g_object_unref(title);
  // A caption 200 pixels wide gives 200 * 5 / 4 + 160 = 410; -1 leaves the height to GTK.
  gtk_widget_set_size_request(dialog, titleWidth * 5 / 4 + 160, -1);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // A box with only OK answers Ok however it was closed; a yes/no box closed without a choice
  // falls through to Cancel.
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
  // Limits the choice to files with a local path, which gtk_file_chooser_get_filename needs.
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
    // For "*.jpg;*.png" the pieces start at 0 and 6; then start becomes 12, past the size of 11,
    // and the loop ends. Empty pieces, as after a closing semicolon, add no pattern.
    while (start <= patterns.size()) {
      std::size_t end = patterns.find(';', start);
      if (end == std::string::npos) end = patterns.size();
      std::string pattern = patterns.substr(start, end - start);
      // As a GTK pattern "*.*" would demand a dot and hide a file such as README.
      if (pattern == "*.*") pattern = "*";
      // Case-insensitive: *.jpg also matches IMG.JPG.
      std::string folded;
      // "*.jpg" becomes "*.[jJ][pP][gG]". The casts matter because the character functions are
      // undefined for negative values.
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
      // "photo" with "png" becomes "photo.png"; "photo.v2" already has an extension and stays.
      if (save && !options.defaultExtension.empty() && !result->has_extension()) {
        *result += "." + U8(options.defaultExtension);
      }
    }
  }
  gtk_widget_destroy(dialog);
  return result;
}

namespace {

// Fewer pixels than the widest average character of the dialogs' fonts, so that a label's
// width in characters never asks for more than its place.
constexpr int kCharWidth = 9;

// The widgets live until the destructor, not just until RunModal returns, so the caller can still
// read the controls after the dialog has ended.
class GtkDialogImpl : public GtkWindowImpl<Dialog> {
 public:
  GtkDialogImpl(GtkUiImpl& ui, WindowHandler& handler, const DialogTemplate& t, GtkWindow* owner)
      : WindowBase(ui, handler) {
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
      // Add calls PlaceControl before the new entry has bounds, so the place is handed over in
      // pendingBounds_ and stored in the entry after Add. SetBounds compares against it later.
      pendingBounds_ = DialogUnitsToPixels(c.units);
      Add(c.def);
      controls_[c.def.id].bounds = pendingBounds_;
      if (c.def.kind == ControlKind::DefaultButton) defaultButton_ = controls_[c.def.id].widget;
    }
    g_signal_connect(dialog_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(dialog_, "key-press-event", G_CALLBACK(OnKeyPressed), this);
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
    // A wrapping label asks for the width of its whole text on one line, which would widen
    // the dialog (the fixed container gives each child what it asks for): it asks for no more
    // than about its place and wraps there.
    if (GTK_IS_LABEL(entry.widget)) {
      // A label 180 pixels wide asks for at most 180 / 9 = 20 characters; the lower limit of 1
      // covers labels narrower than 9 pixels.
      gtk_label_set_max_width_chars(GTK_LABEL(entry.widget), std::max(1, b.width / kCharWidth));
    }
  }
  GtkWidget* Canvas() const override { return dialog_; }

  int RunModal() override {
    // Reset before the window is shown: a handler that calls EndModal while it is being shown sets
    // ended_, and the loop below is then not started.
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
    // Timers end before OnDestroy, so none of them reaches the handler after it. Clearing the map
    // keeps the base destructor from removing the same sources again.
    for (auto& [id, source] : timers_) g_source_remove(source);
    timers_.clear();
    handler_.OnDestroy();
    return result_;
  }
  void EndModal(int result) override {
    result_ = result;
    ended_ = true;
    // Only asks the loop to stop: RunModal goes on once the calling handler has returned. Before
    // the loop exists, ended_ alone carries the request.
    if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
  }

 private:
  // The close box and Escape end the dialog as cancelled, if its handler agrees.
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkDialogImpl*>(data);
    if (self->handler_.OnCloseRequest()) self->EndModal(kDialogCancel);
    // TRUE stops GTK from destroying the window, which this object keeps until its destructor,
    // whether or not the handler agreed to close.
    return TRUE;
  }
  static gboolean OnKeyPressed(GtkWidget*, GdkEventKey* e, gpointer data) {
    if (e->keyval != GDK_KEY_Escape) return FALSE;
    return OnDeleteEvent(nullptr, nullptr, data);
  }

  GtkWidget* dialog_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* defaultButton_ = nullptr;
  GMainLoop* loop_ = nullptr;
  Rect pendingBounds_;
  int result_ = 2;
  bool ended_ = false;
};

}  // namespace

// The casts find the owner's GTK window for a main frame or a dialog. A null owner or another kind
// leaves parent null, and the dialog then has no window to stay above or be centred on.
std::unique_ptr<Dialog> GtkUiImpl::CreateDialog(const DialogTemplate& dialogTemplate, Window* owner,
                                                WindowHandler& handler) {
  GtkWindow* parent = nullptr;
  if (auto* frame = dynamic_cast<GtkWindowImpl<MainFrame>*>(owner)) parent = frame->Toplevel();
  if (auto* dialog = dynamic_cast<GtkDialogImpl*>(owner)) parent = dialog->Toplevel();
  return std::make_unique<GtkDialogImpl>(*this, handler, dialogTemplate, parent);
}

}  // namespace quorvel::toolkit::gtk
