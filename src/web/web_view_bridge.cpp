// WebViewBridge: start-up, navigation, scripts, messages and capture.
#include "web/web_view_bridge.h"

#include <utility>

#include "platform/files.h"
#include "platform/text.h"

namespace quorvel {

// Drives one browser view through an asynchronous start, page navigations, scripts sent to the
// page and messages coming back from it. Initialize creates an environment and then the view,
// while InitializeWithEnvironment reuses an existing environment; both end in CreateView, whose
// completion sets ready. Files, modes and captures that arrive before the page can take them are
// held in the pending members and captures_, and OnNavigationCompleted hands them over. The last
// URL and scripts are remembered as well, so that OnRendererGone can load the page again and bring
// back its state.
WebViewBridge::WebViewBridge() : alive_(std::make_shared<bool>(true)) {}

WebViewBridge::~WebViewBridge() {
  *alive_ = false;
  // The callbacks are emptied before the view is destroyed, so an event raised during its teardown
  // finds no owner to call.
  onCalibration = nullptr;
  onPickCalibrationFile = nullptr;
  onQuiltCapture = nullptr;
  onLoadFailed = nullptr;
  onStereoModeChanged = nullptr;
  onRestarted = nullptr;
  onBrowserGone = nullptr;
  onFilesDropped = nullptr;
  onBridgeRequest = nullptr;
  view_.reset();
}

bool WebViewBridge::Initialize(browser::Host* host, toolkit::MainFrame& parent,
                               toolkit::Rect bounds, const std::wstring& folder,
                               std::function<void(bool)> done) {
  assetDir = folder;
  skipStartPage = false;
  loaderMissing_ = false;
  bounds_ = bounds;
  // Captures done by reference, so it may only be used during this call; the completion below
  // holds its own copy instead.
  auto fail = [&done] {
    if (done) done(false);
    return false;
  };
  if (!host) return fail();
  // One table shared by the resolver and BrowserEnvironment: a file that Serve adds later can be
  // resolved at once.
  auto files = std::make_shared<web::AppFiles>(host->AppOrigin(), PathFromWide(folder));
  // The resolver holds the table, so requests of either view are answered from it.
  browser::RequestResolver resolver = [files](const std::string& requestPath) {
    return files->Resolve(requestPath);
  };
  toolkit::MainFrame* frame = &parent;
  const browser::EnvironmentStart start = host->CreateEnvironment(
      std::move(resolver),
      [this, alive = alive_, host, frame, files, done](std::shared_ptr<browser::Environment> env) {
        // The flag is a shared copy and is tested before any member, because the bridge may be
        // gone by now; done is then not run.
        if (!*alive) return;
        if (!env) {
          if (done) done(false);
          return;
        }
        environment_ = std::make_shared<BrowserEnvironment>(BrowserEnvironment{env, files});
        CreateView(host, *frame, bounds_, done);
      });
  // Pending means the completion above will report through done. Any other result is reported
  // here, at once.
  if (start == browser::EnvironmentStart::Pending) return true;
  loaderMissing_ = start == browser::EnvironmentStart::LoaderMissing;
  return fail();
}

bool WebViewBridge::InitializeWithEnvironment(browser::Host* host, toolkit::MainFrame& parent,
                                              toolkit::Rect bounds, const std::wstring& folder,
                                              std::shared_ptr<BrowserEnvironment> environment,
                                              std::function<void(bool)> done) {
  if (!host || !environment || !environment->browser) {
    if (done) done(false);
    return false;
  }
  assetDir = folder;
  skipStartPage = true;
  bounds_ = bounds;
  environment_ = std::move(environment);
  return CreateView(host, parent, bounds, std::move(done));
}

bool WebViewBridge::CreateView(browser::Host* host, toolkit::MainFrame& parent,
                               toolkit::Rect bounds, std::function<void(bool)> done) {
  const bool started = host->CreateView(
      environment_->browser, parent, bounds, *this,
      [this, alive = alive_, done](std::unique_ptr<browser::View> view) {
        if (!*alive) return;
        if (!view) {
          if (done) done(false);
          return;
        }
        // Settings made while the view was being created are applied now, from the members:
        // bounds_ rather than the bounds parameter, which may be out of date.
        view_ = std::move(view);
        // Reset so that ApplyPixelScale compares against a fresh view's state and does not skip a
        // setting given only to an earlier view.
        devicePixelsApplied_ = false;
        if (externalParent_) view_->Reparent(externalParent_);
        ApplyPixelScale();
        view_->SetBounds(bounds_);
        view_->SetVisible(visible_);
        // Set before done runs, so an owner that calls NavigateViewer from done navigates directly
        // instead of leaving a pending file.
        ready = true;
        // The start page first: a file the owner opens from `done` replaces it, never the
        // other way round, whenever the owner's work runs.
        if (!skipStartPage) Navigate(environment_->files->StartPageUrl());
        if (done) done(true);
      });
  if (!started) {
    if (done) done(false);
    return false;
  }
  return true;
}

void WebViewBridge::SetBounds(toolkit::Rect bounds) {
  bounds_ = bounds;
  if (view_) view_->SetBounds(bounds);
}

void WebViewBridge::SetVisible(bool visible) {
  visible_ = visible;
  if (view_) view_->SetVisible(visible);
}

void WebViewBridge::SetExternalParent(browser::ExternalWindow* window) {
  externalParent_ = window;
  if (view_ && view_->Parent() != window) view_->Reparent(window);
  ApplyPixelScale();
}

void WebViewBridge::SetDevicePixelsWhenExternal(bool on) {
  devicePixelsWhenExternal_ = on;
  ApplyPixelScale();
}

void WebViewBridge::ApplyPixelScale() {
  const bool wanted = devicePixelsWhenExternal_ && externalParent_ != nullptr;
  // Tells the view only about a change. With no view nothing is recorded, so the call made after
  // creation still applies the setting.
  if (!view_ || wanted == devicePixelsApplied_) return;
  devicePixelsApplied_ = wanted;
  view_->SetOneDevicePixelPerPixel(wanted);
}

// Needs an existing view. The remembered file script belongs to the page being left, so it is
// dropped here; otherwise a restart would load that file over the new page's content.
void WebViewBridge::Navigate(const std::string& url) {
  navigating_ = true;
  lastUrl_ = url;
  lastFileScript_.clear();
  view_->Navigate(url);
}

void WebViewBridge::OnRendererGone() {
  if (!view_ || lastUrl_.empty()) return;
  // The same page again; the file it was given by script, the mode and the camera settings
  // follow once it is there.
  const std::wstring fileScript = lastFileScript_;
  // Navigate clears lastFileScript_, which is why it was copied first and is put back afterwards.
  Navigate(lastUrl_);
  lastFileScript_ = fileScript;
  // -1 means no mode was ever given, and the page then keeps its own.
  if (lastStereoMode_ >= 0) pendingStereoMode = lastStereoMode_;
  restoring_ = true;
}

void WebViewBridge::OnBrowserGone() {
  // The dead view stays until a new start replaces it: this runs inside one of its events.
  FailCaptures();
  ready = false;
  navigating_ = false;
  restoring_ = false;
  if (onBrowserGone) {
    // The owner may replace onBrowserGone from inside the call; the copy keeps the running
    // function alive.
    auto callback = onBrowserGone;
    callback();
  }
}

// Bounds, visibility and the remembered mode, focus and swap survive. The external parent does
// not, so the next view stays in the parent frame until SetExternalParent is called again.
void WebViewBridge::Release() {
  FailCaptures();
  ready = false;
  navigating_ = false;
  restoring_ = false;
  view_.reset();
  environment_.reset();
  externalParent_ = nullptr;
  devicePixelsApplied_ = false;
  shownFileUrl_.clear();
}

void WebViewBridge::OnFilesDropped(const std::vector<std::filesystem::path>& files) {
  if (!files.empty() && onFilesDropped) onFilesDropped(files);
}

// Runs in a fixed order: the file, then the stereo mode, then the question for waiting captures,
// then the settings restored after a renderer restart.
void WebViewBridge::OnNavigationCompleted() {
  navigating_ = false;
  // A file requested before the view was ready goes to the loaded page by script. It takes
  // precedence over the file of a restart.
  if (!pendingFile.empty() && environment_) {
    const std::wstring file = std::move(pendingFile);
    pendingFile.clear();
    const std::string url = environment_->files->Serve(PathFromWide(file));
    shownFileUrl_ = url;
    lastFileScript_ = web::FileScript(WideFromUtf8(url));
    ExecJS(lastFileScript_);
  } else if (restoring_ && !lastFileScript_.empty()) {
    ExecJS(lastFileScript_);
  }
  if (pendingStereoMode >= 0) {
    const int mode = pendingStereoMode;
    // Cleared before the call, since SetStereoMode may set it again when the view is not ready.
    pendingStereoMode = -1;
    SetStereoMode(mode);
  }
  // Captures requested during the navigation have not been asked about yet, and a question put to
  // the previous page may have gone unanswered.
  if (!captures_.empty()) ExecJS(web::SceneShownScript());
  if (restoring_) {
    restoring_ = false;
    if (!lastFocusDepthScript_.empty()) ExecJS(lastFocusDepthScript_);
    if (!lastSwapScript_.empty()) ExecJS(lastSwapScript_);
    if (onRestarted) {
      auto callback = onRestarted;
      callback();
    }
  }
}

void WebViewBridge::OnMessage(const std::wstring& json) {
  if (json.empty()) return;
  if (web::MessageHasType(json, L"calibration")) {
    if (!onCalibration) return;
    const auto width = web::NumberField(json, L"screenW");
    if (!width) return;
    const auto height = web::NumberField(json, L"screenH");
    if (!height) return;
    onCalibration(*width, *height);
  } else if (web::MessageHasType(json, L"pickCalibrationFile")) {
    if (onPickCalibrationFile) onPickCalibrationFile();
  } else if (web::MessageHasType(json, L"quiltCapture")) {
    if (!onQuiltCapture) return;
    // The callback may replace itself: call a copy.
    auto callback = onQuiltCapture;
    // A message without a dataUrl still reaches the owner, as an empty string.
    callback(web::DataUrlField(json).value_or(std::wstring()));
  } else if (auto bridge = web::ReadBridgeRequest(json)) {
    // A default BridgeReply has answered false, so the page gets a reply instead of waiting for
    // one.
    if (bridge->path.empty() || !onBridgeRequest) {
      SendBridgeReply(bridge->id, web::BridgeReply{});
      return;
    }
    auto callback = onBridgeRequest;
    callback(std::move(*bridge));
  } else if (web::MessageHasType(json, L"sceneShown")) {
    CaptureNow();
  } else if (web::MessageHasType(json, L"stereoMode")) {
    const auto mode = web::NumberField(json, L"mode");
    // Only whole numbers from 0 to 6 pass: 2 is accepted, 2.5 and 7 are ignored. The range is
    // tested before the cast, so a huge number is never converted to int.
    if (!mode || *mode < 0 || *mode > 6 || *mode != static_cast<int>(*mode)) return;
    if (onStereoModeChanged) onStereoModeChanged(static_cast<int>(*mode));
  } else if (const auto failed = web::ReadLoadFailure(json)) {
    if (!onLoadFailed) return;
    // A report without a URL is taken to concern the current file; one with a URL must match it
    // exactly. Serve numbers each URL, so even the same file opened twice can be told apart.
    if (failed->url && *failed->url != WideFromUtf8(shownFileUrl_)) return;
    auto callback = onLoadFailed;
    callback(failed->failure);
  }
}

void WebViewBridge::NavigateViewer(const std::wstring& path, bool sharpMode, int stereoMode) {
  if (ready && view_) {
    // Navigate puts the view into navigation, so the mode waits for OnNavigationCompleted.
    pendingStereoMode = stereoMode;
    lastStereoMode_ = stereoMode;
    Navigate(environment_->files->ViewerUrl(PathFromWide(path), sharpMode));
    // Read after ViewerUrl, which serves the file and thereby sets LastServedUrl. With an empty
    // path nothing is served and the old URL would be wrong here.
    shownFileUrl_ = path.empty() ? std::string() : environment_->files->LastServedUrl();
  } else {
    pendingFile = path;
    pendingStereoMode = stereoMode;
    lastStereoMode_ = stereoMode;
  }
}

void WebViewBridge::NavigateLkg(const std::wstring& path, bool sharpMode, int tilesX, int tilesY,
                                bool invertedView) {
  if (ready && view_) {
    Navigate(environment_->files->LkgUrl(PathFromWide(path), sharpMode, tilesX, tilesY,
                                         invertedView));
    shownFileUrl_ = path.empty() ? std::string() : environment_->files->LastServedUrl();
  } else {
    pendingFile = path;
  }
}

// Needs only a view, whereas Script also requires ready. The navigation and capture steps use this
// one directly.
void WebViewBridge::ExecJS(const std::wstring& script) {
  if (view_) view_->RunScript(script);
}

void WebViewBridge::Script(const std::wstring& script) {
  if (ready) ExecJS(script);
}

void WebViewBridge::SetStereoMode(int mode) {
  // The page being loaded may never run the script (the old page is going, the new one not yet
  // there), and a view still being made runs none: the mode is applied once the navigation
  // completes.
  if (navigating_ || !ready) pendingStereoMode = mode;
  // Remembered in every case for a renderer restart. With mode 3 set during a navigation, the
  // script runs now and again on completion.
  lastStereoMode_ = mode;
  Script(web::StereoModeScript(mode));
}
void WebViewBridge::SetFocusDepth(double focus, double depth) {
  // The script text is kept even when it cannot run yet; OnNavigationCompleted replays it only
  // after a renderer restart.
  lastFocusDepthScript_ = web::FocusDepthScript(focus, depth);
  Script(lastFocusDepthScript_);
}
void WebViewBridge::SetSwap(bool swapped) {
  lastSwapScript_ = web::SwapScript(swapped);
  Script(lastSwapScript_);
}
// Drags and zooms are not remembered, so a restarted page does not get them again.
void WebViewBridge::SendRotateDrag(double x, double y, bool begin) {
  Script(web::RotateDragScript(x, y, begin));
}
void WebViewBridge::SendPanDrag(double x, double y, bool begin) {
  Script(web::PanDragScript(x, y, begin));
}
void WebViewBridge::SendWheelZoom(double deltaY) { Script(web::WheelZoomScript(deltaY)); }
void WebViewBridge::SendPanEnd() { Script(web::PanEndScript()); }
void WebViewBridge::ToggleInvView() { Script(web::ToggleInvViewScript()); }
void WebViewBridge::ResetView() { Script(web::ResetViewScript()); }
void WebViewBridge::ClearSavedCalibration() { Script(web::ClearCalibrationScript()); }
void WebViewBridge::SendCalibrationFile(const std::wstring& text) {
  Script(web::CalibrationFileScript(text));
}
void WebViewBridge::RequestQuiltImage() { Script(web::QuiltImageScript()); }
void WebViewBridge::SendBridgeReply(const std::wstring& id, const web::BridgeReply& reply) {
  Script(web::BridgeReplyScript(id, reply));
}

void WebViewBridge::CaptureImage(const std::filesystem::path& path,
                                 std::function<void(std::error_code)> done) {
  // An empty done becomes a function that does nothing, so later steps can call it without a test.
  if (!done) done = [](std::error_code) {};
  if (!view_) {
    done(std::make_error_code(std::errc::io_error));
    return;
  }
  captures_.push_back({path, std::move(done)});
  // During a navigation the question goes to the new page once it is there. An answer takes
  // every capture waiting; a later one finds none.
  if (!navigating_) ExecJS(web::SceneShownScript());
}

void WebViewBridge::CaptureNow() {
  if (!view_) return;
  // The list is emptied before the loop, so a capture requested from a done callback waits for the
  // next answer and does not disturb the iteration.
  for (PendingCapture& capture : std::exchange(captures_, {})) {
    // The completion owns its path and done and does not use the bridge, so it can finish
    // independently of the bridge's lifetime.
    view_->CapturePng([path = std::move(capture.path),
                       done = std::move(capture.done)](std::vector<unsigned char> png) {
      // An empty PNG stands for a failed capture; otherwise done receives the result of the write.
      done(png.empty() ? std::make_error_code(std::errc::io_error)
                       : WriteFileReplacing(path, png));
    });
  }
}

// Reports an I/O error to every waiting capture. As in CaptureNow, the list is taken first, so
// done may safely add to it.
void WebViewBridge::FailCaptures() {
  for (PendingCapture& capture : std::exchange(captures_, {})) {
    capture.done(std::make_error_code(std::errc::io_error));
  }
}

}  // namespace quorvel
