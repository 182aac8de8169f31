// MainWindow core: construction, creation, window events, shortcut keys, drops and timers.
#include "ui/main_window.h"

#include "app/strings.h"
#include "pipeline/model_cache.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/theme.h"

namespace quorvel {

using namespace ui_ids;

// Only stores its arguments; the frame and the four parts stay null until Create succeeds, which
// is why several handlers test their pointers first. alive_ is shared, so a copy held elsewhere
// can outlast the window and still read the false set by the destructor.
MainWindow::MainWindow(toolkit::Ui& uiBackend, std::wstring webAssets, std::wstring helpFolder)
    : ui(uiBackend),
      webAssetDir(std::move(webAssets)),
      helpPagesFolder(std::move(helpFolder)),
      alive_(std::make_shared<bool>(true)) {}

MainWindow::~MainWindow() {
  // A running download stops and keeps its partial file for the next start.
  if (model_) model_->CancelDownload();
  *alive_ = false;
  JoinFinishedPreviewLoads(true);  // a decode holds the backend, which outlives this window
  // The handler from Create captures this, so it goes while the window is still whole.
  ui.SetShortcutHandler(nullptr, {});
  // OnDestroy sets destroyed, so a frame that has already closed is not destroyed a second time.
  if (frame && !destroyed) frame->Destroy();
  frame.reset();
}

void MainWindow::SaveSettings() { settings.Save(); }

// Returns false with no part built when the frame cannot be made. Otherwise the order matters:
// frame, then the parts that hold a reference to it, then the settings, then the controls and
// states drawn from them.
bool MainWindow::Create() {
  ui.SetTheme(kDarkTheme);
  frame = ui.CreateMainFrame(L"Quorvel", {1200, 700}, *this);
  if (!frame) return false;
  ui.SetShortcutHandler([this](int virtualKey) { OnKey(virtualKey); }, kShortcutKeys);
  // The links capture this and look up panel_ and viewer_ when called, not now, because both are
  // still null here. No link may therefore be called before the last part below exists.
  generate_ = std::make_unique<GenerateFlow>(GenerateFlow::Links{
      ui, *frame, settings, MakePoster(),
      [this]() -> const std::wstring& { return inputImagePath; }, [this] { panel_->Layout(); },
      [this](const std::wstring& path) { viewer_->ShowGeneratedFile(path); }});
  model_ = std::make_unique<ModelFlow>(ModelFlow::Links{
      *frame, settings, MakePoster(), [this]() -> const std::wstring& { return inputImagePath; },
      [this] { return generate_->Running(); }, [this] { generate_->ShowReadyStatus(); },
      [this] { return panel_->Hidden(); }, [this] { panel_->RefreshModelState(); },
      [this] { panel_->Layout(); }});
  panel_ = std::make_unique<SidePanel>(SidePanel::Links{
      *frame, settings, [this] { return viewer_->IsActive(); },
      [this] { return viewer_->Swapped(); }, [this] { return model_->DownloadRunning(); },
      [this] { return !generate_->LastOutput().empty(); }, [this] { generate_->RefreshButton(); },
      [this] { viewer_->UpdateSliderLabels(); }});
  viewer_ = std::make_unique<ViewerController>(ViewerController::Links{
      ui, *frame, settings, MakePoster(), webAssetDir, modalDepth, [this] { SaveSettings(); },
      [this] { return panel_->Hidden(); }, [this] { panel_->RefreshViewerControls(); },
      [this] { RefreshMenuStates(); }, [this](const std::wstring& path) { OpenFile(path); },
      [this](const std::vector<std::filesystem::path>& files) { OnDropFiles(files); }});
  // Loads in place: the parts were linked to this same settings object, so they see the loaded
  // values without being told.
  settings.Load();
  SetModelCacheEnabled(settings.useModelCache);
  panel_->CreateControls();
  const toolkit::Size client = frame->ClientSize();
  frame->SetPanelBounds({0, 0, SidePanel::kWidth, client.height});
  panel_->Layout();
  BuildMenuBar();
  RefreshMenuStates();
  panel_->RefreshModelState();
  generate_->ShowReadyStatus();
  viewer_->Start();
  model_->PrepareModel();
  return true;
}

void MainWindow::OnResize(toolkit::Size client) { OnSize(client.width, client.height); }

void MainWindow::OnSize(int width, int height) {
  // A size event that arrives before Create has made the panel is dropped; Create does the first
  // layout itself.
  if (!panel_) return;
  panel_->Resize(height);
  (void)width;  // the viewer area takes the rest; the browser view follows it
  viewer_->UpdateDisplayTarget();
}

void MainWindow::ToggleSidePanel() {
  panel_->SetHidden(!panel_->Hidden());
  // Hiding the panel leaves the client size as it was, so the size handling is run by hand with
  // the current numbers.
  const toolkit::Size client = frame->ClientSize();
  OnSize(client.width, client.height);
  if (!panel_->Hidden()) {
    panel_->RefreshModelState();
    panel_->RefreshViewerControls();
  }
  RefreshMenuStates();
  frame->Invalidate();
}

void MainWindow::OnPaint(toolkit::Painter& painter) {
  if (viewer_ && !viewer_->IsActive() && !previewImagePath.empty()) PaintPreview(painter);
}

void MainWindow::OnTimer(int id) {
  if (id == kGenerateTimer) generate_->OnTimer();
}

void MainWindow::OnKey(int virtualKey) {
  if (destroyed || !frame || !viewer_) return;
  // While a modal dialog is open the keys belong to it; Q in particular must not take the main
  // window away from under a running batch.
  if (modalDepth > 0) return;
  // C, Q, S and X are plain letters, so typing them in a text field must not run commands.
  if (frame->FocusInTextEntry()) return;
  switch (virtualKey) {
    case toolkit::kKeyEnter:
    case toolkit::kKeyF11: ToggleFullScreen(); break;
    case toolkit::kKeyEscape:
      // Escape does one thing per press: in full screen the first press only leaves it, and a
      // second one cancels the generation. Cancel does nothing when no run is going.
      if (isFullScreen) {
        ToggleFullScreen();
      } else {
        generate_->Cancel();
      }
      break;
    case toolkit::kKeyHome: viewer_->ResetView(); break;
    case toolkit::kKeyC: ToggleSidePanel(); break;
    case toolkit::kKeyQ: OnCommand(kCmdExit, toolkit::Notify::Clicked); break;
    case toolkit::kKeyS: viewer_->SaveViewerImage(); break;
    case toolkit::kKeyX: viewer_->ToggleSwap(); break;
    default: break;
  }
}

void MainWindow::OnDropFiles(const std::vector<std::filesystem::path>& files) {
  if (files.empty() || modalDepth > 0) return;
  // Of several dropped files only the first is opened.
  OpenFile(WideFromPath(files.front()));
}

void MainWindow::OnSliderMoved(int id, int position) {
  if (viewer_) viewer_->OnSliderMoved(id, position);
}

void MainWindow::OnPanelWheel(int delta) { panel_->OnWheel(delta); }

void MainWindow::OnPanelScroll(toolkit::ScrollCode code, int thumbPosition) {
  panel_->Scroll(code, thumbPosition);
}

void MainWindow::OnMenuOpening() { RefreshMenuStates(); }

// Refuses to close while modalDepth is above zero; the viewer raises the same counter around its
// own dialogs, whose code still needs this window when they return.
bool MainWindow::OnCloseRequest() { return modalDepth == 0; }

void MainWindow::OnDestroy() {
  if (destroyed) return;
  // Set before the work below, so a repeated call returns at once and OnKey ignores later keys.
  destroyed = true;
  // Closing ends the program: a running generation stops instead of holding the process.
  if (generate_) generate_->OnClose();
  SaveSettings();
  ui.Quit(0);
}

}  // namespace quorvel
