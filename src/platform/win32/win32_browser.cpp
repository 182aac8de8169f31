// Browser host of the Win32 backend: monitors and display modes, the external display window
// ("QuorvelExternalDisplay"), the remote pad ("QuorvelRemoteControl"), deferred completions;
// the browser views themselves are the WebView2 adapter's (webview2_host.cpp).
//
// A build without the WebView2 SDK has no adapter: an environment is then never created, and
// the failure is reported later on the user-interface thread as a runtime that cannot start
// would report it, so the program runs on without a viewer and says why.
#include "platform/win32/win32_browser.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/win32/win32_ui.h"
#ifdef QUORVEL_HAVE_WEBVIEW2
#include "platform/win32/webview2_host.h"
#endif

namespace quorvel::browser {

namespace {

constexpr const wchar_t* kExternalClass = L"QuorvelExternalDisplay";
constexpr const wchar_t* kPadClass = L"QuorvelRemoteControl";

// The handle of the running executable. Registering a class and creating its windows must use the
// same instance, or CreateWindowExW does not find the class.
HINSTANCE Module() { return GetModuleHandleW(nullptr); }

// The window carries a pointer to its object in GWLP_USERDATA, so the object must stay at one
// address while the window lives.
class Win32ExternalWindow : public ExternalWindow {
 public:
  explicit Win32ExternalWindow(HWND mainWindow) : mainWindow_(mainWindow) {
    // Made without WS_VISIBLE, so it stays hidden at a placeholder size until ShowOver places it.
    // WS_EX_TOOLWINDOW keeps it off the taskbar and out of Alt+Tab.
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kExternalClass, L"", WS_POPUP, 0, 0, 100, 100,
                            nullptr, nullptr, Module(), this);
  }
  ~Win32ExternalWindow() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  bool Valid() const { return hwnd_ != nullptr; }

