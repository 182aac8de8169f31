#pragma once
// The windowing toolkit as the program's windows need it (the platform's side of the user
// interface; the windows themselves live in src/ui/): one user-interface thread with
// posted work and timers, a main frame (top-level window with a scrollable side panel of
// fixed-pixel controls, a viewer area to its right and a menu bar), modal dialogs laid out in
// dialog units, message boxes, file and folder pickers, shortcut keys and file drops.
// Controls are addressed by their numeric ids; texts are wide strings, files are paths.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::browser {
class Host;
}

namespace quorvel::toolkit {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rgb {
  unsigned char r = 0;
  unsigned char g = 0;
  unsigned char b = 0;
};

// The colours the backend draws the program's windows in: the program's own, given with
// Ui::SetTheme before its first window.
struct Theme {
  Rgb background;    // main window, viewer area, dialogs
  Rgb panel;         // side panel and its controls
  Rgb text;          // every text
  Rgb disabledText;  // the text of a disabled control
  Rgb progressBar;
  Rgb progressTrough;
};

// The four fonts of the program: the desktop's sans-serif face at these pixel heights.
enum class FontRole { Normal, Bold, Small, Title };
struct FontSpec {
  int pixelHeight;
  int weight;
};
constexpr FontSpec FontFor(FontRole role) {
  switch (role) {
    case FontRole::Bold: return {14, 600};
    case FontRole::Small: return {11, 400};
    case FontRole::Title: return {16, 700};
    case FontRole::Normal: break;
  }
  return {14, 400};
}

enum class ControlKind {
  Label,          // static text
  RightLabel,     // static text, right-aligned
  Button,         // push button
  DefaultButton,  // push button activated by Enter in its window
  ReadOnlyEdit,   // single-line text box the user cannot change
  Edit,           // single-line text box
  DigitsEdit,     // single-line text box accepting digits only
  DropDownList,   // combo box without an edit field
  Radio,          // auto radio button; groupStart begins a new group
  ProgressBar,    // range set with SetRange
  Slider,         // horizontal, no ticks
};

struct ControlSpec {
  int id = 0;
  ControlKind kind = ControlKind::Label;
  std::wstring text;
  FontRole font = FontRole::Normal;
  bool visible = true;
  bool groupStart = false;
};

// Notification that comes with a command.
enum class Notify { Clicked, SelectionChanged };

// What the user did to the side panel's scroll bar.
enum class ScrollCode { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack, Other };

// How an item shows SetMenuChecked: a check mark or a radio dot.
enum class MenuCheck { None, Check, Radio };

// "&" marks the mnemonic letter; a "\t" separates the displayed shortcut hint.
struct MenuEntry {
  int id = 0;  // command id of an item; 0 for separators and popups
  std::wstring text;
  bool separator = false;
  std::vector<MenuEntry> items;  // a popup when not empty
  MenuCheck check = MenuCheck::None;

  static MenuEntry Item(int itemId, std::wstring itemText, MenuCheck itemCheck = MenuCheck::None) {
    return {itemId, std::move(itemText), false, {}, itemCheck};
  }
  static MenuEntry Separator() { return {0, {}, true, {}, MenuCheck::None}; }
  // A popup's id (optional, not a command) lets SetMenuEnabled grey its entry.
  static MenuEntry Popup(std::wstring popupText, std::vector<MenuEntry> popupItems, int popupId = 0) {
    return {popupId, std::move(popupText), false, std::move(popupItems), MenuCheck::None};
  }
};

enum class MessageIcon { Error, Warning, Information, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No, Cancel };

struct FileFilter {
  std::wstring name;
  std::wstring pattern;  // "*.jpg;*.png"
};

struct FileDialogOptions {
  std::wstring title;                   // the dialog's title; empty: the system's
  std::filesystem::path initialFolder;  // empty: the system's choice
  std::wstring initialName;             // proposed file name (save) or path (open)
  std::vector<FileFilter> filters;      // the first is selected
  std::wstring defaultExtension;        // without the dot; appended by save dialogs
  bool overwritePrompt = false;         // save dialogs: ask before replacing a file
};

// A decoded picture, already turned upright by its EXIF orientation.
// The longest side of a decoded preview (LoadImage).
inline constexpr int kPreviewSide = 4096;

class Image {
 public:
  virtual ~Image() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
};

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void DrawImage(const Image& image, Rect target) = 0;
};

