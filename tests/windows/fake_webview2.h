#pragma once
// A fake WebView2 for the adapter's tests: an entry point in place of the loader's
// "CreateCoreWebView2EnvironmentWithOptions" and COM objects implementing the SDK interfaces the
// adapter calls (every other method returns E_NOTIMPL). Completions and events happen only when
// the test asks for them; the World records what the adapter did and counts the fake objects
// still referenced.
#include <windows.h>

#include <WebView2.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/com_handler.h"

namespace quorvel::fake_webview2 {

// What the adapter answered to one resource request.
struct Response {
  bool answered = false;
  int status = 0;
  std::wstring headers;
  std::string body;
  com::Ref<IStream> stream;  // the content stream as the adapter gave it
};

// One controller request and what became of its view.
struct ViewRecord {
  HWND hostWindow = nullptr;
  com::Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> pendingController;
  BOOL visible = TRUE;
  RECT bounds{};
  int parentMoves = 0;  // NotifyParentWindowPositionChanged calls
  // ICoreWebView2Controller3: what the adapter set, in the order it set it.
  std::vector<std::wstring> scaleCalls;
  bool closed = false;
  std::map<std::wstring, BOOL> settings;
  std::vector<std::wstring> navigations;
  std::vector<UINT64> navigationIds;  // the id of each of `navigations`
  std::size_t started = 0;            // navigations whose NavigationStarting was raised
  std::vector<std::wstring> scripts;
  std::vector<std::wstring> filters;
  com::Ref<ICoreWebView2NavigationStartingEventHandler> navigationStarting;
  com::Ref<ICoreWebView2NavigationStartingEventHandler> frameNavigationStarting;
  com::Ref<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted;
  com::Ref<ICoreWebView2WebMessageReceivedEventHandler> messageReceived;
  com::Ref<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested;
  com::Ref<ICoreWebView2WebResourceRequestedEventHandler> resourceRequested;
  com::Ref<ICoreWebView2ProcessFailedEventHandler> processFailed;
  com::Ref<IStream> captureStream;
  com::Ref<ICoreWebView2CapturePreviewCompletedHandler> capture;

  // Handlers of the adapter that this view still holds.
  int HeldHandlers() const;
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The loader's entry point, served by the World that exists.
  static HRESULT STDAPICALLTYPE Entry(PCWSTR browserFolder, PCWSTR userDataFolder,
                                      ICoreWebView2EnvironmentOptions* options,
                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  // Immediate answers of the entry point and of CreateCoreWebView2Controller.
  HRESULT refuseEnvironment = S_OK;
  HRESULT refuseController = S_OK;

  // What the entry point was given.
  int environmentRequests = 0;
  std::optional<std::wstring> browserFolder;
  std::optional<std::wstring> userDataFolder;
  bool optionsGiven = false;
  // Environment objects handed out, and controller requests (on any of them).
  int environmentsCreated = 0;
  std::deque<ViewRecord> views;
  // Fake objects not yet released.
  int live = 0;
  UINT64 nextNavigationId = 100;

  // Completes the pending environment request: an environment on success, none on failure.
  void CompleteEnvironment(HRESULT result);
  void CompleteController(std::size_t view, HRESULT result);
  // Events of a view's page; each returns what the adapter's handler decided.
  // The latest navigation starts (unless it has) and completes successfully.
  void NavigationCompleted(std::size_t view);
  // NavigationStarting of navigation `index` (its address and id); whether it was cancelled.
  bool StartNavigation(std::size_t view, std::size_t index);
  // NavigationCompleted of navigation `index` with the given outcome.
  void CompleteNavigation(std::size_t view, std::size_t index, bool success,
                          COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  bool NavigationStartingCancelled(std::size_t view, const std::wstring& uri, bool frame = false);
  bool NewWindowHandled(std::size_t view, const std::wstring& uri);
  void ProcessFailed(std::size_t view, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void Message(std::size_t view, const std::wstring& source, const std::wstring& json);
  Response Request(std::size_t view, const std::wstring& uri);
  // Writes `png` into the capture's stream (on success) and completes it.
  void CompleteCapture(std::size_t view, HRESULT result, const std::string& png);

  com::Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> pendingEnvironment;
};

}  // namespace quorvel::fake_webview2
