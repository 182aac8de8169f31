// ViewerController: starting the main view, showing a file in the main or the Looking Glass
// view, stereo mode, focus and depth, swap, saving the view, and the display target (main window
// or external monitor).
#include "ui/viewer_controller.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/strings.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/side_panel.h"

namespace quorvel {

using namespace ui_ids;

ViewerController::ViewerController(Links links) : links_(std::move(links)) {}

void ViewerController::StatusText(const std::wstring& text) {
  links_.frame.SetText(kStatusLabel, text);
}

toolkit::Rect ViewerController::ViewerRect() const {
  const toolkit::Size client = links_.frame.ClientSize();
  const int left = links_.panelHidden() ? 0 : SidePanel::kWidth;
  // A client area narrower than the panel gives width 0 instead of a negative one: 250 pixels with
  // the panel shown is max(0, 250 - 290).
  return {left, 0, std::max(0, client.width - left), client.height};
}

// The stereo setting alone decides, whether or not that view is ready. Code that changes the
// setting therefore also changes which view later calls reach.
WebViewBridge& ViewerController::ActiveView() {
  return links_.settings.stereoMode == kStereoModeLookingGlass ? lkgView : mainView;
}

// Each kind of view keeps its own swap state, so swapping in the Looking Glass leaves the setting
// for the main view as it was.
bool ViewerController::Swapped() const {
  return links_.settings.stereoMode == kStereoModeLookingGlass ? lkgInvView
                                                               : links_.settings.isSwapped;
}

// Without a browser host nothing is created and no callback is set. The callbacks are in place
// before the view is initialized, so a report made during its start already has a receiver.
void ViewerController::Start() {
  browser::Host* host = links_.ui.Browser();
  if (!host) return;
  remotePad = host->CreateRemotePad(links_.frame, remotePadInput);
  if (remotePad) remotePad->SetHint(GetString(IDS_REMOTE_HINT));
  // The callbacks hold a bare pointer to this object but use it only inside the posted work, which
  // the poster drops once the window is gone.
  mainView.onLoadFailed = [poster = links_.post, this](web::LoadFailure failure) {
    poster([this, failure] { OnViewerLoadFailed(failure); });
  };
  mainView.onStereoModeChanged = [poster = links_.post, this](int mode) {
    poster([this, mode] { OnPageStereoMode(mode); });
  };
  WatchViewerProcesses(mainView);
  InitializeMainView();
  // Nothing to show before a file is opened: the viewer area shows the preview meanwhile.
  mainView.SetVisible(viewerActive);
}

// Used for the first start and for a restart after the browser ended. It only begins the start:
// the outcome arrives later as posted work in OnMainViewReady.
void ViewerController::InitializeMainView() {
  mainView.Initialize(links_.ui.Browser(), links_.frame, ViewerRect(), links_.webAssetDir,
                      [poster = links_.post, this](bool ok) {
                        poster([this, ok] { OnMainViewReady(ok); });
                      });
}

void ViewerController::WatchViewerProcesses(WebViewBridge& view) {
  view.onRestarted = [poster = links_.post, this] {
    poster([this] { StatusText(GetString(IDS_VIEWER_RESTARTED)); });
  };
  view.onBrowserGone = [poster = links_.post, this] { poster([this] { OnBrowserGone(); }); };
  view.onFilesDropped = [poster = links_.post,
                         this](const std::vector<std::filesystem::path>& files) {
    // The list is only lent for the call, so the posted work keeps its own copy.
    poster([this, files] { links_.filesDropped(files); });
  };
}

// The browser behind both views ended: they and their environment are let go, and the next
// file shown starts a new environment and views.
void ViewerController::OnBrowserGone() {
  if (browserGone) return;  // both views report the one browser
  browserGone = true;
  // From here HoldStartFile keeps splat files back again, until a new view reports that it is
  // ready.
  mainViewReady = false;
  mainView.Release();
  lkgView.Release();
  lkgViewCreated = false;
  lkgNavigatePending = false;
  StatusText(GetString(IDS_VIEWER_BROWSER_GONE));
  links_.refreshMenuStates();
}

// Called by ShowViewer when a file is to be shown after the browser ended. Clearing browserGone
// first keeps a second ShowViewer from starting another browser, and lets OnBrowserGone act again
// if the new one ends too. browserRestarting stays set until OnMainViewReady.
void ViewerController::StartBrowserAgain() {
  browserGone = false;
  browserRestarting = true;
  InitializeMainView();
  mainView.SetVisible(false);
}

void ViewerController::OnMainViewReady(bool ok) {
  mainViewReady = ok;
  mainViewFailed = !ok;
  // The exchange ends the restart on success and on failure alike. It must come before ShowViewer
  // below, which would otherwise see a restart still running and only set the pending flag again.
  if (std::exchange(browserRestarting, false) && ok && lkgNavigatePending) {
    // The Looking Glass view waited for the new environment.
    lkgNavigatePending = false;
    // While the view was starting, the file may have been closed or the stereo mode changed; then
    // the waiting navigation is dropped.
    if (viewerActive && links_.settings.stereoMode == kStereoModeLookingGlass) {
      ShowViewer(true, currentSplatPath);
    }
  }
  if (!ok) {
    if (mainView.LoaderMissing()) {
      links_.frame.ShowMessage(GetString(IDS_LOADER_FAILED), L"Quorvel",
                               toolkit::MessageIcon::Error, toolkit::MessageButtons::Ok);
    }
    StatusText(StartFailureText());
  }
  links_.refreshMenuStates();
  if (!startFile_.empty()) {
    // Taken out of the member before it is opened, so that a later report, such as the one after a
    // browser restart, does not open the file a second time. This happens after a failed start
    // too.
    const std::wstring file = std::move(startFile_);
    startFile_.clear();
    links_.openFile(file);
  }
}

// The most specific cause wins: a missing runtime first, then the failure's code put into the
// text, and a general message when there is no code.
std::wstring ViewerController::StartFailureText() const {
  const browser::Host* host = links_.ui.Browser();
  const browser::StartFailure failure = host ? host->LastStartFailure() : browser::StartFailure{};
  if (failure.runtimeMissing) return GetString(IDS_WEBVIEW2_RUNTIME_MISSING);
  if (failure.code.empty()) return GetString(IDS_WEBVIEW2_FAILED);
  return FillText(GetString(IDS_VIEWER_START_FAILED_FMT), {failure.code});
}

// True means the file is kept and OnMainViewReady will open it; false leaves the opening to the
// caller. Only one file is held, so a later one replaces it.
bool ViewerController::HoldStartFile(const std::wstring& path) {
  // Before the view is ready its start page would receive the file by script while the page
  // may still be starting; opened afterwards, the file travels in the viewer page's address.
  if (!IsSplatFile(path) || mainViewReady || !links_.ui.Browser()) return false;
  startFile_ = path;
  links_.frame.SetText(kDropHint, FileNameOf(path));
  return true;
}

void ViewerController::ShowFile(const std::wstring& path) {
  // Remembered before currentSplatPath is overwritten, so OnViewerLoadFailed can go back to it.
  // When no splat file was showing there is nothing to go back to, and the path is left empty.
  previousSplatPath = viewerActive ? currentSplatPath : std::wstring();
  currentSplatPath = path;
  ShowCurrentFile();
}

void ViewerController::ShowGeneratedFile(const std::wstring& path) {
  previousSplatPath = viewerActive ? currentSplatPath : std::wstring();
  currentSplatPath = path;
  // Set before the file is shown, because ShowViewer hands the mode to the page together with the
  // path.
  links_.settings.isSharpMode = true;
  links_.frame.SetChecked(kSharpRadio, true);
  links_.frame.SetChecked(kGeneralRadio, false);
  ShowCurrentFile();
}

void ViewerController::ShowCurrentFile() {
  // Must be set before ShowViewer, which calls UpdateDisplayTarget: with the flag still false that
  // would hide both views and refuse the external monitor.
  viewerActive = true;
  ResetFocusDepth();
  ShowViewer(links_.settings.stereoMode == kStereoModeLookingGlass, currentSplatPath);
  links_.refreshViewerControls();
  UpdateDisplayTarget();
  links_.refreshMenuStates();
}

void ViewerController::Clear() {
  currentSplatPath.clear();
  // Cleared before UpdateDisplayTarget, which then hides both views and ends the external display
  // while leaving the user's choice of monitor in the settings.
  viewerActive = false;
  links_.refreshViewerControls();
  UpdateDisplayTarget();
  links_.refreshMenuStates();
}

// Loads the path into one view and hides the other. The flag has to agree with
// settings.stereoMode, since UpdateDisplayTarget places whichever view ActiveView picks from that
// setting. If the Looking Glass view cannot take the file yet, only lkgNavigatePending is set; the
// path is not stored with it, and OnMainViewReady uses currentSplatPath when it resumes.
void ViewerController::ShowViewer(bool useLookingGlass, const std::wstring& path) {
  lkgQuiltReload = false;  // any other load of the page may ask the calibration question
  if (browserGone) StartBrowserAgain();
  if (useLookingGlass && browserRestarting) {
    // The Looking Glass view needs the main view's new environment: it waits for it.
    mainView.SetVisible(false);
    lkgNavigatePending = true;
    links_.frame.Invalidate();
    return;
  }
  const AppSettings& settings = links_.settings;
  if (useLookingGlass) {
    EnsureLkgWebView();
    mainView.SetVisible(false);
    if (lkgView.ready) {
      lkgView.SetVisible(true);
      UpdateDisplayTarget();
      lkgView.NavigateLkg(path, settings.isSharpMode, settings.lkgTilesX, settings.lkgTilesY,
                          lkgInvView);
    } else {
      lkgNavigatePending = true;
    }
  } else {
    // A Looking Glass navigation still waiting for its view is no longer wanted.
    lkgNavigatePending = false;
    lkgView.SetVisible(false);
    mainView.SetVisible(true);
    UpdateDisplayTarget();
    mainView.NavigateViewer(path, settings.isSharpMode, settings.stereoMode);
  }
  links_.frame.Invalidate();
}

void ViewerController::OnViewerLoadFailed(web::LoadFailure failure) {
  if (!viewerActive || currentSplatPath.empty()) return;
  int id = IDS_VIEWER_UNREADABLE_FMT;
  if (failure == web::LoadFailure::UnknownFormat) id = IDS_VIEWER_UNKNOWN_FORMAT_FMT;
  if (failure == web::LoadFailure::NoSplats) id = IDS_VIEWER_NO_SPLATS_FMT;
  // The file name replaces "%s" as it is: a "%" in it is no format.
  StatusText(FillText(GetString(id), {FileNameOf(currentSplatPath)}));
  // The page shows nothing now; the scene shown before comes back.
  const std::wstring previous = std::move(previousSplatPath);
  // The earlier file is used up here, so going back happens once. If a.ply was showing and b.ply
  // fails, a.ply is loaded again; should a.ply now fail as well, the path is empty and the method
  // stops instead of switching between the two for ever.
  previousSplatPath.clear();
  if (previous.empty() || previous == currentSplatPath) return;
  currentSplatPath = previous;
  links_.frame.SetText(kDropHint, FileNameOf(currentSplatPath));
  // ShowViewer is called directly rather than ShowFile, which would record the failed file as the
  // one to go back to.
  ShowViewer(links_.settings.stereoMode == kStereoModeLookingGlass, currentSplatPath);
}

void ViewerController::UpdateSliderLabels() {
  links_.frame.SetText(kFocusLabel, FillText(GetString(IDS_FOCUS_FMT),
                                             {static_cast<int>(links_.settings.focus)}));
  links_.frame.SetText(kDepthLabel, FillText(GetString(IDS_DEPTH_FMT),
                                             {static_cast<int>(links_.settings.depth)}));
}

// Takes the sliders' positions as the values themselves, without scaling. Both values go to the
// view together, whichever slider moved; other control ids are ignored.
void ViewerController::OnSliderMoved(int id, int position) {
  AppSettings& settings = links_.settings;
  if (id == kFocusSlider) {
    settings.focus = position;
  } else if (id == kDepthSlider) {
    settings.depth = position;
  } else {
    return;
  }
  UpdateSliderLabels();
  ActiveView().SetFocusDepth(settings.focus, settings.depth);
}

// Settings, sliders, labels and the active view each hold these values, so all four are set
// together. The labels are written after the settings because they read them.
void ViewerController::ResetFocusDepth() {
  links_.settings.focus = 0.0;
  links_.settings.depth = 30.0;
  links_.frame.SetPosition(kFocusSlider, 0);
  links_.frame.SetPosition(kDepthSlider, 30);
  UpdateSliderLabels();
  ActiveView().SetFocusDepth(0, 30);
}

void ViewerController::ResetView() {
  if (!viewerActive) return;
  ResetFocusDepth();
  ActiveView().ResetView();
}

void ViewerController::SetExternalMonitor(bool external) {
  links_.settings.useExternalMonitor = external;
  UpdateDisplayTarget();
  // Saved after UpdateDisplayTarget, which may have turned the choice off again, for instance when
  // there is only one monitor.
  links_.saveSettings();
}

// Brings the external display, the remote pad, the radio buttons and the views in line with the
// settings and viewerActive. It may switch useExternalMonitor off when that cannot be met, and
// saves only in that case. It is called after any change to the mode, the file or the monitor
// choice.
void ViewerController::UpdateDisplayTarget() {
  AppSettings& settings = links_.settings;
  toolkit::MainFrame& frame = links_.frame;
  const toolkit::Rect viewer = ViewerRect();
  bool changed = false;
  browser::Host* host = links_.ui.Browser();
  // The monitors the viewer can be placed on are the browser host's.
  const int monitors = host ? static_cast<int>(host->Monitors().size()) : frame.MonitorCount();
  if (monitors < 2 && settings.useExternalMonitor) {
    settings.useExternalMonitor = false;
    changed = true;
  }
  const bool lookingGlass = settings.stereoMode == kStereoModeLookingGlass;
  const toolkit::Size preferred =
      lookingGlass ? toolkit::Size{lkgScreenWidth, lkgScreenHeight} : toolkit::Size{0, 0};
  const bool external =
      UpdateExternalDisplay(externalDisplay, host, frame, ActiveView(), viewer,
                            viewerActive && settings.useExternalMonitor, preferred);
  // With a file showing, a false result means the external display could not be used, so the
  // choice is withdrawn. Without a file, false is expected: with two monitors and the choice on,
  // the setting stays on for the next file.
  if (settings.useExternalMonitor && viewerActive && !external) {
    settings.useExternalMonitor = false;
    changed = true;
  }
  if (remotePad) {
    // While the view is on the other monitor, the pad takes the area it left in the main window.
    if (external) remotePad->SetBounds(viewer);
    remotePad->SetVisible(external);
  }
  frame.SetVisible(kDisplayExternalRadio, viewerActive && monitors >= 2 && !links_.panelHidden());
  frame.SetChecked(kDisplayExternalRadio, settings.useExternalMonitor);
  frame.SetChecked(kDisplayMainRadio, !settings.useExternalMonitor);
  if (!viewerActive) {
    // An image preview (or nothing) is shown: no view covers the viewer area.
    mainView.SetVisible(false);
    lkgView.SetVisible(false);
  }
  if (changed) links_.saveSettings();
}

void ViewerController::SetStereoMode(int mode) {
  if (mode < 0 || mode >= kStereoModeCount) return;
  AppSettings& settings = links_.settings;
  // Read before the setting is overwritten, to tell a change of view from a change within one.
  const bool wasLookingGlass = settings.stereoMode == kStereoModeLookingGlass;
  settings.stereoMode = mode;
  links_.frame.SetSelection(kStereoCombo, mode);
  // Going to or from the Looking Glass changes the view, so the file has to be loaded again there.
  // Between the other modes the main view keeps its scene and is only told the new mode.
  if (wasLookingGlass != (mode == kStereoModeLookingGlass)) {
    settings.focus = 0.0;
    settings.depth = 30.0;
    links_.frame.SetPosition(kFocusSlider, 0);
    links_.frame.SetPosition(kDepthSlider, 30);
    UpdateSliderLabels();
    if (viewerActive) ShowViewer(mode == kStereoModeLookingGlass, currentSplatPath);
  } else if (mode != kStereoModeLookingGlass && viewerActive) {
    mainView.SetStereoMode(mode);
  }
  links_.refreshViewerControls();
  UpdateDisplayTarget();
  links_.refreshMenuStates();
  links_.saveSettings();
}

// The mode reaches a page only when a file is loaded, so a file already showing is loaded again.
// Without one the setting simply waits for the next ShowViewer.
void ViewerController::SetSharpMode(bool sharp) {
  links_.settings.isSharpMode = sharp;
  if (!viewerActive) return;
  ResetFocusDepth();
  ShowViewer(links_.settings.stereoMode == kStereoModeLookingGlass, currentSplatPath);
  links_.refreshViewerControls();
  UpdateDisplayTarget();
  links_.refreshMenuStates();
}

void ViewerController::OnPageStereoMode(int mode) {
  AppSettings& settings = links_.settings;
  // A report of a page that is no longer shown changes nothing.
  if (!viewerActive || settings.stereoMode == kStereoModeLookingGlass) return;
  // The upper bound is the Looking Glass mode itself, so a page can never switch to that view. A
  // report of the mode already set ends here, without another save.
  if (mode < 0 || mode >= kStereoModeLookingGlass || mode == settings.stereoMode) return;
  // The page has already changed its own mode, so unlike SetStereoMode nothing is sent back to it.
  settings.stereoMode = mode;
  links_.frame.SetSelection(kStereoCombo, mode);
  links_.refreshViewerControls();
  links_.refreshMenuStates();
  links_.saveSettings();
}

void ViewerController::ToggleSwap() {
  if (links_.settings.stereoMode == kStereoModeLookingGlass) {
    lkgInvView = !lkgInvView;
    // The flag flips even when the view is not ready; ShowViewer passes it along with the next
    // navigation.
    if (lkgView.ready) lkgView.ToggleInvView();
  } else {
    links_.settings.isSwapped = !links_.settings.isSwapped;
    mainView.SetSwap(links_.settings.isSwapped);
  }
  links_.refreshViewerControls();
}

// Asks where to save an image and returns nothing when the dialog gives no file. The output folder
// is proposed if one is set, otherwise the folder of the current splat file.
std::optional<std::filesystem::path> ViewerController::ChooseImageFile(
    const std::wstring& title, std::vector<toolkit::FileFilter> filters,
    const std::wstring& fallbackName, const std::wstring& extension) {
  toolkit::FileDialogOptions options;
  options.title = title;
  options.filters = std::move(filters);
  options.initialFolder = links_.settings.outputDir.empty()
                              ? PathFromWide(currentSplatPath).parent_path()
                              : PathFromWide(links_.settings.outputDir);
  const std::wstring stem = WideFromPath(PathFromWide(FileNameOf(currentSplatPath)).stem());
  // The extension is given without its dot: "scene.ply" with "png" proposes "scene.png". The
  // fallback is a whole file name and is used as it stands when there is no current file.
  options.initialName = stem.empty() ? fallbackName : stem + L"." + extension;
  options.defaultExtension = extension;
  options.overwritePrompt = true;
  // Raised only while the dialog is open. A count instead of a flag lets one dialog open within
  // another without the inner one ending the outer one's mark.
  links_.modalDepth++;
  auto chosen = links_.frame.ChooseSaveFile(options);
  links_.modalDepth--;
  return chosen;
}

void ViewerController::SaveViewerImage() {
  if (!viewerActive) return;
  const auto chosen = ChooseImageFile(GetString(IDS_SAVE_IMAGE),
                                      {{L"PNG Image", L"*.png"}, {L"JPEG Image", L"*.jpg"}},
                                      L"rendering.png", L"png");
  if (!chosen) return;
  // Always PNG data, whatever the name says.
  ActiveView().CaptureImage(*chosen, [poster = links_.post, this,
                                      path = WideFromPath(*chosen)](std::error_code error) {
    // Only a failure is reported. The path was copied into the callback because the local choice
    // may be gone by the time the capture ends.
    if (error) poster([this, path] { ReportImageSaveFailure(path); });
  });
}

void ViewerController::ReportImageSaveFailure(const std::wstring& path) {
  StatusText(FillText(GetString(IDS_IMAGE_SAVE_FAILED_FMT), {path}));
}

}  // namespace quorvel
