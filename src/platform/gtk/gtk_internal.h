/*
 * Windows are built here from two layers: a core that holds the GTK side of the controls, timers
 * and message boxes, and a template that puts the toolkit's window interface on top of it. The
 * core finds its controls by integer id and reports events to a WindowHandler held by reference.
 * Derived windows supply the toplevel, the parent for controls, their placement and the widget to
 * paint on. The Ui object creates the windows and also holds what they share, such as the theme
 * and the shortcut handler.
 */
#pragma once
// What the pieces of the GTK backend share: the window core with its controls, the forwarding
// of the Window operations, and the Ui object with its loop.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/browser.h"
#include "platform/toolkit.h"
#include "platform/window_base.h"

namespace quorvel::toolkit::gtk {

// GTK takes its texts as UTF-8, so wide strings pass through here before they reach a widget.
std::string U8(const std::wstring& text);
const char* FontClass(FontRole role);
bool WidgetIsTextEntry(GtkWidget* widget);

// Paints the images of LoadImage onto a cairo context.
class CairoPainter : public Painter {
 public:
  // The context is borrowed and never released here, so a painter must not be kept beyond the draw
  // call that supplied it.
  explicit CairoPainter(cairo_t* cr) : cr_(cr) {}
  void DrawImage(const Image& image, Rect target) override;

 private:
  cairo_t* cr_;
};

class GtkUiImpl;

// Declared early for Tagged, which joins a window and a control or menu id. A GTK callback gets a
// single data pointer, and this pair lets it recover both.
class GtkWindowCore;
using Tagged = std::pair<GtkWindowCore*, int>;

// One control's record: the spec it was made from, its widget, and the geometry and range state
// kept beside it. The bounds are those given by the program and may differ from the widget's size,
// as for a drop-down list, whose rectangle includes the open list.
struct ControlEntry {
  ControlSpec def;
  GtkWidget* widget = nullptr;
  Rect bounds;
  int minimum = 0;
  int maximum = 100;
  int position = 0;
  bool visible = true;
};

MessageAnswer RunMessage(GtkWindow* parent, const std::wstring& text, const std::wstring& caption,
                         MessageIcon icon, MessageButtons buttons);
std::optional<std::filesystem::path> RunFileChooser(GtkWindow* parent, GtkFileChooserAction action,
                                                    const FileDialogOptions& options,
                                                    const std::wstring& title);

// Controls, timers and pop-ups shared by the main frame and dialogs.
class GtkWindowCore {
 public:
  // Both references are stored, not copied, so the Ui and the handler have to live longer than the
  // window.
  GtkWindowCore(GtkUiImpl& ui, WindowHandler& handler)
      : ui_(ui), handler_(handler), alive_(std::make_shared<bool>(true)) {}
  virtual ~GtkWindowCore();

  void DeliverCommand(int id, Notify code);
  // A hook for windows that must do more around a command; the main frame overrides it to refresh
  // its menu states afterwards.
  virtual void RunCommand(int id, Notify code) { handler_.OnCommand(id, code); }
  virtual GtkWidget* ControlParent() = 0;
  // Applies entry.bounds to the widget. An implementation has to cope with a widget that has no
  // parent yet as well as one already placed.
  virtual void PlaceControl(ControlEntry& entry) = 0;
  virtual GtkWindow* Toplevel() const = 0;
  // The widget the handler paints on.
  virtual GtkWidget* Canvas() const = 0;

  void Add(const ControlSpec& def);
  void AddControl(const ControlSpec& def) { Add(def); }
  ControlEntry* Find(int id);
  const ControlEntry* Find(int id) const;

