// Win32 backend of the user-interface layer.
//
// Windows: the main window (class "QuorvelWnd") holds the side panel (class "QuorvelSidebar",
// control id 1000) whose children are the panel's controls; the area right of the panel is the
// viewer area, where the preview is painted with GDI+ and the browser views and the remote pad
// live. Each class has a static window procedure that finds its C++ object through the window's
// user data (set from the creation parameter) and calls the object's member handler.
//
// Application messages: the program's worker reports (generation and download progress and
// completion, browser readiness, batch progress and completion: WM_APP+1 to +6, +10 and +11 in
// their classic form) all travel as one message, kPostMessage, posted to a message-only window of
// this backend. Its lParam is a heap std::function that owns the payload (the copied stage text,
// the output path, the batch record, ...); the receiver runs it and deletes it, and a null lParam
// is ignored. Work posted after Quit, or still queued when the loop ends, is deleted unrun.
//
// Shortcut keys: a low-level keyboard hook (WH_KEYBOARD_LL) takes C, Q, S, X, F11 and Enter while
// a window of this process is in the foreground and neither an edit nor a combo box has the
// focus, and posts them to the main window as WM_KEYDOWN (Enter as F11), which hands them to the
// shortcut handler.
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

#include "app/strings.h"
#include "platform/exif.h"
#include "platform/text.h"
#include "platform/win32/win32_ui.h"

namespace quorvel::ui {

namespace {

// Immersive dark mode of the title bar; older SDK headers lack the name.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
// The one application message of posted work (see the top of this file).
constexpr UINT kPostMessage = WM_APP + 20;
// ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES.
constexpr DWORD kCommonControlClasses = 0x4024;
constexpr int kIconId = 101;
constexpr int kSidePanelId = 1000;

constexpr const wchar_t* kMainClass = L"QuorvelWnd";
constexpr const wchar_t* kPanelClass = L"QuorvelSidebar";
constexpr const wchar_t* kPostClass = L"QuorvelPostTarget";

COLORREF Colour(Rgb c) { return RGB(c.r, c.g, c.b); }

HINSTANCE Module() { return GetModuleHandleW(nullptr); }

// True when `hwnd` is an edit box or a combo box (class name compared without case).
bool IsTextEntry(HWND hwnd) {
  if (!hwnd) return false;
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return _wcsicmp(name, L"Edit") == 0 || _wcsicmp(name, L"ComboBox") == 0;
}

std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(std::max(0, length)) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(0, got)));
  return text;
}

// The four fonts and two brushes of the dark theme, made once per process.
struct Palette {
  HFONT fonts[4] = {};
  HBRUSH background = nullptr;
  HBRUSH panel = nullptr;

  Palette() {
    const FontRole roles[4] = {FontRole::Normal, FontRole::Bold, FontRole::Small, FontRole::Title};
    for (int i = 0; i < 4; ++i) {
      const FontSpec def = FontFor(roles[i]);
      fonts[i] = CreateFontW(-def.pixelHeight, 0, 0, 0, def.weight, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    }
    background = CreateSolidBrush(Colour(kBackgroundColour));
    panel = CreateSolidBrush(Colour(kPanelColour));
  }
  ~Palette() {
    for (HFONT f : fonts) {
      if (f) DeleteObject(f);
    }
    if (background) DeleteObject(background);
    if (panel) DeleteObject(panel);
  }
  HFONT Font(FontRole role) const { return fonts[static_cast<int>(role)]; }
};

// Colours a control's device context; returns the brush of its background.
LRESULT ColourControl(const Palette& theme, HDC dc, bool inPanel) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Colour(kTextColour));
  SetBkColor(dc, Colour(inPanel ? kPanelColour : kBackgroundColour));
  return reinterpret_cast<LRESULT>(inPanel ? theme.panel : theme.background);
}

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

// What turns a picture upright for each EXIF orientation: a clockwise rotation, then a
// horizontal flip. They are applied as two steps so that their order is certain: GDI+'s combined
// rotate-and-flip values (Rotate90FlipX, ...) flip first, the reverse of what their names say.
struct Upright {
  Gdiplus::RotateFlipType rotation;
  bool flip;
};
Upright UprightFor(int orientation) {
  switch (orientation) {
    case 2: return {Gdiplus::RotateNoneFlipNone, true};
    case 3: return {Gdiplus::Rotate180FlipNone, false};
    case 4: return {Gdiplus::Rotate180FlipNone, true};
    case 5: return {Gdiplus::Rotate90FlipNone, true};
    case 6: return {Gdiplus::Rotate90FlipNone, false};
    case 7: return {Gdiplus::Rotate270FlipNone, true};
    case 8: return {Gdiplus::Rotate270FlipNone, false};
    default: return {Gdiplus::RotateNoneFlipNone, false};
  }
}

MessageAnswer RunMessage(HWND owner, const std::wstring& text, const std::wstring& caption,
                         MessageIcon icon, MessageButtons buttons) {
  UINT type = buttons == MessageButtons::YesNo ? MB_YESNO : MB_OK;
  switch (icon) {
    case MessageIcon::Error: type |= MB_ICONERROR; break;
    case MessageIcon::Warning: type |= MB_ICONWARNING; break;
    case MessageIcon::Question: type |= MB_ICONQUESTION; break;
    case MessageIcon::Information: type |= MB_ICONINFORMATION; break;
  }
  const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), type);
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  if (answer == IDYES) return MessageAnswer::Yes;
  if (answer == IDNO) return MessageAnswer::No;
  return MessageAnswer::Cancel;
}

