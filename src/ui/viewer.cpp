// The viewer area and its controls. The embedded browser view attaches here; until it does,
// showing a splat file only switches the viewer state (the preview is no longer painted).
#include <algorithm>

#include "app/strings.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"

namespace quorvel {

using namespace ui_ids;

void MainWindow::ShowViewer(bool useLookingGlass, const std::wstring& path) {
  (void)useLookingGlass;
  (void)path;
  if (frame) frame->Invalidate();
}

void MainWindow::UpdateSliderLabels() {
  frame->SetText(kFocusLabel, FormatInt(L"Focus: %d", static_cast<int>(settings.focus)));
  frame->SetText(kDepthLabel, FormatInt(L"Depth: %d", static_cast<int>(settings.depth)));
}

void MainWindow::ResetFocusDepth() {
  settings.focus = 0.0;
  settings.depth = 30.0;
  frame->SetPosition(kFocusSlider, 0);
  frame->SetPosition(kDepthSlider, 30);
  UpdateSliderLabels();
}

void MainWindow::UpdateDisplayTarget() {
  // The external display window arrives with the embedded viewer; the main window is the target.
}

void MainWindow::SetStereoMode(int mode) {
  if (mode < 0 || mode > 7) return;
  const bool wasLookingGlass = settings.stereoMode == 7;
  settings.stereoMode = mode;
  frame->SetSelection(kStereoCombo, mode);
  if (wasLookingGlass != (mode == 7)) {
    // The other view takes over: it starts from the default focus and depth.
    settings.focus = 0.0;
    settings.depth = 30.0;
    frame->SetPosition(kFocusSlider, 0);
    frame->SetPosition(kDepthSlider, 30);
    UpdateSliderLabels();
    if (viewerActive) ShowViewer(mode == 7, currentSplatPath);
  }
  RefreshViewerControls();
  UpdateDisplayTarget();
  RefreshMenuStates();
  SaveSettings();
}

void MainWindow::ToggleSwap() {
  if (settings.stereoMode == 7) {
    lkgInvView = !lkgInvView;
  } else {
    settings.isSwapped = !settings.isSwapped;
  }
  RefreshViewerControls();
}

void MainWindow::SaveViewerImage() {
  // Captures the browser view; nothing to capture while no splat file is shown.
  if (!viewerActive) return;
}

}  // namespace quorvel