  void SetText(int id, const std::wstring& text);
  std::wstring Text(int id) const;
  void SetVisible(int id, bool visible);
  bool IsVisible(int id) const;
  void SetEnabled(int id, bool enabled);
  bool IsEnabled(int id) const;
  void SetBounds(int id, Rect bounds);
  Rect Bounds(int id) const;
  void SetChecked(int id, bool checked);
  bool IsChecked(int id) const;
  void SetItems(int id, const std::vector<std::wstring>& items);
  void SetSelection(int id, int index);
  int Selection(int id) const;
  void SetRange(int id, int minimum, int maximum);
  void SetPosition(int id, int position);
  int Position(int id) const;
  // GTK returns null when no widget has the focus, so WidgetIsTextEntry can be handed a null
  // pointer.
  bool FocusInTextEntry() const { return WidgetIsTextEntry(gtk_window_get_focus(Toplevel())); }
  // Setting a null focus widget takes the focus from whichever control has it, without giving it
  // to another.
  void FocusWindow() { gtk_window_set_focus(Toplevel(), nullptr); }
  void SetTitle(const std::wstring& title) { gtk_window_set_title(Toplevel(), U8(title).c_str()); }
  Size ClientSize() const { return client_size_; }
  // Only queues the redraw; the handler's painting happens later, from the main loop.
  void Invalidate() { gtk_widget_queue_draw(Canvas()); }
  MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                            MessageButtons buttons) {
    return RunMessage(Toplevel(), text, caption, icon, buttons);
  }
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialogOptions& options) {
    return RunFileChooser(Toplevel(), GTK_FILE_CHOOSER_ACTION_OPEN, options, options.title);
  }
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialogOptions& options) {
    return RunFileChooser(Toplevel(), GTK_FILE_CHOOSER_ACTION_SAVE, options, options.title);
  }
  // Folder selection has no further options, so it passes empty ones and gives the title
  // separately.
  std::optional<std::filesystem::path> ChooseFolder(const std::wstring& title) {
    return RunFileChooser(Toplevel(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {}, title);
  }

  void StartTimer(int id, int periodMs);
  void StopTimer(int id);

  // The returned pointer serves as signal data, so it has to stay valid for as long as a widget
  // connected with it can emit.
  Tagged* Tag(int id);
  // The widget of one control kind, its signals connected to this window.
  GtkWidget* NewWidget(const ControlSpec& def);
  GtkWidget* NewLabel(const ControlSpec& def, const std::string& text);
  GtkWidget* NewButton(const ControlSpec& def, const std::string& text);
  GtkWidget* NewEntry(const ControlSpec& def, const std::string& text);
  GtkWidget* NewDropDownList(const ControlSpec& def);
  GtkWidget* NewRadio(const ControlSpec& def, const std::string& text);
  GtkWidget* NewSlider(const ControlSpec& def);

  // The members from here on are public, since the windows' static callbacks and the window
  // template work on them directly.
  GtkUiImpl& ui_;
  WindowHandler& handler_;
  std::map<int, ControlEntry> controls_;
  // GLib source ids by timer id. They must be removed before the window goes, as the main loop
  // knows nothing of its lifetime.
  std::map<int, guint> timers_;
  // Held through unique_ptr, so each pair keeps its address for the callbacks that point to it
  // while the map grows.
  std::map<int, std::unique_ptr<Tagged>> tags_;
  GtkWidget* lastRadio_ = nullptr;
  bool quiet_ = false;
  // Shared, so that a copy of the pointer can still be read after the window itself is gone.
  std::shared_ptr<bool> alive_;
  // What ClientSize() reports. The main frame starts it at the requested outer size and then
  // updates it from the layout's allocations.
  Size client_size_;
};

// The Window operations over a GtkWindowCore, for both kinds of windows.
template <class Interface>
using GtkWindowImpl = WindowBase<Interface, GtkWindowCore>;

class GtkUiImpl : public Ui {
 public:
  GtkUiImpl();
  ~GtkUiImpl() override;

  std::unique_ptr<MainFrame> CreateMainFrame(const std::wstring& title, Size outerSize,
                                             WindowHandler& handler) override;
  std::unique_ptr<Dialog> CreateDialog(const DialogTemplate& dialogTemplate, Window* owner,
                                       WindowHandler& handler) override;

  void Post(std::function<void()> work) override;
  int Run() override;
  void Quit(int code) override;
  void SetTheme(const Theme& given) override;
  // Replaces the earlier handler and keys together, so the two always belong to the same call.
  void SetShortcutHandler(std::function<void(int)> handler, ShortcutKeys keys) override {
    shortcut = std::move(handler);
    shortcutKeys = std::move(keys);
  }

  std::unique_ptr<Image> LoadImage(const std::filesystem::path& file) override;
  bool OpenDocument(const std::filesystem::path& file) override;
  bool ShowInFileManager(const std::filesystem::path& file) override;

  // Key presses of our toplevels.
  gboolean OnKeyPress(GtkWindow* window, GdkEventKey* event);

  browser::Host* Browser() override;

  std::function<void(int)> shortcut;
  ShortcutKeys shortcutKeys;
  Theme theme;  // the last SetTheme's

 private:
  GtkCssProvider* themeCss_ = nullptr;
  std::unique_ptr<browser::Host> browser_;
  // Held through a shared_ptr, so the mutex and the flag can outlast the Ui object if someone else
  // still holds them.
  struct PostState {
    std::mutex mutex;
    bool open = true;
  };
  std::shared_ptr<PostState> state_;
  bool quit_ = false;
  int code_ = 0;
};

}  // namespace quorvel::toolkit::gtk