// Events of one window. Every call arrives on the user-interface thread.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual void OnCommand(int /*id*/, Notify /*code*/) {}
  virtual void OnSliderMoved(int /*id*/, int /*position*/) {}
  virtual void OnTimer(int /*id*/) {}
  virtual void OnKey(int /*virtualKey*/) {}
  virtual void OnResize(Size /*client*/) {}
  virtual void OnPaint(Painter& /*painter*/) {}
  virtual void OnDropFiles(const std::vector<std::filesystem::path>& /*files*/) {}
  virtual void OnPanelWheel(int /*delta*/) {}  // 120 per notch, positive away from the user
  virtual void OnPanelScroll(ScrollCode /*code*/, int /*thumbPosition*/) {}
  virtual void OnMenuOpening() {}
  // The close box (or Esc in a dialog). Return true to let the window close.
  virtual bool OnCloseRequest() { return true; }
  virtual void OnDestroy() {}
};

// Controls, timers and owned pop-ups common to the main frame and dialogs.
class Window {
 public:
  virtual ~Window() = default;

  virtual void AddControl(const ControlSpec& def) = 0;
  virtual void SetText(int id, const std::wstring& text) = 0;
  virtual std::wstring Text(int id) const = 0;
  virtual void SetVisible(int id, bool visible) = 0;
  virtual bool IsVisible(int id) const = 0;
  virtual void SetEnabled(int id, bool enabled) = 0;
  virtual bool IsEnabled(int id) const = 0;
  virtual void SetBounds(int id, Rect bounds) = 0;
  virtual Rect Bounds(int id) const = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual bool IsChecked(int id) const = 0;
  virtual void SetItems(int id, const std::vector<std::wstring>& items) = 0;
  virtual void SetSelection(int id, int index) = 0;
  virtual int Selection(int id) const = 0;
  virtual void SetRange(int id, int minimum, int maximum) = 0;
  virtual void SetPosition(int id, int position) = 0;
  virtual int Position(int id) const = 0;
  // True while a text box or a drop-down list has the keyboard focus.
  virtual bool FocusInTextEntry() const = 0;
  // Gives the keyboard focus to the window itself (away from its controls).
  virtual void FocusWindow() = 0;

  virtual void SetTitle(const std::wstring& title) = 0;
  virtual Size ClientSize() const = 0;
  virtual void Invalidate() = 0;
  virtual void StartTimer(int id, int periodMs) = 0;
  virtual void StopTimer(int id) = 0;

  virtual MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption,
                                    MessageIcon icon, MessageButtons buttons) = 0;
  virtual std::optional<std::filesystem::path> ChooseOpenFile(const FileDialogOptions& options) = 0;
  virtual std::optional<std::filesystem::path> ChooseSaveFile(const FileDialogOptions& options) = 0;
  virtual std::optional<std::filesystem::path> ChooseFolder(const std::wstring& title) = 0;
};

// Id of the main frame's side panel window, in the id space of the controls placed on it.
inline constexpr int kSidePanelId = 1000;

// The top-level window: side panel on the left (controls live there), viewer area, menu bar.
class MainFrame : public Window {
 public:
  virtual void Show() = 0;
  // Destroys the window; its handler's OnDestroy runs before this returns.
  virtual void Destroy() = 0;

  virtual void SetPanelVisible(bool visible) = 0;
  virtual void SetPanelBounds(Rect bounds) = 0;
  // The panel's client area: narrower by the scroll bar's width while the bar shows.
  virtual Size PanelClientSize() const = 0;
  // Scroll range 0..maximum with a page of pageSize; the bar shows while maximum >= pageSize.
  virtual void SetPanelScroll(int maximum, int pageSize, int position) = 0;
  virtual int PanelScrollPage() const = 0;
  // Repaints the panel and its controls now.
  virtual void RedrawPanel() = 0;

  virtual void SetMenuBar(const std::vector<MenuEntry>& menus) = 0;
  virtual void RemoveMenuBar() = 0;
  virtual bool HasMenuBar() const = 0;
  virtual void SetMenuEnabled(int id, bool enabled) = 0;
  virtual void SetMenuChecked(int id, bool checked) = 0;

  // Covers the nearest monitor without decorations; leaving restores the earlier placement
  // (including a maximised state).
  virtual void SetFullScreen(bool fullScreen) = 0;
  virtual int MonitorCount() const = 0;
  // The toolkit's container of the viewer area (GTK: the client GtkLayout), where browser views
  // and the remote pad are placed; nullptr when the backend has none.
  virtual void* NativeViewerArea() { return nullptr; }
};

// The results a modal dialog ends with when it is accepted, and when it is cancelled or closed
// (Windows' IDOK and IDCANCEL). A dialog may also end with the id of the button pressed.
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

