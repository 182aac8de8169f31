#pragma once
// ModelFlow: which model Generate uses. It owns choosing the model file (Select…), the model
// downloader with its running state and its button and progress line, and the session preparer
// with the ticket of the latest preparation. It writes the chosen model into the settings and
// saves them after a download. It calls the main frame for its own controls, dialogs and the
// status line, and everything else only through Links. It takes the Select… and download
// clicks, the provider's change (PrepareModel) and the downloader's and preparer's reports
// (posted to the user-interface thread).
#include <cstdint>
#include <functional>
#include <string>

#include "app/settings.h"
#include "download/model_downloader.h"
#include "pipeline/session_preparer.h"
#include "platform/toolkit.h"
#include "ui/ui_common.h"

namespace quorvel {

class ModelFlow {
 public:
  // What the flow may use besides its own state.
  struct Links {
    toolkit::MainFrame& frame;
    AppSettings& settings;
    UiPoster post;
    // The input image chosen (empty: none).
    std::function<const std::wstring&()> inputImage;
    // A generation runs: its texts own the status line.
    std::function<bool()> generating;
    // After a model was chosen: the status line says what Generate still needs.
    std::function<void()> showReadyStatus;
    // The side panel is hidden: the download's controls stay hidden too.
    std::function<bool()> panelHidden;
    // The model's controls changed: the side panel shows the model again and lays itself out.
    std::function<void()> refreshModelState;
    std::function<void()> relayout;
  };

  explicit ModelFlow(Links links);
  ModelFlow(const ModelFlow&) = delete;
  ModelFlow& operator=(const ModelFlow&) = delete;
  // A running download stops and keeps its partial file for the next start.
  ~ModelFlow();

  // The open dialog for a model file (in the models folder, or beside the current model).
  void SelectModel();
  // The download button: starts a download after asking and, while one runs (its text is then
  // "Cancel"), cancels it.
  void OnDownloadButton();
  // Makes the chosen model's session in the background (for the provider a Generate would
  // use), so that Generate finds it ready; the status line says so. Called when a model is
  // chosen: at start-up, by Select…, after a download, when the provider changes.
  void PrepareModel();
  // Stops a running download; its report ends the running state.
  void CancelDownload();
  // The downloader's progress report, on the user-interface thread: the progress bar and line.
  void OnDownloadProgress(const DownloadProgress& progress);

  // From the start of a download until its report (on the user-interface thread).
  bool DownloadRunning() const { return downloadRunning_; }
  // The downloader, for its source and stall settings.
  ModelDownloader& Downloader() { return downloader_; }

 private:
  void StartDownload();
  void OnDownloadDone(const DownloadResult& result);
  void OnModelPrepared(std::uint64_t ticket, bool ok, const std::wstring& message);

  Links links_;
  ModelDownloader downloader_;
  bool downloadRunning_ = false;
  SessionPreparer preparer_;
  std::uint64_t prepareTicket_ = 0;  // the latest preparation; earlier ones report nothing
};

}  // namespace quorvel