std::optional<std::filesystem::path> RunFileDialog(HWND owner, bool save,
                                                   const FileDialogOptions& options) {
  // "name\0pattern\0...\0\0"
  std::wstring filter;
  for (const FileFilter& f : options.filters) {
    filter += f.name;
    filter += L'\0';
    filter += f.pattern;
    filter += L'\0';
  }
  filter += L'\0';
  std::vector<wchar_t> file(32768, L'\0');
  const std::size_t copy = std::min(options.initialName.size(), file.size() - 1);
  std::copy_n(options.initialName.begin(), copy, file.begin());
  const std::wstring folder = options.initialFolder.wstring();

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = options.filters.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrDefExt = options.defaultExtension.empty() ? nullptr : options.defaultExtension.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  BOOL ok = FALSE;
  if (save) {
    if (options.overwritePrompt) ofn.Flags |= OFN_OVERWRITEPROMPT;
    ok = GetSaveFileNameW(&ofn);
  } else {
    ofn.Flags |= OFN_FILEMUSTEXIST;
    ok = GetOpenFileNameW(&ofn);
  }
  if (!ok) return std::nullopt;
  return std::filesystem::path(std::wstring(file.data()));
}

std::optional<std::filesystem::path> RunFolderDialog(HWND owner, const std::wstring& title) {
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return std::nullopt;
  std::vector<wchar_t> path(MAX_PATH + 1, L'\0');
  const BOOL ok = SHGetPathFromIDListW(list, path.data());
  CoTaskMemFree(list);
  if (!ok || path[0] == L'\0') return std::nullopt;
  return std::filesystem::path(std::wstring(path.data()));
}

class Win32Ui;
Win32Ui* g_ui = nullptr;

// Controls, timers and pop-ups shared by the main frame and dialogs.
class WindowCore {
 public:
  WindowCore(Win32Ui& ui, WindowHandler& handler) : ui_(ui), handler_(handler) {}
  virtual ~WindowCore() = default;
  virtual HWND Hwnd() const = 0;
  // The window the controls are children of.
  virtual HWND ControlParent() const = 0;