  void ShowOver(toolkit::Rect b) override {
    SetWindowPos(hwnd_, HWND_TOPMOST, b.x, b.y, b.width, b.height, SWP_SHOWWINDOW);
  }
  void Hide() override { ShowWindow(hwnd_, SW_HIDE); }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE arrives while CreateWindowExW is still running and brings the `this` passed
    // there. A message that comes before it finds a null `self`, hence the checks below.
    if (msg == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32ExternalWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      case WM_CLOSE: return 0;  // cannot be closed from the keyboard or the taskbar
      case WM_ERASEBKGND: {
        RECT r{};
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return 1;
      }
      // Alt combinations are passed on as plain WM_KEYDOWN with lParam 0, so repeat count, scan
      // code and Alt state are lost. Returning 0 also keeps DefWindowProcW from acting on system
      // keys such as Alt+F4.
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        // Keys that reach the window (without the keyboard hook) are the main window's.
        if (self && self->mainWindow_) PostMessageW(self->mainWindow_, WM_KEYDOWN, wParam, 0);
        return 0;
      // The handle dies here whoever destroyed the window; clearing it keeps the destructor from
      // destroying it again.
      case WM_NCDESTROY:
        if (self) self->hwnd_ = nullptr;
        break;
      default: break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  HWND Hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
  HWND mainWindow_ = nullptr;
};

// A child window that turns mouse input into PadEvents calls and paints a hint text. It keeps only
// a reference to the events object, which must outlive the pad.
class Win32RemotePad : public RemotePad {
 public:
  Win32RemotePad(HWND parent, PadEvents& events) : events_(events) {
    // For a WS_CHILD window the menu argument is the child's identifier. The pad starts hidden and
    // empty; SetBounds and SetVisible do the rest.
    hwnd_ = CreateWindowExW(0, kPadClass, L"", WS_CHILD, 0, 0, 0, 0, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRemotePadId)), Module(), this);
  }
  ~Win32RemotePad() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }
  bool Valid() const { return hwnd_ != nullptr; }

  void SetBounds(toolkit::Rect b) override {
    SetWindowPos(hwnd_, nullptr, b.x, b.y, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // SW_SHOWNA shows the pad without activating it, so the keyboard focus stays where it is.
  void SetVisible(bool visible) override { ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE); }
  void SetHint(const std::wstring& text) override {
    hint_ = text;
    InvalidateRect(hwnd_, nullptr, TRUE);
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32RemotePad*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCDESTROY && self) self->hwnd_ = nullptr;
    // Until the constructor has stored the result of CreateWindowExW, `hwnd_` is null, so creation
    // messages take the default path, as does WM_NCDESTROY, which has just cleared it. Handle can
    // therefore rely on a valid `hwnd_`.
    if (!self || !self->hwnd_) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return self->Handle(msg, wParam, lParam);
  }

 private:
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Client coordinates as signed 16-bit values.
    const double x = static_cast<short>(LOWORD(lParam));
    // The sign matters while the mouse is captured: 5 pixels above the pad, the high word is
    // 65531, which becomes -5.
    const double y = static_cast<short>(HIWORD(lParam));
    switch (msg) {
      case WM_LBUTTONDOWN:
        // Capture keeps moves and the button release coming here after the pointer leaves the pad
        // during a drag.
        SetCapture(hwnd_);
        events_.OnPadButtonDown(PadEvents::Button::Left, x, y);
        return 0;
      case WM_RBUTTONDOWN:
        SetCapture(hwnd_);
        events_.OnPadButtonDown(PadEvents::Button::Right, x, y);
        return 0;
      case WM_MOUSEMOVE:
        // Without capture there was no press on the pad, so plain hovering reports nothing. With
        // both buttons held, the drag counts as a left one.
        if (GetCapture() != hwnd_) return 0;
        if (wParam & MK_LBUTTON) {
          events_.OnPadDrag(PadEvents::Button::Left, x, y);
        } else if (wParam & MK_RBUTTON) {
          events_.OnPadDrag(PadEvents::Button::Right, x, y);
        }
        return 0;
      case WM_LBUTTONUP:
      case WM_RBUTTONUP:
        if (GetCapture() == hwnd_) ReleaseCapture();
        events_.OnPadButtonUp();
        return 0;
      case WM_MOUSEWHEEL:
        // The delta is signed, 120 for one notch away from the user. The position is dropped; for
        // this message it would be in screen coordinates, unlike the others.
        events_.OnPadWheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        RECT client{};
        GetClientRect(hwnd_, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        RECT box = client;
        InflateRect(&box, -16, -16);
        // DT_CALCRECT draws nothing but overwrites the rectangle it is given, so the measuring
        // works on a copy.
        RECT measure = box;
        DrawTextW(dc, hint_.c_str(), -1, &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
        const int unused = (box.bottom - box.top) - (measure.bottom - measure.top);
        // Centres the text vertically, which DrawTextW does by itself only for a single line. In a
        // client area 300 high, the box runs from 16 to 284; text 40 high leaves 228 unused, so
        // the top moves to 130. Text taller than the box starts at its top.
        if (unused > 0) box.top += unused / 2;
        DrawTextW(dc, hint_.c_str(), -1, &box, DT_CENTER | DT_WORDBREAK);
        EndPaint(hwnd_, &ps);
        return 0;
      }
      default: break;
    }
    return DefWindowProcW(hwnd_, msg, wParam, lParam);
  }

  PadEvents& events_;
  HWND hwnd_ = nullptr;
  std::wstring hint_;
};

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* list = reinterpret_cast<std::vector<std::pair<HMONITOR, Monitor>>*>(data);
  MONITORINFOEXW info{};
  // The size tells GetMonitorInfoW that this is the extended structure, so it also fills in
  // `szDevice`, needed for the mode query below.
  info.cbSize = sizeof(info);
  // TRUE continues the enumeration, so a monitor that cannot be queried is merely left out.
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  Monitor m;
  const RECT& r = info.rcMonitor;
  // Positions are relative to the primary monitor and may be negative: left -1920 and right 0 give
  // x -1920 and width 1920.
  m.bounds = {r.left, r.top, r.right - r.left, r.bottom - r.top};
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  if (EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
    m.mode = {static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight)};
  }
  list->emplace_back(monitor, m);
  return TRUE;
}

// The enumeration finishes before EnumDisplayMonitors returns, so handing it the address of a
// local is fine. Monitors and MonitorOf both rely on this order for their indexes.
std::vector<std::pair<HMONITOR, Monitor>> ListMonitors() {
  std::vector<std::pair<HMONITOR, Monitor>> list;
  EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

}  // namespace

HWND FrameWindow(toolkit::MainFrame& frame) { return static_cast<HWND>(frame.NativeViewerArea()); }

// Gives null for a null pointer as well as for another kind of ExternalWindow.
HWND ExternalWindowHandle(ExternalWindow* window) {
  auto* external = dynamic_cast<Win32ExternalWindow*>(window);
  return external ? external->Hwnd() : nullptr;
}

Win32BrowserHost::Win32BrowserHost() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.hInstance = Module();
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpfnWndProc = Win32ExternalWindow::Proc;
  wc.lpszClassName = kExternalClass;
  RegisterClassExW(&wc);  // a second registration simply fails
  wc.lpfnWndProc = Win32RemotePad::Proc;
  wc.lpszClassName = kPadClass;
  // A resize in either direction repaints the whole pad; otherwise the centred hint would keep
  // parts drawn for the old size.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassExW(&wc);
  // The browser views' host windows: no style, icon, cursor or background of their own.
  WNDCLASSEXW host{};
  host.cbSize = sizeof(host);
  host.hInstance = Module();
  host.lpfnWndProc = DefWindowProcW;
  host.lpszClassName = kViewHostClass;
  RegisterClassExW(&host);
}

