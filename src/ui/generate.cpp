// The generate flow: save dialog, provider check, the job on its worker, stage and seconds.
#include <exception>
#include <filesystem>

#include "app/strings.h"
#include "pipeline/inference.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"

namespace quorvel {

using namespace ui_ids;

bool CudaProviderOffered() {
  try {
    for (const std::string& name : GetAvailableProviders()) {
      if (name == "CUDAExecutionProvider") return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

namespace {

// The folder part of a path chosen in a dialog, and its file name.
std::wstring FolderOf(const std::filesystem::path& path) { return WideFromPath(path.parent_path()); }

}  // namespace

void MainWindow::RefreshGenerateButton() {
  if (frame) frame->SetEnabled(kGenerateButton, GenerateButtonEnabled());
}

void MainWindow::ShowReadyStatus() {
  // The running generation owns the status line.
  if (!frame || generationRunning || job.Busy()) return;
  std::wstring reason;
  if (settings.modelPath.empty()) {
    reason = GetString(IDS_CHOOSE_MODEL);
  } else if (inputImagePath.empty()) {
    reason = GetString(IDS_CHOOSE_IMAGE);
  }
  frame->SetText(kStatusLabel, reason);
  if (!lastOutputPath.empty()) {
    lastOutputPath.clear();
    LayoutSidePanel();
  }
}

void MainWindow::ShowOutputInFileManager() {
  if (lastOutputPath.empty()) return;
  if (!ui.ShowInFileManager(PathFromWide(lastOutputPath))) {
    std::wstring text = GetString(IDS_VIEWER_UNREADABLE_FMT);
    if (const std::size_t at = text.find(L"%s"); at != std::wstring::npos) {
      text.replace(at, 2, lastOutputPath);
    }
    frame->SetText(kStatusLabel, text);
  }
}

void MainWindow::RunGenerate() {
  if (job.Busy()) return;
  // The button is disabled then; a click that still arrives (a shortcut, a race) is told why.
  if (settings.modelPath.empty()) {
    frame->SetText(kStatusLabel, GetString(IDS_NEED_MODEL));
    return;
  }
  if (inputImagePath.empty()) {
    frame->SetText(kStatusLabel, GetString(IDS_CHOOSE_IMAGE));
    return;
  }
  std::filesystem::path proposed =
      PathFromWide(settings.outputDir) / PathFromWide(settings.outputFilename);
  if (!proposed.has_extension()) proposed += L".ply";

  toolkit::FileDialogOptions options;
  options.title = GetString(IDS_TITLE_SAVE_PLY);
  options.initialFolder = PathFromWide(settings.outputDir);
  options.initialName = WideFromPath(proposed.filename());
  options.filters = {{L"PLY Files", L"*.ply"}, {L"All Files", L"*.*"}};
  options.defaultExtension = L"ply";
  options.overwritePrompt = true;
  auto chosen = frame->ChooseSaveFile(options);
  if (!chosen) return;
  const std::wstring outputPath = WideFromPath(*chosen);
  settings.outputDir = FolderOf(*chosen);
  settings.outputFilename = WideFromPath(chosen->filename());

  int provider = settings.executionProvider;
  if (settings.executionProvider == kProviderCuda && !CudaProviderOffered()) {
    frame->ShowMessage(GetString(IDS_CUDA_FALLBACK), GetString(IDS_CUDA_FALLBACK_CAPTION),
                       toolkit::MessageIcon::Warning, toolkit::MessageButtons::Ok);
    provider = kProviderCpu;
  }

  // The button stays where it is and becomes the way to stop the run.
  generationRunning = true;
  generateExpectedSeconds = runTimings.ExpectedSeconds(
      settings.modelPath, provider == kProviderCuda ? kProviderCuda : kProviderCpu);
  frame->SetText(kGenerateButton, GetString(IDS_CANCEL_GENERATION));
  frame->SetEnabled(kGenerateButton, true);
  if (!lastOutputPath.empty()) {
    lastOutputPath.clear();
    LayoutSidePanel();
  }
  generateStartNs = SteadyNowNs();
  generateStatusText = GetString(IDS_INFER_STARTING);
  frame->SetText(kStatusLabel, generateStatusText);
  frame->StartTimer(kGenerateTimer, 1000);

  // The callbacks run on the worker and only hand their text to the user-interface thread.
  job.onProgress = [this, post = MakePoster()](const std::wstring& text) {
    post([this, text] { OnGenerateProgress(text); });
  };
  job.onComplete = [this, post = MakePoster()](bool ok, const std::wstring& text) {
    const bool cancelled = job.LastRunCancelled();  // written by Run before this call
    post([this, ok, text, cancelled] { OnGenerateDone(ok, text, cancelled); });
  };

  try {
    if (!job.Start(settings.modelPath, inputImagePath, outputPath, 1.0f, provider)) {
      // Claimed between the check above and now; the other run reports on its own.
      frame->StopTimer(kGenerateTimer);
      EndGenerationState();
    }
  } catch (const std::exception& error) {
    // The output folder or the worker could not be made: leave the running state at once.
    OnGenerateDone(false, WideFromUtf8(error.what()));
  }
}

void MainWindow::CancelGenerate() {
  if (!generationRunning || job.CancelRequested()) return;
  job.RequestCancel();
  generateStatusText = GetString(IDS_GENERATION_CANCELLING);
  frame->SetText(kStatusLabel, generateStatusText + Elapsed(generateStartNs));
}

void MainWindow::EndGenerationState() {
  generationRunning = false;
  frame->SetText(kGenerateButton, GetString(IDS_GENERATE));
  // The worker clears busy only after its report was posted: not asked here.
  frame->SetEnabled(kGenerateButton, !inputImagePath.empty() && !settings.modelPath.empty());
}

void MainWindow::OnGenerateProgress(const std::wstring& text) {
  if (job.CancelRequested()) return;  // "Cancelling…" stays until the run has stopped
  generateStatusText = text;
  frame->SetText(kStatusLabel, generateStatusText + Elapsed(generateStartNs));
}

void MainWindow::OnGenerateDone(bool success, const std::wstring& text, bool cancelled) {
  frame->StopTimer(kGenerateTimer);
  EndGenerationState();
  if (cancelled) {
    frame->SetText(kStatusLabel, GetString(IDS_GENERATION_CANCELLED));
  } else if (!success) {
    frame->SetText(kStatusLabel, std::wstring(GetString(IDS_ERROR_PREFIX)) + text);
  } else {
    previousSplatPath = viewerActive ? currentSplatPath : std::wstring();
    currentSplatPath = text;
    const auto seconds = static_cast<int>((SteadyNowNs() - generateStartNs) / 1000000000);
    // Where the file went: its name under the time, and the button that shows it.
    frame->SetText(kStatusLabel, FormatInt(GetString(IDS_CONVERT_DONE_FMT), seconds) + L"\n" +
                                     FileNameOf(currentSplatPath));
    lastOutputPath = currentSplatPath;
    LayoutSidePanel();
    settings.isSharpMode = true;
    frame->SetChecked(kSharpRadio, true);
    frame->SetChecked(kGeneralRadio, false);
    viewerActive = true;
    ResetFocusDepth();
    ShowViewer(settings.stereoMode == kStereoModeLookingGlass, currentSplatPath);
    RefreshViewerControls();
    UpdateDisplayTarget();
    RefreshMenuStates();
  }
  SaveSettings();
}

}  // namespace quorvel
