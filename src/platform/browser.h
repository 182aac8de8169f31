#pragma once
// The embedded browser as the viewer needs it: browser views placed in the main frame's viewer
// area (or in a borderless window on another monitor), sharing one environment that serves the
// program's pages under an app origin; scripts in, messages out, PNG captures; and the monitors,
// the external window and the remote pad of the external display.
//
// Web security stays on: pages come from the app origin only, and a message is handed on only
// when the posting page belongs to that origin.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit.h"

namespace quorvel::browser {

// Maps the path of a request under the app origin ("gaus3d.html", "open/1/scene.ply", without
// the leading slash and still percent-encoded) to the file to answer with; nullopt: not found.
using RequestResolver = std::function<std::optional<std::filesystem::path>(const std::string&)>;

// One browser context (WebKitGTK: a web context; WebView2: an environment), shared by the views
// created in it.
class Environment {
 public:
  virtual ~Environment() = default;
};

// Events of one view, delivered on the user-interface thread.
class ViewEvents {
 public:
  virtual ~ViewEvents() = default;
  // The navigation that the latest View::Navigate asked for ended, whatever its outcome.
  // Completions of navigations that were cancelled or replaced by a later one are not reported.
  virtual void OnNavigationCompleted() = 0;
  // A page of the app origin posted a message; the posted object as JSON text.
  virtual void OnMessage(const std::wstring& json) = 0;
  // The page's renderer process ended or stopped answering: the view is blank until it is
  // navigated again.
  virtual void OnRendererGone() {}
  // The browser itself ended: the view and its environment are dead.
  virtual void OnBrowserGone() {}
  // Files were dropped onto the view.
  virtual void OnFilesDropped(const std::vector<std::filesystem::path>& files) { (void)files; }
};

class ExternalWindow;

// One browser view.
class View {
 public:
  virtual ~View() = default;
  virtual void Navigate(const std::string& url) = 0;
  // Runs a script in the page's global scope; scripts run in the order issued, results ignored.
  virtual void RunScript(const std::wstring& script) = 0;
  // Bounds in the coordinates of the current parent (the main frame's client area, or the
  // external window).
  virtual void SetBounds(toolkit::Rect bounds) = 0;
  virtual void SetVisible(bool visible) = 0;
  // PNG bytes of the visible page, or an empty vector when the capture failed; `done` runs later
  // on the user-interface thread.
  virtual void CapturePng(std::function<void(std::vector<unsigned char>)> done) = 0;
  // Moves the view into `window`, or back into the main frame with nullptr.
  virtual void Reparent(ExternalWindow* window) = 0;
  virtual ExternalWindow* Parent() const = 0;
  // On: one CSS pixel of the page is one device pixel of the monitor, whatever the monitor's
  // scale (the Looking Glass quilt's lenticular mapping must not be resampled); the view stops
  // following the monitor's scale. Off: the view follows the monitor's scale again.
  virtual void SetOneDevicePixelPerPixel(bool on) { (void)on; }
};

// A borderless, topmost window without taskbar entry that ignores close requests and shows
// black where no view covers it.
class ExternalWindow {
 public:
  virtual ~ExternalWindow() = default;
  // Covers `bounds` (desktop coordinates) and shows the window.
  virtual void ShowOver(toolkit::Rect bounds) = 0;
  virtual void Hide() = 0;
};

// Input of the remote pad. Positions are the pad's client pixels.
class PadEvents {
 public:
  virtual ~PadEvents() = default;
  enum class Button { Left, Right };
  virtual void OnPadButtonDown(Button button, double x, double y) = 0;
  // Movement while a button is held; `button` is the left one when both are.
  virtual void OnPadDrag(Button button, double x, double y) = 0;
  virtual void OnPadButtonUp() = 0;
  // Wheel delta with the Windows sign: +120 for one notch away from the user.
  virtual void OnPadWheel(int delta) = 0;
};

// A black area in the main frame's viewer area with a centred white hint; it forwards drags
// and wheel turns. Its window's id shares the id space of the side panel's controls.
inline constexpr int kRemotePadId = 1061;

class RemotePad {
 public:
  virtual ~RemotePad() = default;
  virtual void SetBounds(toolkit::Rect bounds) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetHint(const std::wstring& text) = 0;
};

struct Monitor {
  toolkit::Rect bounds;  // desktop coordinates
  toolkit::Size mode;    // current display mode in pixels; 0 x 0 when it cannot be read
};

// What a request for an environment did at once.
enum class EnvironmentStart {
  Pending,        // under way; the outcome arrives later
  Failed,         // failed at once
  LoaderMissing,  // the browser engine's loader library could not be loaded
};

// Why the latest environment start failed, for the user.
struct StartFailure {
  bool runtimeMissing = false;  // the browser engine itself is not installed
  std::wstring code;            // the error code and the system's text for it; empty: unknown
};

class Host {
 public:
  virtual ~Host() = default;

  // The failure of the latest environment start that failed.
  virtual StartFailure LastStartFailure() const { return {}; }

  // Scheme, host and "/" of the app origin, e.g. "quorvel://app/".
  virtual std::string AppOrigin() const = 0;

  // Starts a browser environment that answers requests under the app origin through
  // `resolver`. On Pending, `done` runs once, later, on the user-interface thread, with the
  // environment or nullptr on failure; on an immediate failure it never runs.
  virtual EnvironmentStart CreateEnvironment(
      RequestResolver resolver, std::function<void(std::shared_ptr<Environment>)> done) = 0;
  // Starts a view in `environment`, inside the viewer area of `frame` at `bounds`, reporting to
  // `events` (which must outlive the view). `done` runs once, later, with the view or nullptr.
  // Returns false (and `done` never runs) when it fails at once.
  virtual bool CreateView(const std::shared_ptr<Environment>& environment,
                          toolkit::MainFrame& frame, toolkit::Rect bounds, ViewEvents& events,
                          std::function<void(std::unique_ptr<View>)> done) = 0;

  // Monitors in the system's order, and the index of the one nearest to `frame` (-1: unknown).
  virtual std::vector<Monitor> Monitors() const = 0;
  virtual int MonitorOf(toolkit::MainFrame& frame) const = 0;
  // nullptr when the window cannot be created. Keys pressed in it reach `frame`'s shortcuts.
  virtual std::unique_ptr<ExternalWindow> CreateExternalWindow(toolkit::MainFrame& frame) = 0;
  // A hidden pad in `frame`'s viewer area; nullptr when it cannot be created.
  virtual std::unique_ptr<RemotePad> CreateRemotePad(toolkit::MainFrame& frame,
                                                     PadEvents& events) = 0;
  // Shows a self-contained local page (the help) in a decorated window of its own beside
  // `frame`, titled `title`; a second call reuses the window. Scripts stay off and only that
  // file is shown. False when the page cannot be shown (no such file, no way to show it). Where
  // the view is made later, `failedLater` runs on the user-interface thread when making it
  // failed after true was returned (the window is gone again).
  virtual bool ShowDocumentWindow(toolkit::MainFrame& frame, const std::filesystem::path& page,
                                  const std::wstring& title, std::function<void()> failedLater) {
    (void)frame;
    (void)page;
    (void)title;
    (void)failedLater;
    return false;
  }
};

}  // namespace quorvel::browser
