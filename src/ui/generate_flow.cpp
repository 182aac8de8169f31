// GenerateFlow: save dialog, provider check, the job on its worker, stage and seconds.
#include <exception>
#include <utility>
#include <filesystem>

#include "app/strings.h"
#include "pipeline/inference.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/generate_flow.h"
#include "ui/work_error_text.h"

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

GenerateFlow::GenerateFlow(Links links) : links_(std::move(links)) { job_.timings = &runTimings_; }

bool GenerateFlow::ButtonEnabled() const {
  return running_ || (!links_.inputImage().empty() && !links_.settings.modelPath.empty() &&
                      !job_.Busy());
}

void GenerateFlow::RefreshButton() { links_.frame.SetEnabled(kGenerateButton, ButtonEnabled()); }

void GenerateFlow::ClearLastOutput() {
  if (lastOutput_.empty()) return;
  lastOutput_.clear();
  links_.relayout();
}

void GenerateFlow::ShowReadyStatus() {
  // The running generation owns the status line.
  if (running_ || job_.Busy()) return;
  std::wstring reason;
  if (links_.settings.modelPath.empty()) {
    reason = GetString(IDS_CHOOSE_MODEL);
  } else if (links_.inputImage().empty()) {
    reason = GetString(IDS_CHOOSE_IMAGE);
  }
  links_.frame.SetText(kStatusLabel, reason);
  ClearLastOutput();
}

void GenerateFlow::ShowOutputInFolder() {
  if (lastOutput_.empty()) return;
  if (!links_.ui.ShowInFileManager(PathFromWide(lastOutput_))) {
    links_.frame.SetText(kStatusLabel,
                         FillText(GetString(IDS_VIEWER_UNREADABLE_FMT), {lastOutput_}));
  }
}

void GenerateFlow::OnButton() {
  if (running_) {
    Cancel();
  } else {
    Run();
  }
}

void GenerateFlow::Run() {
  if (job_.Busy()) return;
  AppSettings& settings = links_.settings;
  toolkit::MainFrame& frame = links_.frame;
  // The button is disabled then; a click that still arrives (a shortcut, a race) is told why.
  if (settings.modelPath.empty()) {
    frame.SetText(kStatusLabel, GetString(IDS_NEED_MODEL));
    return;
  }
  if (links_.inputImage().empty()) {
    frame.SetText(kStatusLabel, GetString(IDS_CHOOSE_IMAGE));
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
  auto chosen = frame.ChooseSaveFile(options);
  if (!chosen) return;
  const std::wstring outputPath = WideFromPath(*chosen);
  settings.outputDir = FolderOf(*chosen);
  settings.outputFilename = WideFromPath(chosen->filename());

  int provider = settings.executionProvider;
  if (settings.executionProvider == kProviderCuda && !CudaProviderOffered()) {
    frame.ShowMessage(GetString(IDS_CUDA_FALLBACK), GetString(IDS_CUDA_FALLBACK_CAPTION),
                      toolkit::MessageIcon::Warning, toolkit::MessageButtons::Ok);
    provider = kProviderCpu;
  }

  // The button stays where it is and becomes the way to stop the run.
  running_ = true;
  expectedSeconds_ = runTimings_.ExpectedSeconds(
      settings.modelPath, provider == kProviderCuda ? kProviderCuda : kProviderCpu);
  frame.SetText(kGenerateButton, GetString(IDS_CANCEL_GENERATION));
  frame.SetEnabled(kGenerateButton, true);
  ClearLastOutput();
  startNs_ = SteadyNowNs();
  statusText_ = GetString(IDS_INFER_STARTING);
  frame.SetText(kStatusLabel, statusText_);
  frame.StartTimer(kGenerateTimer, 1000);

  // The callbacks run on the worker and only hand their values to the user-interface thread.
  job_.onProgress = [this, post = links_.post](const ConversionProgress& progress) {
    post([this, progress] { OnProgress(progress); });
  };
  job_.onComplete = [this, post = links_.post](const ConversionResult& result) {
    post([this, result] { OnDone(result); });
  };

  try {
    // The image chosen now: the save dialog may have let another one be dropped meanwhile.
    if (!job_.Start(settings.modelPath, links_.inputImage(), outputPath, 1.0f, provider)) {
      // Claimed between the check above and now; the other run reports on its own.
      frame.StopTimer(kGenerateTimer);
      EndRunningState();
    }
  } catch (const std::exception& error) {
    // The output folder or the worker could not be made: leave the running state at once.
    ConversionResult failed;
    failed.error = ConversionError(ConversionErrorCode::Internal, WideFromUtf8(error.what()));
    OnDone(failed);
  }
}

void GenerateFlow::Cancel() {
  if (!running_ || job_.CancelRequested()) return;
  job_.RequestCancel();
  statusText_ = GetString(IDS_GENERATION_CANCELLING);
  links_.frame.SetText(kStatusLabel, statusText_ + Elapsed());
}

void GenerateFlow::OnTimer() { links_.frame.SetText(kStatusLabel, statusText_ + Elapsed()); }

void GenerateFlow::OnClose() {
  job_.RequestCancel();
  links_.frame.StopTimer(kGenerateTimer);
}

std::wstring GenerationSecondsText(double elapsedSeconds, std::optional<double> expectedSeconds) {
  std::wstring text = FillText(GetString(IDS_ELAPSED_FMT), {static_cast<int>(elapsedSeconds)});
  if (auto left = RemainingSeconds(expectedSeconds, elapsedSeconds)) {
    text += FillText(GetString(IDS_REMAINING_FMT), {*left});
  }
  return text;
}

std::wstring GenerateFlow::Elapsed() const {
  const double elapsed = static_cast<double>(SteadyNowNs() - startNs_) / 1e9;
  // While generating, what earlier runs of the model say is left.
  const bool estimate = running_ && !job_.CancelRequested();
  return GenerationSecondsText(elapsed, estimate ? expectedSeconds_ : std::nullopt);
}

void GenerateFlow::EndRunningState() {
  running_ = false;
  links_.frame.SetText(kGenerateButton, GetString(IDS_GENERATE));
  // The worker clears busy only after its report was posted: not asked here.
  links_.frame.SetEnabled(kGenerateButton,
                          !links_.inputImage().empty() && !links_.settings.modelPath.empty());
}

void GenerateFlow::OnProgress(const ConversionProgress& progress) {
  if (job_.CancelRequested()) return;  // "Cancelling…" stays until the run has stopped
  statusText_ = ConversionStageText(progress);
  links_.frame.SetText(kStatusLabel, statusText_ + Elapsed());
}

void GenerateFlow::OnDone(const ConversionResult& result) {
  toolkit::MainFrame& frame = links_.frame;
  frame.StopTimer(kGenerateTimer);
  EndRunningState();
  if (result.error && result.error->code == ConversionErrorCode::Cancelled) {
    frame.SetText(kStatusLabel, GetString(IDS_GENERATION_CANCELLED));
  } else if (result.error) {
    frame.SetText(kStatusLabel,
                  std::wstring(GetString(IDS_ERROR_PREFIX)) + ConversionErrorText(*result.error));
  } else {
    const auto seconds = static_cast<int>((SteadyNowNs() - startNs_) / 1000000000);
    // Where the file went: its name under the time, and the button that shows it.
    frame.SetText(kStatusLabel, FillText(GetString(IDS_CONVERT_DONE_FMT), {seconds}) +
                                    L"\n" + FileNameOf(result.outputPath));
    lastOutput_ = result.outputPath;
    links_.relayout();
    links_.showOutput(result.outputPath);
  }
  links_.settings.Save();
}

}  // namespace quorvel