  HWND Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.hwnd;
  }

  void Add(const ControlSpec& def, Rect bounds) {
    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD;
    DWORD exStyle = 0;
    switch (def.kind) {
      case ControlKind::Label: style |= SS_LEFT | SS_NOPREFIX; break;
      case ControlKind::RightLabel: style |= SS_RIGHT | SS_NOPREFIX; break;
      case ControlKind::Button: cls = L"BUTTON"; style |= BS_PUSHBUTTON | WS_TABSTOP; break;
      case ControlKind::DefaultButton: cls = L"BUTTON"; style |= BS_DEFPUSHBUTTON | WS_TABSTOP; break;
      case ControlKind::ReadOnlyEdit:
        cls = L"EDIT";
        style |= ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP | WS_BORDER;
        break;
      case ControlKind::Edit: cls = L"EDIT"; style |= ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER; break;
      case ControlKind::DigitsEdit:
        cls = L"EDIT";
        style |= ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP | WS_BORDER;
        break;
      case ControlKind::DropDownList:
        cls = L"COMBOBOX";
        style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        break;
      case ControlKind::Radio:
        cls = L"BUTTON";
        style |= BS_AUTORADIOBUTTON | WS_TABSTOP | (def.groupStart ? WS_GROUP : 0);
        break;
      case ControlKind::ProgressBar: cls = PROGRESS_CLASSW; break;
      case ControlKind::Slider: cls = TRACKBAR_CLASSW; style |= TBS_HORZ | TBS_NOTICKS | WS_TABSTOP; break;
    }
    if (def.visible) style |= WS_VISIBLE;
    HWND hwnd = CreateWindowExW(exStyle, cls, def.text.c_str(), style, bounds.x, bounds.y,
                                bounds.width, bounds.height, ControlParent(),
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(def.id)), Module(), nullptr);
    if (!hwnd) return;
    Adopt(def, hwnd);
  }

  // Takes over a control that exists already (created here or by the dialog manager).
  void Adopt(const ControlSpec& def, HWND hwnd) {
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Look().Font(def.font)), FALSE);
    if (def.kind == ControlKind::ProgressBar) {
      SendMessageW(hwnd, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(Colour(kProgressBarColour)));
      SendMessageW(hwnd, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(Colour(kProgressTroughColour)));
      SendMessageW(hwnd, PBM_SETRANGE32, 0, 100);
    }
    if (def.kind == ControlKind::Slider) SendMessageW(hwnd, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
    Entry entry;
    entry.kind = def.kind;
    entry.hwnd = hwnd;
    entry.visible = def.visible;
    controls_[def.id] = entry;
  }

  void SetText(int id, const std::wstring& text) {
    if (HWND h = Control(id)) SetWindowTextW(h, text.c_str());
  }
  std::wstring Text(int id) const {
    HWND h = Control(id);
    return h ? WindowText(h) : std::wstring();
  }
  void SetVisible(int id, bool visible) {
    auto it = controls_.find(id);
    if (it == controls_.end()) return;
    it->second.visible = visible;
    ShowWindow(it->second.hwnd, visible ? SW_SHOWNA : SW_HIDE);
  }
  bool IsVisible(int id) const {
    auto it = controls_.find(id);
    return it != controls_.end() && it->second.visible;
  }
  void SetEnabled(int id, bool enabled) {
    if (HWND h = Control(id)) EnableWindow(h, enabled ? TRUE : FALSE);
  }
  bool IsEnabled(int id) const {
    HWND h = Control(id);
    return h && IsWindowEnabled(h);
  }
  void SetBounds(int id, Rect b) {
    auto it = controls_.find(id);
    if (it == controls_.end() || (it->second.placed && it->second.bounds == b)) return;
    it->second.placed = true;
    it->second.bounds = b;
    MoveWindow(it->second.hwnd, b.x, b.y, b.width, b.height, TRUE);
  }
  Rect Bounds(int id) const {
    HWND h = Control(id);
    if (!h) return {};
    // A drop-down list's rectangle includes its open list, which the window's does not.
    const Entry& entry = controls_.find(id)->second;
    if (entry.placed) return entry.bounds;
    RECT r{};
    GetWindowRect(h, &r);
    MapWindowPoints(HWND_DESKTOP, ControlParent(), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  void SetChecked(int id, bool checked) {
    if (HWND h = Control(id)) SendMessageW(h, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  bool IsChecked(int id) const {
    HWND h = Control(id);
    return h && SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  void SetItems(int id, const std::vector<std::wstring>& items) {
    HWND h = Control(id);
    if (!h) return;
    SendMessageW(h, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items) SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
  }
  void SetSelection(int id, int index) {
    if (HWND h = Control(id)) SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  int Selection(int id) const {
    HWND h = Control(id);
    return h ? static_cast<int>(SendMessageW(h, CB_GETCURSEL, 0, 0)) : -1;
  }
  void SetRange(int id, int minimum, int maximum) {
    auto it = controls_.find(id);
    if (it == controls_.end()) return;
    if (it->second.kind == ControlKind::ProgressBar) {
      SendMessageW(it->second.hwnd, PBM_SETRANGE32, static_cast<WPARAM>(minimum), maximum);
    } else if (it->second.kind == ControlKind::Slider) {
      SendMessageW(it->second.hwnd, TBM_SETRANGEMIN, FALSE, minimum);
      SendMessageW(it->second.hwnd, TBM_SETRANGEMAX, TRUE, maximum);
    }
  }
  void SetPosition(int id, int position) {
    auto it = controls_.find(id);
    if (it == controls_.end()) return;
    if (it->second.kind == ControlKind::ProgressBar) {
      SendMessageW(it->second.hwnd, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    } else if (it->second.kind == ControlKind::Slider) {
      SendMessageW(it->second.hwnd, TBM_SETPOS, TRUE, position);
    }
  }
  int Position(int id) const {
    auto it = controls_.find(id);
    if (it == controls_.end()) return 0;
    if (it->second.kind == ControlKind::ProgressBar) {
      return static_cast<int>(SendMessageW(it->second.hwnd, PBM_GETPOS, 0, 0));
    }
    if (it->second.kind == ControlKind::Slider) {
      return static_cast<int>(SendMessageW(it->second.hwnd, TBM_GETPOS, 0, 0));
    }
    return 0;
  }
  bool FocusInTextEntry() const {
    HWND focus = GetFocus();
    if (!focus || !IsTextEntry(focus)) return false;
    return focus == Hwnd() || IsChild(Hwnd(), focus);
  }

  // Notifications of the controls (WM_COMMAND, WM_HSCROLL); true when handled.
  bool OnControlMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (lParam == 0) {
        if (code == 0) handler_.OnCommand(id, Notify::Clicked);  // a menu item
        return true;
      }
      if (controls_.find(id) == controls_.end()) return false;
      if (code == BN_CLICKED) handler_.OnCommand(id, Notify::Clicked);
      if (code == CBN_SELCHANGE) handler_.OnCommand(id, Notify::SelectionChanged);
      return true;
    }
    if (msg == WM_HSCROLL && lParam != 0) {
      HWND slider = reinterpret_cast<HWND>(lParam);
      const int id = GetDlgCtrlID(slider);
      if (controls_.find(id) == controls_.end()) return false;
      if (LOWORD(wParam) == TB_ENDTRACK) return true;
      handler_.OnSliderMoved(id, static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)));
      return true;
    }
    return false;
  }

  void StartTimer(int id, int periodMs) {
    SetTimer(Hwnd(), static_cast<UINT_PTR>(id), static_cast<UINT>(periodMs), nullptr);
    timers_.push_back(id);
  }
  void StopTimer(int id) {
    KillTimer(Hwnd(), static_cast<UINT_PTR>(id));
    timers_.erase(std::remove(timers_.begin(), timers_.end(), id), timers_.end());
  }
  void StopAllTimers() {
    for (int id : timers_) KillTimer(Hwnd(), static_cast<UINT_PTR>(id));
    timers_.clear();
  }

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

class Win32Ui : public Ui {
 public:
  Win32Ui() : state_(std::make_shared<PostState>()) {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplusToken_, &input, nullptr);
    INITCOMMONCONTROLSEX icc{sizeof(icc), kCommonControlClasses};
    InitCommonControlsEx(&icc);
  }
  ~Win32Ui() override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->open = false;
    }
    browser_.reset();
    if (keyboardHook_) UnhookWindowsHookEx(keyboardHook_);
    if (postWindow_) DestroyWindow(postWindow_);
    theme_.reset();
    if (gdiplusToken_) Gdiplus::GdiplusShutdown(gdiplusToken_);
    if (g_ui == this) g_ui = nullptr;
    CoUninitialize();
  }

  // A class left registered by an earlier backend of this process is used as it is.
  static bool Register(const WNDCLASSEXW& wc) {
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  bool RegisterClasses() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.hInstance = Module();
    wc.hIcon = LoadIconW(Module(), MAKEINTRESOURCEW(kIconId));
    wc.hIconSm = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpfnWndProc = MainProc;
    wc.lpszClassName = kMainClass;
    if (!Register(wc)) return false;
    wc.lpfnWndProc = PanelProc;
    wc.lpszClassName = kPanelClass;
    if (!Register(wc)) return false;

    WNDCLASSEXW post{};
    post.cbSize = sizeof(post);
    post.hInstance = Module();
    post.lpfnWndProc = PostProc;
    post.lpszClassName = kPostClass;
    if (!Register(post)) return false;
    postWindow_ = CreateWindowExW(0, kPostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Module(), nullptr);
    return postWindow_ != nullptr;
  }

  std::unique_ptr<MainFrame> CreateMainFrame(const std::wstring& title, Size outerSize,
                                             WindowHandler& handler) override;
  std::unique_ptr<Dialog> CreateDialog(const DialogTemplate& dialogTemplate, Window* owner,
                                       WindowHandler& handler) override;

  void Post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->open) return;
    auto* item = new std::function<void()>(std::move(work));
    if (!PostMessageW(postWindow_, kPostMessage, 0, reinterpret_cast<LPARAM>(item))) delete item;
  }

  int Run() override {
    MSG msg;
    int code = quitCode_;
    for (;;) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        code = static_cast<int>(msg.wParam);
        break;
      }
      if (got == -1) break;
      // Tab and the arrow keys move between the side panel's controls.
      if (mainWindow_ && IsDialogMessageW(mainWindow_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Work still queued is dropped unrun.
    while (PeekMessageW(&msg, postWindow_, kPostMessage, kPostMessage, PM_REMOVE)) {
      delete reinterpret_cast<std::function<void()>*>(msg.lParam);
    }
    return code;
  }

  void Quit(int code) override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->open = false;
    }
    quitCode_ = code;
    PostQuitMessage(code);
  }

  void SetShortcutHandler(std::function<void(int)> handler) override { shortcut_ = std::move(handler); }

  std::unique_ptr<Image> LoadImage(const std::filesystem::path& file) override {
    std::unique_ptr<Gdiplus::Bitmap> decoded;
    {
      Gdiplus::Bitmap fromFile(file.wstring().c_str(), FALSE);
      if (fromFile.GetLastStatus() != Gdiplus::Ok || fromFile.GetWidth() == 0 || fromFile.GetHeight() == 0) {
        return nullptr;
      }
      // A copy in memory: GDI+ keeps the file open for as long as a bitmap made from it lives,
      // and the pre-multiplied format is the fastest to draw.
      const auto width = static_cast<INT>(fromFile.GetWidth());
      const auto height = static_cast<INT>(fromFile.GetHeight());
      decoded = std::make_unique<Gdiplus::Bitmap>(width, height, PixelFormat32bppPARGB);
      if (decoded->GetLastStatus() != Gdiplus::Ok) return nullptr;
      Gdiplus::Graphics copy(decoded.get());
      if (copy.DrawImage(&fromFile, 0, 0, width, height) != Gdiplus::Ok) return nullptr;
    }
    const Upright upright = UprightFor(ReadImageOrientation(file.wstring()));
    if (upright.rotation != Gdiplus::RotateNoneFlipNone) decoded->RotateFlip(upright.rotation);
    if (upright.flip) decoded->RotateFlip(Gdiplus::RotateNoneFlipX);
    return std::make_unique<GdiplusImage>(std::move(decoded));
  }

  bool OpenDocument(const std::filesystem::path& file) override {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return false;
    const HINSTANCE result = ShellExecuteW(mainWindow_, L"open", file.wstring().c_str(), nullptr,
                                           nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
  }

  void ShowStartupError(const std::wstring& text, const std::wstring& caption) override {
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
  }

  browser::Host* Browser() override {
    if (!browser_) browser_ = browser::CreateWin32BrowserHost();
    return browser_.get();
  }

  // The main window exists: it receives the hook's keys and the dialog-message processing.
  void SetMainWindow(HWND hwnd) {
    mainWindow_ = hwnd;
    if (hwnd && !keyboardHook_) {
      keyboardHook_ = SetWindowsHookExW(WH_KEYBOARD_LL, KeyboardHook, Module(), 0);
    }
  }
  void MainWindowGone(HWND hwnd) {
    if (mainWindow_ == hwnd) mainWindow_ = nullptr;
  }
  void DeliverKey(int virtualKey, bool focusInTextEntry) {
    const int key = ShortcutFor(virtualKey, focusInTextEntry);
    if (key != 0 && shortcut_) shortcut_(key);
  }

  const Palette& Look() {
    if (!theme_) theme_ = std::make_unique<Palette>();
    return *theme_;
  }

  static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK PostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kPostMessage) {
      auto* work = reinterpret_cast<std::function<void()>*>(lParam);
      if (!work) return 0;
      bool open = false;
      if (g_ui) {
        std::lock_guard<std::mutex> lock(g_ui->state_->mutex);
        open = g_ui->state_->open;
      }
      if (open && *work) (*work)();
      delete work;
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  static LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    Win32Ui* self = g_ui;
    if (code != HC_ACTION || !self || (wParam != WM_KEYDOWN && wParam != WM_SYSKEYDOWN)) {
      return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    HWND foreground = GetForegroundWindow();
    DWORD process = 0;
    if (foreground) GetWindowThreadProcessId(foreground, &process);
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    const int vk = ShortcutFor(static_cast<int>(key->vkCode), false);
    if (!foreground || process != GetCurrentProcessId() || vk == 0 || IsTextEntry(GetFocus()) ||
        !self->mainWindow_) {
      return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    PostMessageW(self->mainWindow_, WM_KEYDOWN, static_cast<WPARAM>(vk), 0);
    return 1;
  }

  struct PostState {
    std::mutex mutex;
    bool open = true;
  };
  std::shared_ptr<PostState> state_;
  std::unique_ptr<Palette> theme_;
  std::unique_ptr<browser::Host> browser_;
  std::function<void(int)> shortcut_;
  ULONG_PTR gdiplusToken_ = 0;
  HWND postWindow_ = nullptr;
  HWND mainWindow_ = nullptr;
  HHOOK keyboardHook_ = nullptr;
  int quitCode_ = 0;
};

const Palette& WindowCore::Look() { return g_ui->Look(); }

// The Window operations over a WindowCore, for both kinds of windows.
template <class Interface>
class WindowImpl : public Interface, public WindowCore {
 public:
  WindowImpl(Win32Ui& ui, WindowHandler& handler) : WindowCore(ui, handler) {}

  void AddControl(const ControlSpec& def) override { Add(def, {}); }
  void SetText(int id, const std::wstring& text) override { WindowCore::SetText(id, text); }
  std::wstring Text(int id) const override { return WindowCore::Text(id); }
  void SetVisible(int id, bool visible) override { WindowCore::SetVisible(id, visible); }
  bool IsVisible(int id) const override { return WindowCore::IsVisible(id); }
  void SetEnabled(int id, bool enabled) override { WindowCore::SetEnabled(id, enabled); }
  bool IsEnabled(int id) const override { return WindowCore::IsEnabled(id); }
  void SetBounds(int id, Rect bounds) override { WindowCore::SetBounds(id, bounds); }
  Rect Bounds(int id) const override { return WindowCore::Bounds(id); }
  void SetChecked(int id, bool checked) override { WindowCore::SetChecked(id, checked); }
  bool IsChecked(int id) const override { return WindowCore::IsChecked(id); }
  void SetItems(int id, const std::vector<std::wstring>& items) override { WindowCore::SetItems(id, items); }
  void SetSelection(int id, int index) override { WindowCore::SetSelection(id, index); }
  int Selection(int id) const override { return WindowCore::Selection(id); }
  void SetRange(int id, int minimum, int maximum) override { WindowCore::SetRange(id, minimum, maximum); }
  void SetPosition(int id, int position) override { WindowCore::SetPosition(id, position); }
  int Position(int id) const override { return WindowCore::Position(id); }
  bool FocusInTextEntry() const override { return WindowCore::FocusInTextEntry(); }
  void FocusWindow() override { SetFocus(Hwnd()); }
  void SetTitle(const std::wstring& title) override { SetWindowTextW(Hwnd(), title.c_str()); }
  Size ClientSize() const override {
    RECT r{};
    GetClientRect(Hwnd(), &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  void Invalidate() override { InvalidateRect(Hwnd(), nullptr, TRUE); }
  void StartTimer(int id, int periodMs) override { WindowCore::StartTimer(id, periodMs); }
  void StopTimer(int id) override { WindowCore::StopTimer(id); }
  MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageIcon icon,
                            MessageButtons buttons) override {
    return RunMessage(Hwnd(), text, caption, icon, buttons);
  }
  std::optional<std::filesystem::path> ChooseOpenFile(const FileDialogOptions& options) override {
    return RunFileDialog(Hwnd(), false, options);
  }
  std::optional<std::filesystem::path> ChooseSaveFile(const FileDialogOptions& options) override {
    return RunFileDialog(Hwnd(), true, options);
  }
  std::optional<std::filesystem::path> ChooseFolder(const std::wstring& title) override {
    return RunFolderDialog(Hwnd(), title);
  }
};

class Win32MainFrame : public WindowImpl<MainFrame> {
 public:
  Win32MainFrame(Win32Ui& ui, WindowHandler& handler, const std::wstring& title, Size outer)
      : WindowImpl(ui, handler) {
    hwnd_ = CreateWindowExW(WS_EX_ACCEPTFILES, kMainClass, title.c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            outer.width, outer.height, nullptr, nullptr, Module(), this);
    if (!hwnd_) return;
    const Size client = ClientSize();
    panel_ = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"",
                             WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_VSCROLL,
                             0, 0, 290, client.height, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSidePanelId)), Module(), this);
    ShowScrollBar(panel_, SB_VERT, FALSE);
    ui.SetMainWindow(hwnd_);
    ready_ = true;
  }
  ~Win32MainFrame() override {
    if (hwnd_) {
      destroyed_ = true;  // no handler calls from the destruction of an abandoned window
      DestroyWindow(hwnd_);
    }
    if (menu_) DestroyMenu(menu_);
  }
  bool Valid() const { return hwnd_ != nullptr && panel_ != nullptr; }
  void WindowGone() {
    hwnd_ = nullptr;
    panel_ = nullptr;
    destroyed_ = true;
  }

  HWND Hwnd() const override { return hwnd_; }
  HWND ControlParent() const override { return panel_; }

  void Show() override {
    ShowWindow(hwnd_, SW_SHOWDEFAULT);
    UpdateWindow(hwnd_);
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(hwnd_, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
  }
  void Destroy() override {
    if (hwnd_ && !destroyed_) DestroyWindow(hwnd_);
  }

  void SetPanelVisible(bool visible) override { ShowWindow(panel_, visible ? SW_SHOWNA : SW_HIDE); }
  void SetPanelBounds(Rect b) override { MoveWindow(panel_, b.x, b.y, b.width, b.height, TRUE); }
  Size PanelClientSize() const override {
    RECT r{};
    GetClientRect(panel_, &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  void SetPanelScroll(int maximum, int pageSize, int position) override {
    page_ = pageSize;
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = maximum;
    info.nPage = static_cast<UINT>(std::max(0, pageSize));
    info.nPos = position;
    SetScrollInfo(panel_, SB_VERT, &info, TRUE);
    ShowScrollBar(panel_, SB_VERT, pageSize > 0 && maximum >= pageSize);
  }
  int PanelScrollPage() const override { return page_; }
  void RedrawPanel() override {
    RedrawWindow(panel_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }

  void SetMenuBar(const std::vector<MenuEntry>& menus) override {
    RemoveMenuBar();
    menu_ = CreateMenu();
    for (const MenuEntry& m : menus) Append(menu_, m);
    SetMenu(hwnd_, menu_);
    DrawMenuBar(hwnd_);
  }
  void RemoveMenuBar() override {
    if (!menu_) return;
    SetMenu(hwnd_, nullptr);
    DestroyMenu(menu_);
    menu_ = nullptr;
    DrawMenuBar(hwnd_);
  }
  bool HasMenuBar() const override { return menu_ != nullptr; }
  void SetMenuEnabled(int id, bool enabled) override {
    if (menu_) EnableMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  }
  void SetMenuChecked(int id, bool checked) override {
    if (menu_) CheckMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
  }

  void SetFullScreen(bool fullScreen) override {
    const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    if (fullScreen && !fullScreen_) {
      savedPlacement_.length = sizeof(savedPlacement_);
      GetWindowPlacement(hwnd_, &savedPlacement_);
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info);
      SetWindowLongPtrW(hwnd_, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
      const RECT& m = info.rcMonitor;
      SetWindowPos(hwnd_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                   SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
      fullScreen_ = true;
    } else if (!fullScreen && fullScreen_) {
      SetWindowLongPtrW(hwnd_, GWL_STYLE, style | static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
      SetWindowPlacement(hwnd_, &savedPlacement_);
      SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
      fullScreen_ = false;
    }
  }
  int MonitorCount() const override { return GetSystemMetrics(SM_CMONITORS); }
  void* NativeViewerArea() override { return hwnd_; }

  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!ready_ || destroyed_) {
      if (msg == WM_ERASEBKGND) return EraseBackground(reinterpret_cast<HDC>(wParam));
      return DefWindowProcW(hwnd_, msg, wParam, lParam);
    }
    switch (msg) {
      case WM_CLOSE:
        if (handler_.OnCloseRequest()) DestroyWindow(hwnd_);
        return 0;
      case WM_DESTROY:
        destroyed_ = true;
        StopAllTimers();
        handler_.OnDestroy();
        ui_.MainWindowGone(hwnd_);
        return 0;
      case WM_SIZE:
        handler_.OnResize({LOWORD(lParam), HIWORD(lParam)});
        return 0;
      case WM_ERASEBKGND:
        return EraseBackground(reinterpret_cast<HDC>(wParam));
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        {
          GdiplusPainter painter(dc);
          handler_.OnPaint(painter);
        }
        EndPaint(hwnd_, &ps);
        return 0;
      }
      case WM_DISPLAYCHANGE:
        // Monitors came or went: the layout (and with it the display target) is checked again.
        handler_.OnResize(ClientSize());
        return 0;
      case WM_KEYDOWN:
        ui_.DeliverKey(static_cast<int>(wParam), FocusInTextEntry());
        return 0;
      case WM_TIMER:
        handler_.OnTimer(static_cast<int>(wParam));
        return 0;
      case WM_INITMENUPOPUP:
        handler_.OnMenuOpening();
        return 0;
      case WM_EXITMENULOOP:
        SetFocus(hwnd_);
        return 0;
      case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        std::vector<std::filesystem::path> files;
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
          const UINT length = DragQueryFileW(drop, i, nullptr, 0);
          std::wstring name(length + 1, L'\0');
          DragQueryFileW(drop, i, name.data(), length + 1);
          name.resize(length);
          files.emplace_back(name);
        }
        DragFinish(drop);
        if (!files.empty()) handler_.OnDropFiles(files);
        return 0;
      }
      case WM_LBUTTONDOWN:
        // A click on the viewer area takes the focus from the panel's text boxes.
        SetFocus(hwnd_);
        return 0;
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSTATIC: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        const bool inPanel = (id >= 1000 && id <= 1061) || reinterpret_cast<HWND>(lParam) == panel_;
        return ColourControl(Look(), reinterpret_cast<HDC>(wParam), inPanel);
      }
      default:
        break;
    }
    if (OnControlMessage(msg, wParam, lParam)) return 0;
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
  }

  LRESULT HandlePanel(HWND panel, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
      case WM_ERASEBKGND: {
        RECT r{};
        GetClientRect(panel, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, Look().panel);
        return 1;
      }
      case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(panel, &ps);
        EndPaint(panel, &ps);
        return 0;
      }
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSTATIC:
        return ColourControl(Look(), reinterpret_cast<HDC>(wParam), true);
      case WM_MOUSEWHEEL:
        if (ready_ && !destroyed_) handler_.OnPanelWheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
      case WM_VSCROLL: {
        if (!ready_ || destroyed_) return 0;
        ScrollCode code = ScrollCode::Other;
        switch (LOWORD(wParam)) {
          case SB_LINEUP: code = ScrollCode::LineUp; break;
          case SB_LINEDOWN: code = ScrollCode::LineDown; break;
          case SB_PAGEUP: code = ScrollCode::PageUp; break;
          case SB_PAGEDOWN: code = ScrollCode::PageDown; break;
          case SB_THUMBPOSITION: code = ScrollCode::ThumbPosition; break;
          case SB_THUMBTRACK: code = ScrollCode::ThumbTrack; break;
          default: break;
        }
        SCROLLINFO info{};
        info.cbSize = sizeof(info);
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(panel, SB_VERT, &info);
        handler_.OnPanelScroll(code, info.nTrackPos);
        return 0;
      }
      case WM_LBUTTONDOWN:
        SetFocus(hwnd_);
        return 0;
      case WM_COMMAND:
      case WM_HSCROLL:
        if (ready_ && !destroyed_ && OnControlMessage(msg, wParam, lParam)) return 0;
        break;
      default:
        break;
    }
    return DefWindowProcW(panel, msg, wParam, lParam);
  }

 private:
  LRESULT EraseBackground(HDC dc) {
    RECT r{};
    GetClientRect(hwnd_, &r);
    HBRUSH brush = CreateSolidBrush(Colour(kBackgroundColour));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    return 1;
  }

  void Append(HMENU parent, const MenuEntry& m) {
    if (m.separator) {
      AppendMenuW(parent, MF_SEPARATOR, 0, nullptr);
      return;
    }
    if (!m.items.empty()) {
      HMENU popup = CreatePopupMenu();
      for (const MenuEntry& sub : m.items) Append(popup, sub);
      // With an id of its own the popup's entry can be greyed by command like any item.
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING | (m.id != 0 ? MIIM_ID : 0);
      info.fType = MFT_STRING;
      info.hSubMenu = popup;
      info.wID = static_cast<UINT>(m.id);
      std::wstring text = m.text;
      info.dwTypeData = text.data();
      InsertMenuItemW(parent, static_cast<UINT>(GetMenuItemCount(parent)), TRUE, &info);
      return;
    }
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.fType = MFT_STRING | (m.check == MenuCheck::Radio ? MFT_RADIOCHECK : 0);
    info.wID = static_cast<UINT>(m.id);
    std::wstring text = m.text;
    info.dwTypeData = text.data();
    InsertMenuItemW(parent, static_cast<UINT>(GetMenuItemCount(parent)), TRUE, &info);
  }

  HWND hwnd_ = nullptr;
  HWND panel_ = nullptr;
  HMENU menu_ = nullptr;
  WINDOWPLACEMENT savedPlacement_{};
  int page_ = 0;
  bool fullScreen_ = false;
  bool ready_ = false;
  bool destroyed_ = false;
};

