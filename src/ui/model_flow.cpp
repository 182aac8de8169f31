// ModelFlow: choosing the model file, downloading it into the models folder, preparing its session.
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <system_error>

#include "app/strings.h"
#include "pipeline/execution_provider.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "ui/control_ids.h"
#include "ui/model_flow.h"
#include "ui/work_error_text.h"

namespace quorvel {

using namespace ui_ids;

namespace {

// The models folder under the roaming application data; empty when that cannot be resolved.
std::filesystem::path ModelsFolder() {
  const std::filesystem::path roaming = RoamingAppDataFolder();
  // An empty root must not be joined, since the result would be the relative path Quorvel/Models,
  // resolved against the working directory.
  if (roaming.empty()) return {};
  return roaming / "Quorvel" / "Models";
}

// "Downloading… 312 MB / 1254 MB" and, once measured, a second line "4.2 MB/s, 3:45 left";
// before a retry the wait.
std::wstring DownloadProgressText(const DownloadProgress& p) {
  // A report about a retry shows no byte counts, just the seconds to wait, the retry's number and
  // the limit.
  if (p.retry > 0) {
    return FillText(GetString(IDS_DL_RETRY_FMT), {p.retryInSeconds, p.retry, p.retryLimit});
  }
  std::wstring bytes = FormatMebibytes(p.received);
  // A total of zero or less counts as unknown; the line then shows the received amount alone.
  if (p.total > 0) bytes += L" / " + FormatMebibytes(p.total);
  std::wstring text = FillText(GetString(IDS_DL_PROGRESS_FMT), {bytes});
  if (p.bytesPerSecond > 0.0) {
    const std::wstring speed = FormatSpeed(p.bytesPerSecond);
    // A negative secondsLeft means there is no estimate, so the second line is the speed alone.
    // OnDownloadProgress and SidePanel::Layout search the label's text for this line break to
    // decide how much room it needs.
    text += L"\n" + (p.secondsLeft >= 0 ? FillText(GetString(IDS_DL_RATE_LEFT_FMT),
                                                    {speed, FormatDuration(p.secondsLeft)})
                                         : speed);
  }
  return text;
}

}  // namespace

ModelFlow::ModelFlow(Links links) : links_(std::move(links)) {}

// The cancel runs before the members are destroyed, so the download has been told to stop by the
// time the preparer and then the downloader are torn down.
ModelFlow::~ModelFlow() { CancelDownload(); }

// The report of the cancelled download ends the running state.
void ModelFlow::CancelDownload() { downloader_.Cancel(); }

void ModelFlow::SelectModel() {
  toolkit::MainFrame& frame = links_.frame;
  AppSettings& settings = links_.settings;
  toolkit::FileDialogOptions options;
  std::filesystem::path initial;
  if (!settings.modelPath.empty()) {
    const std::filesystem::path current = PathFromWide(settings.modelPath);
    // The dialog starts beside the current model even if that file is gone; its folder is then
    // created again below, like the models folder on first use.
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
  options.title = GetString(IDS_TITLE_SELECT_MODEL);
  options.filters = {{L"ONNX Model", L"*.onnx"}, {L"All Files", L"*.*"}};
  auto chosen = frame.ChooseOpenFile(options);
  // Cancelling the dialog leaves the settings, the panel and any preparation as they were.
  if (!chosen) return;
  settings.modelPath = WideFromPath(*chosen);
  links_.refreshModelState();
  std::error_code ec;
  // A path that is no regular file gets no ready text, and PrepareModel turns it away by the same
  // test. For a usable file PrepareModel comes last, so its "preparing" text replaces the ready
  // text unless a generation runs.
  if (std::filesystem::is_regular_file(PathFromWide(settings.modelPath), ec)) {
    links_.showReadyStatus();
  }
  PrepareModel();
}

void ModelFlow::PrepareModel() {
  toolkit::MainFrame& frame = links_.frame;
  AppSettings& settings = links_.settings;
  if (settings.modelPath.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(PathFromWide(settings.modelPath), ec)) return;
  // The provider a Generate would run on: CUDA falls back to the CPU where it is not offered.
  const int32_t provider = settings.executionProvider == kProviderCuda && CudaProviderOffered()
                               ? kProviderCuda
                               : kProviderCpu;
  // The ticket is compared in the posted work, on the user-interface thread, and not in the
  // preparer's callback, so prepareTicket_ needs no lock. The message is captured by value because
  // the callback's reference may not outlive the call.
  prepareTicket_ = preparer_.Prepare(
      settings.modelPath, provider,
      [this, post = links_.post](std::uint64_t ticket, bool ok, const std::wstring& message) {
        post([this, ticket, ok, message] { OnModelPrepared(ticket, ok, message); });
      });
  if (!links_.generating()) frame.SetText(kStatusLabel, GetString(IDS_MODEL_PREPARING));
}

// Takes the report of one preparation. If model A was given ticket 1 and model B then ticket 2,
// A's late report finds 1 != 2 and is dropped, so the status line speaks of B alone.
void ModelFlow::OnModelPrepared(std::uint64_t ticket, bool ok, const std::wstring& message) {
  toolkit::MainFrame& frame = links_.frame;
  // A generation's own texts take the status line; a replaced request says nothing.
  if (ticket != prepareTicket_ || links_.generating()) return;
  if (!ok) {
    frame.SetText(kStatusLabel, std::wstring(GetString(IDS_ERROR_PREFIX)) + message);
    return;
  }
  // Ready, and still without an image: say what Generate needs next.
  std::wstring text = GetString(IDS_MODEL_READY);
  if (links_.inputImage().empty()) text += std::wstring(L"\n") + GetString(IDS_CHOOSE_IMAGE);
  frame.SetText(kStatusLabel, text);
}

void ModelFlow::OnDownloadButton() {
  // The flag stays true after a cancel until OnDownloadDone has run, so a second click in between
  // cancels again instead of asking to start a new download.
  if (downloadRunning_) {
    CancelDownload();
    return;
  }
  StartDownload();
}

void ModelFlow::StartDownload() {
  toolkit::MainFrame& frame = links_.frame;
  // The downloader is asked for its own state as well, before the question appears, so a start is
  // not offered while it is still at work.
  if (downloader_.Busy()) return;
  if (frame.ShowMessage(GetString(IDS_DL_CONFIRM), GetString(IDS_DL_CAPTION),
                        toolkit::MessageIcon::Question,
                        toolkit::MessageButtons::YesNo) != toolkit::MessageAnswer::Yes) {
    return;
  }
  const std::filesystem::path folder = ModelsFolder();
  if (folder.empty()) {
    // No destination: say why in the progress line and leave the downloader alone.
    frame.SetText(kDownloadProgressText, std::wstring(GetString(IDS_FAILED_PREFIX)) +
                                             GetString(IDS_MODELS_FOLDER_MISSING));
    frame.SetVisible(kDownloadProgressText, true);
    links_.relayout();
    return;
  }
  const std::wstring destination = WideFromPath(folder / "sharp_fp16.onnx");

  frame.SetText(kDownloadProgressText, GetString(IDS_DL_STARTING));
  frame.SetPosition(kDownloadProgress, 0);
  // The controls are made visible before the relayout because SidePanel::Layout reserves rows just
  // for those download controls that are visible at that moment.
  frame.SetVisible(kDownloadProgress, true);
  frame.SetVisible(kDownloadProgressText, true);
  frame.SetText(kDownloadButton, GetString(IDS_DL_CANCEL));
  frame.SetEnabled(kDownloadButton, true);
  // Set before Start, since OnDownloadProgress drops reports while the flag is false and the panel
  // asks it whether to keep the Cancel button in view.
  downloadRunning_ = true;
  links_.relayout();

  auto onProgress = [this, post = links_.post](const DownloadProgress& progress) {
    post([this, progress] { OnDownloadProgress(progress); });
  };
  auto onDone = [this, post = links_.post, destination](const DownloadResult& result) {
    DownloadResult report = result;
    // The destination is filled in for a success alone; OnDownloadDone makes it the chosen model.
    if (report.ok()) report.destination = destination;
    post([this, report] { OnDownloadDone(report); });
  };
  try {
    // An exception from Start takes the same path as a failed download's report, so the flag, the
    // button and the progress line return to their idle state.
    downloader_.Start(destination, onProgress, onDone);
  } catch (const std::exception& error) {
    OnDownloadDone(
        {DownloadEnd::Failed, {}, {DownloadErrorCode::Internal, WideFromUtf8(error.what())}});
  }
}

void ModelFlow::OnDownloadProgress(const DownloadProgress& progress) {
  toolkit::MainFrame& frame = links_.frame;
  if (!downloadRunning_) return;
  // Hiding the panel hides these controls too; the first report after it is shown again brings
  // them back.
  if (!frame.IsVisible(kDownloadProgress) && !links_.panelHidden()) {
    frame.SetVisible(kDownloadProgress, true);
    frame.SetVisible(kDownloadProgressText, true);
    links_.relayout();
  }
  // Thousandths of the whole, as a 16-bit message parameter would carry them.
  frame.SetPosition(kDownloadProgress, static_cast<int>(progress.fraction * 1000.0) & 0xFFFF);
  const std::wstring text = DownloadProgressText(progress);
  // Compares the new text with the one still in the label, so it must run before SetText. The
  // panel is laid out again just when the label goes from one line to two or back, not for each
  // report.
  const bool linesChanged = (text.find(L'\n') == std::wstring::npos) !=
                            (frame.Text(kDownloadProgressText).find(L'\n') == std::wstring::npos);
  frame.SetText(kDownloadProgressText, text);
  if (linesChanged) links_.relayout();
}

void ModelFlow::OnDownloadDone(const DownloadResult& result) {
  toolkit::MainFrame& frame = links_.frame;
  AppSettings& settings = links_.settings;
  // Cleared first, because refreshModelState asks DownloadRunning and would otherwise keep the
  // Cancel button and the bar in view.
  downloadRunning_ = false;
  frame.SetVisible(kDownloadProgress, false);
  frame.SetText(kDownloadButton, GetString(IDS_DOWNLOAD_BUTTON));
  frame.SetEnabled(kDownloadButton, true);
  if (result.ok()) {
    // The path must be in the settings before the panel refresh, the save and PrepareModel, which
    // all work from it. Saving at once keeps the downloaded model chosen even if the program does
    // not end normally.
    settings.modelPath = result.destination;
    frame.SetText(kDownloadProgressText, GetString(IDS_DL_COMPLETE));
    links_.refreshModelState();
    links_.showReadyStatus();
    settings.Save();
    PrepareModel();
    return;
  }
  const std::wstring text =
      result.end == DownloadEnd::Cancelled
          ? DownloadErrorText(result.error)
          : std::wstring(GetString(IDS_FAILED_PREFIX)) + DownloadErrorText(result.error);
  frame.SetText(kDownloadProgressText, text);
  frame.SetVisible(kDownloadProgressText, !links_.panelHidden());
  // A model chosen while the download ran hides the button, as it would have then.
  std::error_code ec;
  const bool modelExists = !settings.modelPath.empty() &&
                           std::filesystem::exists(PathFromWide(settings.modelPath), ec);
  frame.SetVisible(kDownloadButton, !links_.panelHidden() && !modelExists);
  links_.relayout();
}

}  // namespace quorvel
