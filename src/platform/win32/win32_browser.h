#pragma once
// The parts of the Win32 browser host that do not depend on the browser engine: monitors, the
// external display window, the remote pad and completions deferred to the message loop. The
// engine's host (the WebView2 adapter, or a host without views) derives from it.
#include <windows.h>

#include <functional>
#include <memory>

// The layer's own CreateDialog and LoadImage, not the Win32 macros of those names.
#undef CreateDialog
#undef LoadImage

#include "platform/browser.h"

namespace quorvel::browser {

// Class of the child windows that the browser views fill.
inline constexpr const wchar_t* kViewHostClass = L"WebViewHost";

// The main window of `frame` (the Win32 backend's viewer area is the main window itself).
HWND FrameWindow(toolkit::MainFrame& frame);
// The window of an external display window of this host; nullptr for anything else.
HWND ExternalWindowHandle(ExternalWindow* window);

class Win32BrowserHost : public Host {
 public:
  Win32BrowserHost();
  ~Win32BrowserHost() override;
  Win32BrowserHost(const Win32BrowserHost&) = delete;
  Win32BrowserHost& operator=(const Win32BrowserHost&) = delete;

  std::vector<Monitor> Monitors() const override;
  int MonitorOf(toolkit::MainFrame& frame) const override;
  std::unique_ptr<ExternalWindow> CreateExternalWindow(toolkit::MainFrame& frame) override;
  std::unique_ptr<RemotePad> CreateRemotePad(toolkit::MainFrame& frame, PadEvents& events) override;

  // Runs `work` from the message loop, after the current message; false when it cannot be
  // queued. Work still queued when the host goes is dropped.
  bool Later(std::function<void()> work);

 private:
  HWND Notifier();
  HWND notifier_ = nullptr;
};

}  // namespace quorvel::browser