LRESULT CALLBACK Win32Ui::MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32MainFrame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (self) self->WindowGone();
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  if (!self || !self->Hwnd()) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->Handle(msg, wParam, lParam);
}

LRESULT CALLBACK Win32Ui::PanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32MainFrame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || !self->Hwnd()) return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->HandlePanel(hwnd, msg, wParam, lParam);
}

// An in-memory dialog template (DLGTEMPLATEEX with its items) built from a DialogTemplate, so
// the dialog units of the portable description are the only source of the layout.
class TemplateWriter {
 public:
  const DLGTEMPLATE* Data() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

  void Build(const DialogTemplate& t) {
    words_.clear();
    Word(1);       // dlgVer
    Word(0xFFFF);  // signature
    Dword(0);      // helpID
    Dword(0);      // exStyle
    Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
    Word(static_cast<WORD>(t.controls.size()));
    Word(0);
    Word(0);
    Word(static_cast<WORD>(t.units.width));
    Word(static_cast<WORD>(t.units.height));
    Word(0);  // no menu
    Word(0);  // the standard dialog class
    String(t.title);
    Word(9);    // point size
    Word(400);  // weight
    Word(0);    // italic, charset
    String(L"MS Shell Dlg");
    for (const DialogControl& c : t.controls) Item(c);
  }

