// The viewer area and its controls: starting the main view, showing a file in the main or the
// Looking Glass view, stereo mode, focus and depth, swap, saving the view, and the display
// target (main window or external monitor).
#include <algorithm>
#include <utility>

#include "app/strings.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"

namespace quorvel {

using namespace ui_ids;

toolkit::Rect MainWindow::ViewerRect() const {
  const toolkit::Size client = frame ? frame->ClientSize() : toolkit::Size{};
  const int left = panel_ && panel_->Hidden() ? 0 : SidePanel::kWidth;
  return {left, 0, std::max(0, client.width - left), client.height};
}

WebViewBridge& MainWindow::ActiveView() { return settings.stereoMode == kStereoModeLookingGlass ? lkgView : mainView; }

void MainWindow::StartMainView() {
  if (!frame) return;
  // A backend without a browser (tests of other parts) shows no viewer and reports nothing.
  browser::Host* host = ui.Browser();
  if (!host) return;
  remotePad = host->CreateRemotePad(*frame, remotePadInput);
  if (remotePad) remotePad->SetHint(GetString(IDS_REMOTE_HINT));
  mainView.onLoadFailed = [poster = MakePoster(), this](web::LoadFailure failure) {
    poster([this, failure] { OnViewerLoadFailed(failure); });
  };
  mainView.onStereoModeChanged = [poster = MakePoster(), this](int mode) {
    poster([this, mode] { OnPageStereoMode(mode); });
  };
  WatchViewerProcesses(mainView);
  mainView.Initialize(host, *frame, ViewerRect(), webAssetDir,
                      [poster = MakePoster(), this](bool ok) {
                        poster([this, ok] { OnMainViewReady(ok); });
                      });
  // Nothing to show before a file is opened: the viewer area shows the preview meanwhile.
  mainView.SetVisible(viewerActive);
}

void MainWindow::WatchViewerProcesses(WebViewBridge& view) {
  view.onRestarted = [poster = MakePoster(), this] {
    poster([this] {
      if (frame) frame->SetText(kStatusLabel, GetString(IDS_VIEWER_RESTARTED));
    });
  };
  view.onBrowserGone = [poster = MakePoster(), this] { poster([this] { OnBrowserGone(); }); };
  view.onFilesDropped = [poster = MakePoster(), this](const std::vector<std::filesystem::path>& files) {
    poster([this, files] { OnDropFiles(files); });
  };
}

// The browser behind both views ended: they and their environment are let go, and the next
// file shown starts a new environment and views.
void MainWindow::OnBrowserGone() {
  if (browserGone) return;  // both views report the one browser
  browserGone = true;
  mainViewReady = false;
  mainView.Release();
  lkgView.Release();
  lkgViewCreated = false;
  lkgNavigatePending = false;
  if (frame) frame->SetText(kStatusLabel, GetString(IDS_VIEWER_BROWSER_GONE));
  RefreshMenuStates();
}

void MainWindow::StartBrowserAgain() {
  browserGone = false;
  browserRestarting = true;
  mainView.Initialize(ui.Browser(), *frame, ViewerRect(), webAssetDir,
                      [poster = MakePoster(), this](bool ok) {
                        poster([this, ok] { OnMainViewReady(ok); });
                      });
  mainView.SetVisible(false);
}

void MainWindow::OnMainViewReady(bool ok) {
  mainViewReady = ok;
  mainViewFailed = !ok;
  if (std::exchange(browserRestarting, false) && ok && lkgNavigatePending) {
    // The Looking Glass view waited for the new environment.
    lkgNavigatePending = false;
    if (viewerActive && settings.stereoMode == kStereoModeLookingGlass) {
      ShowViewer(true, currentSplatPath);
    }
  }
  if (!ok && frame) {
    if (mainView.LoaderMissing()) {
      frame->ShowMessage(GetString(IDS_LOADER_FAILED), L"Quorvel", toolkit::MessageIcon::Error,
                         toolkit::MessageButtons::Ok);
    }
    frame->SetText(kStatusLabel, StartFailureText());
  }
  RefreshMenuStates();
  if (!startFile_.empty()) {
    const std::wstring file = std::move(startFile_);
    startFile_.clear();
    OpenFile(file);
  }
}

void MainWindow::ReportMissingStartFile(const std::wstring& path) {
  std::wstring text = GetString(IDS_START_FILE_MISSING_FMT);
  if (const std::size_t at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, path);
  if (frame) frame->SetText(kStatusLabel, text);
}

std::wstring MainWindow::StartFailureText() {
  const browser::Host* host = ui.Browser();
  const browser::StartFailure failure = host ? host->LastStartFailure() : browser::StartFailure{};
  if (failure.runtimeMissing) return GetString(IDS_WEBVIEW2_RUNTIME_MISSING);
  if (failure.code.empty()) return GetString(IDS_WEBVIEW2_FAILED);
  std::wstring text = GetString(IDS_VIEWER_START_FAILED_FMT);
  if (const std::size_t at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, failure.code);
  return text;
}

void MainWindow::OpenStartFile(const std::wstring& path) {
  // Before the view is ready its start page would receive the file by script while the page
  // may still be starting; opened afterwards, the file travels in the viewer page's address.
  if (IsSplatFile(path) && !mainViewReady && ui.Browser()) {
    startFile_ = path;
    if (frame) frame->SetText(kDropHint, FileNameOf(path));
    return;
  }
  OpenFile(path);
}

void MainWindow::ShowViewer(bool useLookingGlass, const std::wstring& path) {
  if (!frame) return;
  lkgQuiltReload = false;  // any other load of the page may ask the calibration question
  if (browserGone) StartBrowserAgain();
  if (useLookingGlass && browserRestarting) {
    // The Looking Glass view needs the main view's new environment: it waits for it.
    mainView.SetVisible(false);
    lkgNavigatePending = true;
    frame->Invalidate();
    return;
  }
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
  frame->Invalidate();
}

void MainWindow::OnViewerLoadFailed(web::LoadFailure failure) {
  if (!frame || !viewerActive || currentSplatPath.empty()) return;
  int id = IDS_VIEWER_UNREADABLE_FMT;
  if (failure == web::LoadFailure::UnknownFormat) id = IDS_VIEWER_UNKNOWN_FORMAT_FMT;
  if (failure == web::LoadFailure::NoSplats) id = IDS_VIEWER_NO_SPLATS_FMT;
  // The file name replaces "%s" as it is: a "%" in it is no format.
  std::wstring text = GetString(id);
  if (const std::size_t at = text.find(L"%s"); at != std::wstring::npos) {
    text.replace(at, 2, FileNameOf(currentSplatPath));
  }
  frame->SetText(kStatusLabel, text);
  // The page shows nothing now; the scene shown before comes back.
  const std::wstring previous = std::move(previousSplatPath);
  previousSplatPath.clear();
  if (previous.empty() || previous == currentSplatPath) return;
  currentSplatPath = previous;
  frame->SetText(kDropHint, FileNameOf(currentSplatPath));
  ShowViewer(settings.stereoMode == kStereoModeLookingGlass, currentSplatPath);
}

void MainWindow::UpdateSliderLabels() {
  frame->SetText(kFocusLabel, FormatInt(GetString(IDS_FOCUS_FMT), static_cast<int>(settings.focus)));
  frame->SetText(kDepthLabel, FormatInt(GetString(IDS_DEPTH_FMT), static_cast<int>(settings.depth)));
}

void MainWindow::ResetFocusDepth() {
  settings.focus = 0.0;
  settings.depth = 30.0;
  frame->SetPosition(kFocusSlider, 0);
  frame->SetPosition(kDepthSlider, 30);
  UpdateSliderLabels();
  ActiveView().SetFocusDepth(0, 30);
}

void MainWindow::ResetView() {
  if (!viewerActive) return;
  ResetFocusDepth();
  ActiveView().ResetView();
}

void MainWindow::UpdateDisplayTarget() {
  if (!frame) return;
  const toolkit::Rect viewer = ViewerRect();
  bool changed = false;
  browser::Host* host = ui.Browser();
  // The monitors the viewer can be placed on are the browser host's.
  const int monitors = host ? static_cast<int>(host->Monitors().size()) : frame->MonitorCount();
  if (monitors < 2 && settings.useExternalMonitor) {
    settings.useExternalMonitor = false;
    changed = true;
  }
  const bool lookingGlass = settings.stereoMode == kStereoModeLookingGlass;
  const toolkit::Size preferred =
      lookingGlass ? toolkit::Size{lkgScreenWidth, lkgScreenHeight} : toolkit::Size{0, 0};
  const bool external =
      UpdateExternalDisplay(externalDisplay, host, *frame, ActiveView(), viewer,
                            viewerActive && settings.useExternalMonitor, preferred);
  if (settings.useExternalMonitor && viewerActive && !external) {
    settings.useExternalMonitor = false;
    changed = true;
  }
  if (remotePad) {
    if (external) remotePad->SetBounds(viewer);
    remotePad->SetVisible(external);
  }
  frame->SetVisible(kDisplayExternalRadio, viewerActive && monitors >= 2 && !panel_->Hidden());
  frame->SetChecked(kDisplayExternalRadio, settings.useExternalMonitor);
  frame->SetChecked(kDisplayMainRadio, !settings.useExternalMonitor);
  if (!viewerActive) {
    // An image preview (or nothing) is shown: no view covers the viewer area.
    mainView.SetVisible(false);
    lkgView.SetVisible(false);
  }
  if (changed) SaveSettings();
}

void MainWindow::SetStereoMode(int mode) {
  if (mode < 0 || mode >= kStereoModeCount) return;
  const bool wasLookingGlass = settings.stereoMode == kStereoModeLookingGlass;
  settings.stereoMode = mode;
  frame->SetSelection(kStereoCombo, mode);
  if (wasLookingGlass != (mode == kStereoModeLookingGlass)) {
    settings.focus = 0.0;
    settings.depth = 30.0;
    frame->SetPosition(kFocusSlider, 0);
    frame->SetPosition(kDepthSlider, 30);
    UpdateSliderLabels();
    if (viewerActive) ShowViewer(mode == kStereoModeLookingGlass, currentSplatPath);
  } else if (mode != kStereoModeLookingGlass && viewerActive) {
    mainView.SetStereoMode(mode);
  }
  panel_->RefreshViewerControls();
  UpdateDisplayTarget();
  RefreshMenuStates();
  SaveSettings();
}

void MainWindow::OnPageStereoMode(int mode) {
  // A report of a page that is no longer shown changes nothing.
  if (!frame || !viewerActive || settings.stereoMode == kStereoModeLookingGlass) return;
  if (mode < 0 || mode >= kStereoModeLookingGlass || mode == settings.stereoMode) return;
  settings.stereoMode = mode;
  frame->SetSelection(kStereoCombo, mode);
  panel_->RefreshViewerControls();
  RefreshMenuStates();
  SaveSettings();
}

void MainWindow::ToggleSwap() {
  if (settings.stereoMode == kStereoModeLookingGlass) {
    lkgInvView = !lkgInvView;
    if (lkgView.ready) lkgView.ToggleInvView();
  } else {
    settings.isSwapped = !settings.isSwapped;
    mainView.SetSwap(settings.isSwapped);
  }
  panel_->RefreshViewerControls();
}

std::filesystem::path MainWindow::ImageFolderProposal() const {
  if (!settings.outputDir.empty()) return PathFromWide(settings.outputDir);
  return PathFromWide(currentSplatPath).parent_path();
}

std::wstring MainWindow::ImageNameProposal(const std::wstring& fallback,
                                           const std::wstring& extension) const {
  const std::wstring stem = WideFromPath(PathFromWide(FileNameOf(currentSplatPath)).stem());
  return stem.empty() ? fallback : stem + extension;
}

void MainWindow::SaveViewerImage() {
  if (!viewerActive || !frame) return;
  toolkit::FileDialogOptions options;
  options.title = GetString(IDS_SAVE_IMAGE);
  options.filters = {{L"PNG Image", L"*.png"}, {L"JPEG Image", L"*.jpg"}};
  options.initialFolder = ImageFolderProposal();
  options.initialName = ImageNameProposal(L"rendering.png", L".png");
  options.defaultExtension = L"png";
  options.overwritePrompt = true;
  modalDepth++;
  const auto chosen = frame->ChooseSaveFile(options);
  modalDepth--;
  if (!chosen) return;
  // Always PNG data, whatever the name says.
  ActiveView().CaptureImage(*chosen, [poster = MakePoster(), this,
                                      path = WideFromPath(*chosen)](std::error_code error) {
    if (error) poster([this, path] { ReportImageSaveFailure(path); });
  });
}

void MainWindow::ReportImageSaveFailure(const std::wstring& path) {
  std::wstring text = GetString(IDS_IMAGE_SAVE_FAILED_FMT);
  if (const std::size_t at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, path);
  if (frame) frame->SetText(kStatusLabel, text);
}

void MainWindow::ShowGeneratedFile(const std::wstring& path) {
  previousSplatPath = viewerActive ? currentSplatPath : std::wstring();
  currentSplatPath = path;
  settings.isSharpMode = true;
  frame->SetChecked(kSharpRadio, true);
  frame->SetChecked(kGeneralRadio, false);
  viewerActive = true;
  ResetFocusDepth();
  ShowViewer(settings.stereoMode == kStereoModeLookingGlass, currentSplatPath);
  panel_->RefreshViewerControls();
  UpdateDisplayTarget();
  RefreshMenuStates();
}

}  // namespace quorvel
