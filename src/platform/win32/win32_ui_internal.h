#pragma once
// What the pieces of the Win32 user-interface backend share: the window classes and the posted
// message, the dark theme's palette, the GDI+ painter, the common dialogs, the control registry
// of a window (WindowCore), the backend object (Win32Ui) and the Window operations over both.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dwmapi.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <gdiplus.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <vector>

// The layer's own CreateDialog and LoadImage, not the Win32 macros of those names.
#undef CreateDialog
#undef LoadImage

#include "platform/win32/win32_ui.h"
#include "platform/window_base.h"

namespace quorvel::toolkit::win32 {

// Immersive dark mode of the title bar; older SDK headers lack the name.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
// The one application message of posted work (see win32_ui.cpp).
constexpr UINT kPostMessage = WM_APP + 20;
// ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES.
constexpr DWORD kCommonControlClasses = 0x4024;
constexpr int kIconId = 101;

constexpr const wchar_t* kMainClass = L"QuorvelWnd";
constexpr const wchar_t* kPanelClass = L"QuorvelSidebar";
constexpr const wchar_t* kPostClass = L"QuorvelPostTarget";

inline COLORREF Colour(Rgb c) { return RGB(c.r, c.g, c.b); }

inline HINSTANCE Module() { return GetModuleHandleW(nullptr); }

// True when `hwnd` is an edit box or a combo box (class name compared without case).
bool IsTextEntry(HWND hwnd);
std::wstring WindowText(HWND hwnd);

// The four fonts, the theme's colours and its two brushes, made once per theme.
struct Palette {
  HFONT fonts[4] = {};
  Theme colours;
  HBRUSH background = nullptr;
  HBRUSH panel = nullptr;

  explicit Palette(const Theme& theme);
  ~Palette();
  Palette(const Palette&) = delete;
  Palette& operator=(const Palette&) = delete;
  HFONT Font(FontRole role) const { return fonts[static_cast<int>(role)]; }
};

// The messages (WM_CTLCOLOR...) in which a control asks its parent for its colours.
constexpr bool IsControlColourMessage(UINT msg) {
  return msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX || msg == WM_CTLCOLORBTN ||
         msg == WM_CTLCOLORDLG || msg == WM_CTLCOLORSTATIC;
}

// Colours a control's device context (its text dimmed while the control is disabled); returns
// the brush of its background.
LRESULT ColourControl(const Palette& theme, HDC dc, bool inPanel, HWND control = nullptr);

class GdiplusImage : public Image {
 public:
  explicit GdiplusImage(std::unique_ptr<Gdiplus::Bitmap> bitmap) : bitmap_(std::move(bitmap)) {}
  int Width() const override { return static_cast<int>(bitmap_->GetWidth()); }
  int Height() const override { return static_cast<int>(bitmap_->GetHeight()); }
  Gdiplus::Bitmap& Bitmap() const { return *bitmap_; }

 private:
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

class GdiplusPainter : public Painter {
 public:
  explicit GdiplusPainter(HDC dc) : graphics_(dc) {
    graphics_.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  }
  void DrawImage(const Image& image, Rect target) override {
    if (target.width < 1 || target.height < 1) return;
    const auto& img = static_cast<const GdiplusImage&>(image);
    graphics_.DrawImage(&img.Bitmap(), target.x, target.y, target.width, target.height);
  }

 private:
  Gdiplus::Graphics graphics_;
};
// The common dialogs, owned by `owner`.
MessageAnswer RunMessage(HWND owner, const std::wstring& text, const std::wstring& caption,
                         MessageIcon icon, MessageButtons buttons);
std::optional<std::filesystem::path> RunFileDialog(HWND owner, bool save,
                                                   const FileDialogOptions& options);
std::optional<std::filesystem::path> RunFolderDialog(HWND owner, const std::wstring& title);

// The window class and styles (besides WS_CHILD and WS_VISIBLE) of each kind of control, for
// the controls made at run time and for those of dialog templates alike.
struct ControlClass {
  const wchar_t* name;
  WORD atom;  // the class's predefined atom in a dialog template; 0 when it has none
  DWORD style;
};
ControlClass ClassOf(const ControlSpec& def);

class Win32Ui;
// The one backend of the process (the window procedures and the keyboard hook find it here).
extern Win32Ui* g_ui;

// Controls, timers and pop-ups shared by the main frame and dialogs (win32_controls.cpp).
class WindowCore {
 public:
  WindowCore(Win32Ui& ui, WindowHandler& handler) : ui_(ui), handler_(handler) {}
  virtual ~WindowCore() = default;
  virtual HWND Hwnd() const = 0;
  // The window the controls are children of.
  virtual HWND ControlParent() const = 0;

  HWND Control(int id) const;

  void Add(const ControlSpec& def, Rect bounds);
  void AddControl(const ControlSpec& def) { Add(def, {}); }