 private:
  void Word(WORD w) { words_.push_back(w); }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  void String(const std::wstring& s) {
    for (wchar_t ch : s) Word(static_cast<WORD>(ch));
    Word(0);
  }
  void Align() {
    if (words_.size() % 2 != 0) Word(0);
  }
  void Item(const DialogControl& c) {
    Align();
    DWORD style = WS_CHILD;
    WORD atom = 0;
    const wchar_t* className = nullptr;
    switch (c.def.kind) {
      case ControlKind::Label: atom = 0x0082; style |= SS_LEFT | SS_NOPREFIX; break;
      case ControlKind::RightLabel: atom = 0x0082; style |= SS_RIGHT | SS_NOPREFIX; break;
      case ControlKind::Button: atom = 0x0080; style |= BS_PUSHBUTTON | WS_TABSTOP; break;
      case ControlKind::DefaultButton: atom = 0x0080; style |= BS_DEFPUSHBUTTON | WS_TABSTOP; break;
      case ControlKind::ReadOnlyEdit: atom = 0x0081; style |= ES_AUTOHSCROLL | ES_READONLY | WS_BORDER | WS_TABSTOP; break;
      case ControlKind::Edit: atom = 0x0081; style |= ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP; break;
      case ControlKind::DigitsEdit: atom = 0x0081; style |= ES_AUTOHSCROLL | ES_NUMBER | WS_BORDER | WS_TABSTOP; break;
      case ControlKind::DropDownList: atom = 0x0085; style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP; break;
      case ControlKind::Radio:
        atom = 0x0080;
        style |= BS_AUTORADIOBUTTON | WS_TABSTOP | (c.def.groupStart ? WS_GROUP : 0);
        break;
      case ControlKind::ProgressBar: className = PROGRESS_CLASSW; break;
      case ControlKind::Slider: className = TRACKBAR_CLASSW; style |= TBS_HORZ | TBS_NOTICKS | WS_TABSTOP; break;
    }
    if (c.def.visible) style |= WS_VISIBLE;
    Dword(0);  // helpID
    Dword(0);  // exStyle
    Dword(style);
    Word(static_cast<WORD>(c.units.x));
    Word(static_cast<WORD>(c.units.y));
    Word(static_cast<WORD>(c.units.width));
    Word(static_cast<WORD>(c.units.height));
    Dword(static_cast<DWORD>(c.def.id));
    if (className) {
      String(className);
    } else {
      Word(0xFFFF);
      Word(atom);
    }
    String(c.def.text);
    Word(0);  // no creation data
  }