// A modal dialog.
class Dialog : public Window {
 public:
  // Shows the dialog and runs until EndModal; returns its result. The owner takes no input
  // meanwhile; a close request the handler grants ends it with kDialogCancel.
  virtual int RunModal() = 0;
  virtual void EndModal(int result) = 0;
};

struct DialogControl {
  ControlSpec def;
  Rect units;  // position and size in dialog units
};

struct DialogTemplate {
  int id = 0;
  std::wstring title;
  Size units;  // client size in dialog units
  std::vector<DialogControl> controls;
};

// Dialog units of the dialogs' 9-point font: one horizontal unit is a quarter of the average
// character width (7 px), one vertical unit an eighth of the character height (15 px).
constexpr Rect DialogUnitsToPixels(Rect units) {
  return {units.x * 7 / 4, units.y * 15 / 8, units.width * 7 / 4, units.height * 15 / 8};
}

// Virtual-key codes of the keys the backends report (letters are their upper-case ASCII codes).
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyF11 = 122;
inline constexpr int kKeyC = 67;
inline constexpr int kKeyQ = 81;
inline constexpr int kKeyS = 83;
inline constexpr int kKeyX = 88;
inline constexpr int kKeyHome = 36;

// The program's shortcut keys, given with the shortcut handler: each key pressed and the key
// delivered for it (the same or another).
struct ShortcutKey {
  int pressed = 0;
  int delivered = 0;
};
using ShortcutKeys = std::vector<ShortcutKey>;

// The rule every backend applies to a key pressed while one of the program's windows is in
// front: returns the key to deliver to the shortcut handler, or 0 when the key is left to the
// focused control (not one of `keys`, or a text box / drop-down list has the focus). Modifiers
// are not looked at, so Alt+X counts as X.
inline int ShortcutFor(const ShortcutKeys& keys, int virtualKey, bool focusInTextEntry) {
  if (focusInTextEntry) return 0;
  for (const ShortcutKey& key : keys) {
    if (key.pressed == virtualKey) return key.delivered;
  }
  return 0;
}

// The user-interface backend of this platform.
class Ui {
 public:
  virtual ~Ui() = default;

  virtual std::unique_ptr<MainFrame> CreateMainFrame(const std::wstring& title, Size outerSize,
                                                     WindowHandler& handler) = 0;
  virtual std::unique_ptr<Dialog> CreateDialog(const DialogTemplate& dialogTemplate,
                                               Window* owner, WindowHandler& handler) = 0;

  // Runs work on the user-interface thread; callable from any thread. Work posted after Quit
  // is dropped unrun.
  virtual void Post(std::function<void()> work) = 0;
  // The message loop; returns the code given to Quit.
  virtual int Run() = 0;
  virtual void Quit(int code) = 0;

  // The colours of the windows created from now on (and, where the toolkit restyles them, of
  // those that exist).
  virtual void SetTheme(const Theme& theme) = 0;

  // Receives the shortcut keys (after ShortcutFor with `keys`) pressed in any window of the
  // program; an empty handler takes none.
  virtual void SetShortcutHandler(std::function<void(int virtualKey)> handler,
                                  ShortcutKeys keys) = 0;

  // Decodes an image file upright; nullptr when it cannot be read or states more than
  // kMaxImagePixels (platform/image_limit.h). A picture larger than kPreviewSide on a side is
  // decoded smaller, keeping its shape: it is only ever drawn within a window. Callable from any
  // thread.
  virtual std::unique_ptr<Image> LoadImage(const std::filesystem::path& file) = 0;
  // Opens a local document with the desktop's default application; false on failure.
  virtual bool OpenDocument(const std::filesystem::path& file) = 0;
  // Shows an existing file in the desktop's file manager, selected where the file manager can
  // do that (otherwise its folder is opened); false when nothing could be shown.
  virtual bool ShowInFileManager(const std::filesystem::path& file) = 0;
  // The embedded browser of this backend (platform/browser.h); nullptr when there is none.
  virtual browser::Host* Browser() { return nullptr; }
};

// Why the backend could not start; the caller tells the user.
enum class StartFailure { NoDisplay, ComInitialization, WindowClassRegistration };
struct StartError {
  StartFailure failure = StartFailure::NoDisplay;
  std::string detail;  // English, for the log
};

// The desktop's backend: opens the display; nullptr (and the reason in *error) when it cannot.
std::unique_ptr<Ui> CreatePlatformUi(StartError* error);

// A message box without owner, for start-up failures; shown even when no backend could be
// created, as far as the desktop allows (without a display there is nothing to show it on).
void ShowStartupError(const std::wstring& text, const std::wstring& caption);

}  // namespace quorvel::toolkit