  // Takes over a control that exists already (created here or by the dialog manager).
  void Adopt(const ControlSpec& def, HWND hwnd);

  void SetText(int id, const std::wstring& text);
  std::wstring Text(int id) const;
  void SetVisible(int id, bool visible);
  bool IsVisible(int id) const;
  void SetEnabled(int id, bool enabled);
  bool IsEnabled(int id) const;
  void SetBounds(int id, Rect b);
  Rect Bounds(int id) const;
  void SetChecked(int id, bool checked);
  bool IsChecked(int id) const;
  void SetItems(int id, const std::vector<std::wstring>& items);
  void SetSelection(int id, int index);
  int Selection(int id) const;
  void SetRange(int id, int minimum, int maximum);
  void SetPosition(int id, int position);
  int Position(int id) const;
  bool FocusInTextEntry() const;
  void FocusWindow() { SetFocus(Hwnd()); }
  void SetTitle(const std::wstring& title) { SetWindowTextW(Hwnd(), title.c_str()); }
  Size ClientSize() const {
    RECT r{};
    GetClientRect(Hwnd(), &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  void Invalidate() { InvalidateRect(Hwnd(), nullptr, TRUE); }
  MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                            MessageButtons buttons) {
    return RunMessage(Hwnd(), text, caption, icon, buttons);
  }
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialogOptions& options) {
    return RunFileDialog(Hwnd(), false, options);
  }
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialogOptions& options) {
    return RunFileDialog(Hwnd(), true, options);
  }
  std::optional<std::filesystem::path> ChooseFolder(const std::wstring& title) {
    return RunFolderDialog(Hwnd(), title);
  }

  // Notifications of the controls (WM_COMMAND, WM_HSCROLL); true when handled.
  bool OnControlMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  void StartTimer(int id, int periodMs);
  void StopTimer(int id);
  void StopAllTimers();

  static const Palette& Look();

  struct Entry {
    ControlKind kind = ControlKind::Label;
    HWND hwnd = nullptr;
    bool visible = true;
    bool placed = false;  // bounds set through SetBounds
    Rect bounds;
  };

  Win32Ui& ui_;
  WindowHandler& handler_;
  std::map<int, Entry> controls_;
  std::vector<int> timers_;
};

// The backend: start-up, window classes, the message loop, posted work and the keyboard hook
// (win32_ui.cpp); pictures (win32_drawing.cpp); the main frame and dialogs (win32_frame.cpp,
// win32_dialog.cpp).
class Win32Ui : public Ui {
 public:
  Win32Ui();
  ~Win32Ui() override;

  // A class left registered by an earlier backend of this process is used as it is.
  static bool Register(const WNDCLASSEXW& wc);

  bool RegisterClasses();

  std::unique_ptr<MainFrame> CreateMainFrame(const std::wstring& title, Size outerSize,
                                             WindowHandler& handler) override;
  std::unique_ptr<Dialog> CreateDialog(const DialogTemplate& dialogTemplate, Window* owner,
                                       WindowHandler& handler) override;

  void Post(std::function<void()> work) override;

  int Run() override;

  void Quit(int code) override;

  void SetTheme(const Theme& theme) override {
    colours_ = theme;
    theme_.reset();  // made again, in the new colours, by the next Look
  }

  void SetShortcutHandler(std::function<void(int)> handler, ShortcutKeys keys) override {
    shortcut_ = std::move(handler);
    shortcutKeys_ = std::move(keys);
  }

  std::unique_ptr<Image> LoadImage(const std::filesystem::path& file) override;

  bool OpenDocument(const std::filesystem::path& file) override;
  bool ShowInFileManager(const std::filesystem::path& file) override;


  browser::Host* Browser() override;

  // The main window exists: it receives the hook's keys and the dialog-message processing.
  void SetMainWindow(HWND hwnd);
  void MainWindowGone(HWND hwnd);
  void DeliverKey(int virtualKey, bool focusInTextEntry);

  const Palette& Look();

  static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK PostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  static LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam);

  struct PostState {
    std::mutex mutex;
    bool open = true;
  };
  std::shared_ptr<PostState> state_;
  Theme colours_{};
  std::unique_ptr<Palette> theme_;
  std::unique_ptr<browser::Host> browser_;
  std::function<void(int)> shortcut_;
  ShortcutKeys shortcutKeys_;
  ULONG_PTR gdiplusToken_ = 0;
  HWND postWindow_ = nullptr;
  HWND mainWindow_ = nullptr;
  HHOOK keyboardHook_ = nullptr;
  int quitCode_ = 0;
};

// The Window operations over a WindowCore, for both kinds of windows.
template <class Interface>
using WindowImpl = WindowBase<Interface, WindowCore>;

}  // namespace quorvel::toolkit::win32