  std::vector<WORD> words_;
};

class Win32Dialog : public WindowImpl<Dialog> {
 public:
  Win32Dialog(Win32Ui& ui, WindowHandler& handler, const DialogTemplate& t, HWND owner)
      : WindowImpl(ui, handler), owner_(owner), template_(t) {
    TemplateWriter writer;
    writer.Build(t);
    hwnd_ = CreateDialogIndirectParamW(Module(), writer.Data(), owner, DialogProc,
                                       reinterpret_cast<LPARAM>(this));
    if (!hwnd_) return;
    for (const DialogControl& c : t.controls) {
      if (HWND h = GetDlgItem(hwnd_, c.def.id)) {
        Adopt(c.def, h);
        if (c.def.kind == ControlKind::DefaultButton) SendMessageW(hwnd_, DM_SETDEFID, static_cast<WPARAM>(c.def.id), 0);
      }
    }
  }
  ~Win32Dialog() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  bool Valid() const { return hwnd_ != nullptr; }

  HWND Hwnd() const override { return hwnd_; }
  HWND ControlParent() const override { return hwnd_; }

  int RunModal() override {
    ended_ = false;
    result_ = 2;
    const bool ownerEnabled = owner_ && IsWindowEnabled(owner_);
    if (ownerEnabled) EnableWindow(owner_, FALSE);
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    MSG msg;
    while (!ended_) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
        break;
      }
      if (got == -1) break;
      if (IsDialogMessageW(hwnd_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The owner is enabled before this window hides, so it becomes the active window again.
    if (ownerEnabled) EnableWindow(owner_, TRUE);
    ShowWindow(hwnd_, SW_HIDE);
    if (owner_) SetActiveWindow(owner_);
    StopAllTimers();
    handler_.OnDestroy();
    return result_;
  }
  void EndModal(int result) override {
    result_ = result;
    ended_ = true;
    PostMessageW(hwnd_, WM_NULL, 0, 0);  // wakes the loop
  }

  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
      case WM_CLOSE:
        if (handler_.OnCloseRequest()) EndModal(2);
        return TRUE;
      case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL && lParam == 0) {  // Esc
          if (handler_.OnCloseRequest()) EndModal(2);
          return TRUE;
        }
        if (LOWORD(wParam) == IDOK && controls_.find(IDOK) == controls_.end()) return TRUE;
        return OnControlMessage(msg, wParam, lParam) ? TRUE : FALSE;
      case WM_HSCROLL:
        return OnControlMessage(msg, wParam, lParam) ? TRUE : FALSE;
      case WM_TIMER:
        handler_.OnTimer(static_cast<int>(wParam));
        return TRUE;
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSTATIC:
        return static_cast<INT_PTR>(ColourControl(Look(), reinterpret_cast<HDC>(wParam), false));
      default:
        return FALSE;
    }
  }

  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      auto* self = reinterpret_cast<Win32Dialog*>(lParam);
      self->hwnd_ = hwnd;
      return TRUE;
    }
    auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self || !self->hwnd_) return FALSE;
    if (msg == WM_NCDESTROY) {
      self->hwnd_ = nullptr;
      return FALSE;
    }
    return self->Handle(msg, wParam, lParam);
  }

 private:
  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  DialogTemplate template_;
  int result_ = 2;
  bool ended_ = false;
};

