#pragma once
// GenerateFlow: the Generate button's work. It owns the conversion job with its run timings, the
// generate timer (kGenerateTimer), the running state from the start of a run until its report,
// the run's start time and status text, the last output with its Show in Folder button, and
// cancelling. It reads the settings (model, output folder and name, provider) and writes back
// the chosen output folder and name. It calls the main frame for its own controls and dialogs,
// and everything else only through Links. It takes the Generate and Show in Folder clicks, Esc,
// the generate timer's ticks and the job's reports (posted to the user-interface thread).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/settings.h"
#include "pipeline/conversion_job.h"
#include "platform/toolkit.h"
#include "ui/ui_common.h"

namespace quorvel {

class GenerateFlow {
 public:
  // What the flow may use besides its own state.
  struct Links {
    toolkit::Ui& ui;
    toolkit::MainFrame& frame;
    AppSettings& settings;
    UiPoster post;
    // The input image chosen (empty: none).
    std::function<const std::wstring&()> inputImage;
    // The Show in Folder button came or went: the side panel lays itself out again.
    std::function<void()> relayout;
    // A run wrote this splat file: the viewer shows it.
    std::function<void(const std::wstring&)> showOutput;
  };

  explicit GenerateFlow(Links links);
  GenerateFlow(const GenerateFlow&) = delete;
  GenerateFlow& operator=(const GenerateFlow&) = delete;

  // The save dialog, the provider check, then the job on its worker; the button becomes Cancel.
  void Run();
  // The Generate button while a run goes, and Esc outside full screen: stops the run.
  void Cancel();
  // The Generate button: starts a run, or cancels the one running.
  void OnButton();
  // Generate is clickable: to start (an image and a model chosen, the job idle) or to cancel.
  bool ButtonEnabled() const;
  void RefreshButton();
  // After an action that worked: the status line drops an earlier failure and says what
  // Generate still needs, if anything; the button of the last output goes.
  void ShowReadyStatus();
  void ShowOutputInFolder();
  // The generate timer's tick: the status line's seconds (and what is left) move on.
  void OnTimer();
  // The window closes: a running generation stops instead of holding the process.
  void OnClose();

  // From Run's start of the job until its report: the Generate button reads Cancel.
  bool Running() const { return running_; }
  // A generation or a batch holds the job.
  bool Busy() const { return job_.Busy(); }
  // The file the last generation wrote, while Show in Folder offers it (empty: none).
  const std::wstring& LastOutput() const { return lastOutput_; }
  // The job, for the batch dialog, which converts with it too.
  ConversionJob& Job() { return job_; }
  // The seconds of earlier generations, which the job records and the batch dialog reads.
  RunTimings& Timings() { return runTimings_; }

 private:
  void OnProgress(const ConversionProgress& progress);
  // The run's result; a cancel (by Cancel or by closing the window) says so.
  void OnDone(const ConversionResult& result);
  void EndRunningState();
  void ClearLastOutput();
  std::wstring Elapsed() const;

  Links links_;
  // Seconds of earlier generations per model, for the remaining time; the job records them.
  RunTimings runTimings_{DefaultRunTimingsFile()};
  ConversionJob job_;
  std::optional<double> expectedSeconds_;
  bool running_ = false;
  std::int64_t startNs_ = 0;
  std::wstring statusText_;
  std::wstring lastOutput_;
};

// What follows a generation's stage in the status line: the whole seconds elapsed and, when
// earlier runs of the model give `expectedSeconds` and at least one second of it is left, the
// seconds still to go (" (12 sec) — about 30 sec left").
std::wstring GenerationSecondsText(double elapsedSeconds, std::optional<double> expectedSeconds);

}  // namespace quorvel
