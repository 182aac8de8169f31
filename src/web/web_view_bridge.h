#pragma once
// WebViewBridge: one browser view of the viewer (the splat viewer page or the Looking Glass
// page). It starts the view through the platform's browser host, opens the start page, runs the
// page protocol's scripts, hands the pages' messages to callbacks and captures the view as PNG.
// Everything runs on the user-interface thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/browser.h"
#include "platform/toolkit.h"
#include "web/protocol.h"

namespace quorvel {

// What two views of one browser environment share: the environment and the app origin's
// files.
struct BrowserEnvironment {
  std::shared_ptr<browser::Environment> browser;
  std::shared_ptr<web::AppFiles> files;
};

class WebViewBridge : public browser::ViewEvents {
 public:
  WebViewBridge();
  ~WebViewBridge() override;
  WebViewBridge(const WebViewBridge&) = delete;
  WebViewBridge& operator=(const WebViewBridge&) = delete;

  // Starts a new environment and the view in `parent`'s viewer area, then opens the start
  // page. Returns true when the start is under way; `done` then runs once, later, with the
  // outcome. On an immediate failure `done(false)` runs at once and false is returned.
  bool Initialize(browser::Host* host, toolkit::MainFrame& parent, toolkit::Rect bounds,
                  const std::wstring& assetDir, std::function<void(bool)> done);
  // Starts a second view in an existing environment; the start page is not opened. Without an
  // environment `done(false)` runs at once and false is returned.
  bool InitializeWithEnvironment(browser::Host* host, toolkit::MainFrame& parent,
                                 toolkit::Rect bounds, const std::wstring& assetDir,
                                 std::shared_ptr<BrowserEnvironment> environment,
                                 std::function<void(bool)> done);

  // Kept until the view exists, then applied.
  void SetBounds(toolkit::Rect bounds);
  void SetVisible(bool visible);
  // Moves the view into an external window, or back into the main frame with nullptr.
  void SetExternalParent(browser::ExternalWindow* window);
  // In an external window the page is drawn at one device pixel per pixel (the Looking Glass
  // view on its own monitor); in the main frame it follows the monitor's scale.
  void SetDevicePixelsWhenExternal(bool on);
  browser::ExternalWindow* ExternalParent() const { return externalParent_; }

  void NavigateViewer(const std::wstring& path, bool sharpMode, int stereoMode);
  void NavigateLkg(const std::wstring& path, bool sharpMode, int tilesX, int tilesY,
                   bool invertedView);

  // Script operations; each does nothing before the view is ready. A stereo mode set while a
  // navigation is under way is applied again when it completes.
  void SetStereoMode(int mode);
  void SetFocusDepth(double focus, double depth);
  void SetSwap(bool swapped);
  void SendRotateDrag(double x, double y, bool begin);
  void SendPanDrag(double x, double y, bool begin);
  void SendWheelZoom(double deltaY);
  void SendPanEnd();
  void ToggleInvView();
  void ResetView();
  void ClearSavedCalibration();
  void SendCalibrationFile(const std::wstring& text);
  void RequestQuiltImage();
  // The answer to a "bridgeRequest" of the page.
  void SendBridgeReply(const std::wstring& id, const web::BridgeReply& reply);

  // Writes the visible page as PNG to `path` (whatever its extension) once the capture is done,
  // through WriteFileReplacing: an old file there stays whole until the new one is. The capture
  // waits for the page's "sceneShown": a page loading a file shows it drawn, not half-way (the
  // screen may still show the page it replaced). Nothing is written when the view is missing or
  // goes, the capture fails or the file cannot be written; `done` (on the UI thread, at once
  // when there is no view) gets the reason, or no error once saved.
  void CaptureImage(const std::filesystem::path& path,
                    std::function<void(std::error_code)> done = {});

  // Lets go of a view whose browser has ended (and of its environment), from the loop, not
  // from within one of the view's events; the callbacks stay. A later Initialize starts anew.
  void Release();

  // The environment of this view (null until it exists), for a second view.
  std::shared_ptr<BrowserEnvironment> Environment() const { return environment_; }
  bool Ready() const { return ready; }
  // A navigation was asked for and has not completed yet.
  bool Navigating() const { return navigating_; }
  // The last start failed because the browser engine's loader library could not be loaded.
  bool LoaderMissing() const { return loaderMissing_; }

  // ViewEvents.
  void OnNavigationCompleted() override;
  void OnMessage(const std::wstring& json) override;
  void OnRendererGone() override;
  void OnBrowserGone() override;
  void OnFilesDropped(const std::vector<std::filesystem::path>& files) override;

  bool ready = false;
  bool skipStartPage = false;
  std::wstring assetDir;
  std::wstring pendingFile;
  int pendingStereoMode = -1;
  std::function<void(double screenW, double screenH)> onCalibration;
  std::function<void()> onPickCalibrationFile;
  std::function<void(const std::wstring& dataUrl)> onQuiltCapture;
  // The page asks for an exchange with the Looking Glass Bridge; the owner answers through
  // SendBridgeReply. Without an owner, and for a request the program does not make, the page is
  // answered at once as if the Bridge were not there.
  std::function<void(web::BridgeRequest request)> onBridgeRequest;
  // The page could not show the file this view was last given; reports about an earlier file
  // (one that was replaced meanwhile) are dropped.
  std::function<void(web::LoadFailure failure)> onLoadFailed;
  // The page changed its stereo mode by itself (its own keys); 0 to 6.
  std::function<void(int mode)> onStereoModeChanged;
  // The renderer ended and the page was loaded again with the file, mode, focus, depth and swap
  // it was last given.
  std::function<void()> onRestarted;
  // The browser ended: the view is gone and the bridge is no longer ready.
  std::function<void()> onBrowserGone;
  std::function<void(const std::vector<std::filesystem::path>& files)> onFilesDropped;

 private:
  bool CreateView(browser::Host* host, toolkit::MainFrame& parent, toolkit::Rect bounds,
                  std::function<void(bool)> done);
  void Navigate(const std::string& url);
  void ExecJS(const std::wstring& script);
  void Script(const std::wstring& script);
  void CaptureNow();
  void FailCaptures();

  std::shared_ptr<BrowserEnvironment> environment_;
  std::unique_ptr<browser::View> view_;
  // The URL under which the last file given to the page is served; empty: none.
  std::string shownFileUrl_;
  toolkit::Rect bounds_;
  bool visible_ = true;
  // A navigation was asked for and has not completed yet.
  bool navigating_ = false;
  // What the page was last given, to give it again after its renderer ended.
  std::string lastUrl_;
  std::wstring lastFileScript_;
  int lastStereoMode_ = -1;
  std::wstring lastFocusDepthScript_;
  std::wstring lastSwapScript_;
  bool restoring_ = false;
  // Save Image requests waiting for the page's "sceneShown".
  struct PendingCapture {
    std::filesystem::path path;
    std::function<void(std::error_code)> done;
  };
  std::vector<PendingCapture> captures_;
  bool loaderMissing_ = false;
  browser::ExternalWindow* externalParent_ = nullptr;
  bool devicePixelsWhenExternal_ = false;
  bool devicePixelsApplied_ = false;  // what the view was last told (a new view follows the monitor)
  void ApplyPixelScale();
  // Cleared when the bridge goes away, so late completions touch nothing.
  std::shared_ptr<bool> alive_;
};

}  // namespace quorvel