Win32BrowserHost::~Win32BrowserHost() {
  // DestroyWindow works only on the thread that created the window, so the host must be destroyed
  // on the thread that first called Notifier.
  if (notifier_) DestroyWindow(notifier_);
}

std::vector<Monitor> Win32BrowserHost::Monitors() const {
  std::vector<Monitor> out;
  for (auto& [handle, m] : ListMonitors()) out.push_back(m);
  return out;
}

// The result is an index into what Monitors returns, valid while the set of monitors stays the
// same. It is -1 without a window or when the nearest monitor is not in the list.
int Win32BrowserHost::MonitorOf(toolkit::MainFrame& frame) const {
  HWND hwnd = FrameWindow(frame);
  if (!hwnd) return -1;
  HMONITOR nearest = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  const auto list = ListMonitors();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].first == nearest) return static_cast<int>(i);
  }
  return -1;
}

std::unique_ptr<ExternalWindow> Win32BrowserHost::CreateExternalWindow(toolkit::MainFrame& frame) {
  auto window = std::make_unique<Win32ExternalWindow>(FrameWindow(frame));
  if (!window->Valid()) return nullptr;
  return window;
}

std::unique_ptr<RemotePad> Win32BrowserHost::CreateRemotePad(toolkit::MainFrame& frame,
                                                             PadEvents& events) {
  HWND parent = FrameWindow(frame);
  // A child window cannot be created without a parent.
  if (!parent) return nullptr;
  auto pad = std::make_unique<Win32RemotePad>(parent, events);
  if (!pad->Valid()) return nullptr;
  return pad;
}

// Queues the work for the thread that owns the notifier window; it never runs inside this call.
// False means it will not run at all.
bool Win32BrowserHost::Later(std::function<void()> work) {
  HWND notifier = Notifier();
  if (!notifier) return false;
  // A message carries only a pointer, so the work moves to the heap. Once posted, it belongs to
  // the notifier's window procedure, which deletes it after running it; if posting fails, it is
  // deleted here.
  auto* item = new std::function<void()>(std::move(work));
  if (!PostMessageW(notifier, WM_APP, 0, reinterpret_cast<LPARAM>(item))) {
    delete item;
    return false;
  }
  return true;
}

// Made on first use. Posted work runs on the thread that makes the first call, which must
// therefore run a message loop. After a failure `notifier_` stays null and the next call tries
// again.
HWND Win32BrowserHost::Notifier() {
  if (notifier_) return notifier_;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.hInstance = Module();
  wc.lpszClassName = L"QuorvelBrowserNotifier";
  wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_APP) {
      auto* work = reinterpret_cast<std::function<void()>*>(lParam);
      if (work) {
        (*work)();
        delete work;
      }
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  };
  RegisterClassExW(&wc);
  // HWND_MESSAGE makes a message-only window: never visible, not enumerated and not reached by
  // broadcasts.
  notifier_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              Module(), nullptr);
  return notifier_;
}

#ifndef QUORVEL_HAVE_WEBVIEW2
namespace {

// The host of a build without the WebView2 SDK: no browser views.
class NoBrowserHost : public Win32BrowserHost {
 public:
  std::string AppOrigin() const override { return "https://quorvel.example/"; }

  // With Pending, `done` is called later with null; with Failed, it is never called, so the caller
  // must handle that result itself.
  EnvironmentStart CreateEnvironment(
      RequestResolver /*resolver*/,
      std::function<void(std::shared_ptr<Environment>)> done) override {
    // Developer trace: this is not a runtime that failed to start.
    std::fputs("WebView2: this build has no WebView2 adapter (built without the SDK)\n", stdout);
    std::fflush(stdout);
    // The failure arrives later, on the user-interface thread, as the runtime's own would.
    return Later([done = std::move(done)] { done(nullptr); }) ? EnvironmentStart::Pending
                                                              : EnvironmentStart::Failed;
  }

  bool CreateView(const std::shared_ptr<Environment>& /*environment*/,
                  toolkit::MainFrame& /*frame*/, toolkit::Rect /*bounds*/, ViewEvents& /*events*/,
                  std::function<void(std::unique_ptr<View>)> /*done*/) override {
    // Refused at once, without calling the completion.
    return false;
  }
};

}  // namespace

// Monitors, the external window, the pad and Later still work in this build, as they come from the
// base class.
std::unique_ptr<Host> CreateWin32BrowserHost() { return std::make_unique<NoBrowserHost>(); }
#else
std::unique_ptr<Host> CreateWin32BrowserHost() { return CreateWebView2Host(nullptr); }
#endif

}  // namespace quorvel::browser
