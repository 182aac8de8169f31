// Choosing the model file and downloading it into the models folder.
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/strings.h"
#include "pipeline/execution_provider.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/main_window.h"

namespace quorvel {

using namespace ui_ids;

namespace {

// The models folder under the roaming application data; empty when that cannot be resolved.
std::filesystem::path ModelsFolder() {
  const std::filesystem::path roaming = RoamingAppDataFolder();
  if (roaming.empty()) return {};
  return roaming / "Quorvel" / "Models";
}

}  // namespace

void MainWindow::SelectModel() {
  toolkit::FileDialogOptions options;
  std::filesystem::path initial;
  if (!settings.modelPath.empty()) {
    const std::filesystem::path current(settings.modelPath);
    initial = current.parent_path();
    options.initialName = WideFromPath(current.filename());
  } else {
    initial = ModelsFolder();
  }
  if (!initial.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(initial, ec);  // a failure leaves the system's choice
    options.initialFolder = initial;
  }
  options.filters = {{L"ONNX Model", L"*.onnx"}, {L"All Files", L"*.*"}};
  auto chosen = frame->ChooseOpenFile(options);
  if (!chosen) return;
  settings.modelPath = WideFromPath(*chosen);
  RefreshModelState();
  PrepareModel();
}

void MainWindow::PrepareModel() {
  if (settings.modelPath.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(PathFromWide(settings.modelPath), ec)) return;
  // The provider a Generate would run on: CUDA falls back to the CPU where it is not offered.
  const int32_t provider = settings.executionProvider == kProviderCuda && CudaProviderOffered()
                               ? kProviderCuda
                               : kProviderCpu;
  modelPrepareTicket = preparer.Prepare(
      settings.modelPath, provider,
      [this, post = MakePoster()](std::uint64_t ticket, bool ok, const std::wstring& message) {
        post([this, ticket, ok, message] { OnModelPrepared(ticket, ok, message); });
      });
  if (!generationRunning) frame->SetText(kStatusLabel, GetString(IDS_MODEL_PREPARING));
}

void MainWindow::OnModelPrepared(std::uint64_t ticket, bool ok, const std::wstring& message) {
  // A generation's own texts take the status line; a replaced request says nothing.
  if (ticket != modelPrepareTicket || generationRunning) return;
  frame->SetText(kStatusLabel, ok ? std::wstring(GetString(IDS_MODEL_READY))
                                  : std::wstring(GetString(IDS_ERROR_PREFIX)) + message);
}

void MainWindow::StartModelDownload() {
  if (downloader.busy.load()) return;
  if (frame->ShowMessage(GetString(IDS_DL_CONFIRM), GetString(IDS_DL_CAPTION),
                         toolkit::MessageIcon::Question,
                         toolkit::MessageButtons::YesNo) != toolkit::MessageAnswer::Yes) {
    return;
  }
  const std::filesystem::path folder = ModelsFolder();
  if (folder.empty()) {
    // No destination: say why in the progress line and leave the downloader alone.
    frame->SetText(kDownloadProgressText, std::wstring(GetString(IDS_FAILED_PREFIX)) +
                                              GetString(IDS_MODELS_FOLDER_MISSING));
    frame->SetVisible(kDownloadProgressText, true);
    LayoutSidePanel();
    return;
  }
  const std::wstring destination = WideFromPath(folder / "sharp_fp16.onnx");

  frame->SetText(kDownloadProgressText, GetString(IDS_DL_STARTING));
  frame->SetPosition(kDownloadProgress, 0);
  frame->SetVisible(kDownloadProgress, true);
  frame->SetVisible(kDownloadProgressText, true);
  frame->SetEnabled(kDownloadButton, false);
  LayoutSidePanel();

  auto onProgress = [this, post = MakePoster()](double fraction, const std::wstring& text) {
    const int thousandths = static_cast<int>(fraction * 1000.0) & 0xFFFF;
    post([this, thousandths, text] { OnDownloadProgress(thousandths, text); });
  };
  auto onDone = [this, post = MakePoster(), destination](bool ok, const std::wstring& text) {
    std::wstring message = ok ? destination : text;
    post([this, ok, message] { OnDownloadDone(ok, message); });
  };
  try {
    downloader.Start(destination, onProgress, onDone);
  } catch (const std::exception& error) {
    OnDownloadDone(false, WideFromUtf8(error.what()));
  }
}

void MainWindow::OnDownloadDone(bool success, const std::wstring& text) {
  frame->SetVisible(kDownloadProgress, false);
  frame->SetEnabled(kDownloadButton, true);
  if (success) {
    settings.modelPath = text;
    frame->SetText(kDownloadProgressText, GetString(IDS_DL_COMPLETE));
    RefreshModelState();
    SaveSettings();
    PrepareModel();
  } else {
    frame->SetText(kDownloadProgressText, std::wstring(GetString(IDS_FAILED_PREFIX)) + text);
    frame->SetVisible(kDownloadProgressText, !sidePanelHidden);
    LayoutSidePanel();
  }
}

}  // namespace quorvel