std::unique_ptr<MainFrame> Win32Ui::CreateMainFrame(const std::wstring& title, Size outerSize,
                                                    WindowHandler& handler) {
  auto frame = std::make_unique<Win32MainFrame>(*this, handler, title, outerSize);
  if (!frame->Valid()) return nullptr;
  return frame;
}

std::unique_ptr<Dialog> Win32Ui::CreateDialog(const DialogTemplate& dialogTemplate, Window* owner,
                                              WindowHandler& handler) {
  HWND parent = nullptr;
  if (auto* core = dynamic_cast<WindowCore*>(owner)) parent = core->Hwnd();
  auto dialog = std::make_unique<Win32Dialog>(*this, handler, dialogTemplate, parent);
  if (!dialog->Valid()) return nullptr;
  return dialog;
}

}  // namespace

std::unique_ptr<Ui> CreateWin32Ui(std::string* error) {
  // Also declared by the manifest; the call covers a program started without it.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    MessageBoxW(nullptr, GetString(IDS_COM_FAILED), L"Quorvel", MB_ICONERROR | MB_OK);
    if (error) *error = "COM initialization failed";
    return nullptr;
  }
  auto ui = std::make_unique<Win32Ui>();
  g_ui = ui.get();
  if (!ui->RegisterClasses()) {
    MessageBoxW(nullptr, GetString(IDS_CLASS_FAILED), L"Quorvel", MB_ICONERROR | MB_OK);
    if (error) *error = "window class registration failed";
    return nullptr;  // the destructor uninitialises COM
  }
  return ui;
}

std::unique_ptr<Ui> CreatePlatformUi(std::string* error) { return CreateWin32Ui(error); }

}  // namespace quorvel::ui
