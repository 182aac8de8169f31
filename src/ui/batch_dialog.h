#pragma once
// BatchDialog: the modal dialog that converts a folder of images into PLY files in another
// folder with a BatchConverter on a worker thread, and the conflict question it asks once per run.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "batch/batch_converter.h"
#include "pipeline/conversion_job.h"
#include "platform/single_worker.h"
#include "platform/toolkit.h"

namespace quorvel {

namespace batch_ids {
inline constexpr int kDialog = 5001;
inline constexpr int kConflictDialog = 5002;
inline constexpr int kInputEdit = 1101;
inline constexpr int kInputBrowse = 1102;
inline constexpr int kOutputEdit = 1103;
inline constexpr int kOutputBrowse = 1104;
inline constexpr int kProgress = 1105;
inline constexpr int kStatus = 1106;
inline constexpr int kElapsed = 1107;
inline constexpr int kStart = 1108;
inline constexpr int kCancel = 1109;
inline constexpr int kClose = 1110;
inline constexpr int kInputLabel = 1111;   // the template's unnamed "Input Folder:" label
inline constexpr int kOutputLabel = 1112;  // the template's unnamed "Output Folder:" label
inline constexpr int kOpenOutput = 1113;   // shown after a run that converted files
inline constexpr int kConflictText = 1120;
inline constexpr int kConflictOverwrite = 1121;
inline constexpr int kConflictRename = 1122;
inline constexpr int kConflictCancel = 1123;
inline constexpr int kElapsedTimer = 2;
}  // namespace batch_ids

// Dialog templates 5001 and 5002 in dialog units.
toolkit::DialogTemplate BatchDialogTemplate();
toolkit::DialogTemplate ConflictDialogTemplate();
// The conflict question's text: how many outputs exist and the first few of their names
// (without names, the general question).
std::wstring ConflictText(const std::vector<std::wstring>& existing);
// The conflict question (template 5002) with its localized texts, owned by `owner`; nullptr
// when it cannot be created.
std::unique_ptr<toolkit::Dialog> CreateConflictDialog(toolkit::Ui& ui, toolkit::Window* owner,
                                                      toolkit::WindowHandler& handler,
                                                      const std::vector<std::wstring>& existing);

// The batch dialog's status line for a running file: "Processing i / n: name" and, under it,
// the files done and the seconds left once there is an estimate — this run's own seconds per
// file after its first file (`secondsBeforeFile` for the files done), before that
// `expectedPerFile` from earlier runs of the model. `fileSeconds`: the running file's so far.
std::wstring BatchProcessingText(const BatchProgressInfo& info,
                                 std::optional<double> expectedPerFile, double secondsBeforeFile,
                                 double fileSeconds);

// Maps the conflict dialog's result (the id of the button pressed) to the policy.
BatchConflictPolicy ConflictPolicyFromResult(int result);

class BatchDialog : public toolkit::WindowHandler {
 public:
  BatchDialog(toolkit::Ui& ui, toolkit::Window* owner, ConversionJob* job, AppSettings* settings);
  // Requests a cancel when a run is still going and waits until the worker has left Run, so the
  // converter outlives every use of it.
  ~BatchDialog() override;
  BatchDialog(const BatchDialog&) = delete;
  BatchDialog& operator=(const BatchDialog&) = delete;

  // Shows the dialog modally; toolkit::kDialogOk for Close, toolkit::kDialogCancel for Cancel.
  int Run();

  void OnStart();
  void OnCancel();
  void BrowseFolder(int editId);
  void UpdateElapsed();
  void OnBatchProgress(const BatchProgressInfo& info);
  void OnBatchDone(const BatchProgressInfo& info);

  void OnCommand(int id, toolkit::Notify code) override;
  void OnTimer(int id) override;
  bool OnCloseRequest() override;
  void OnDestroy() override;

  toolkit::Ui& ui;
  toolkit::Window* owner;
  std::unique_ptr<toolkit::Dialog> dialogWindow;
  ConversionJob* job;
  AppSettings* settings;
  std::unique_ptr<BatchConverter> converter;
  std::wstring inputDir;
  std::wstring outputDir;
  bool running = false;
  std::int64_t fileStartNs = 0;
  std::int32_t lastShownIndex = -1;
  std::int32_t filesStarted = 0;  // files of the run begun so far

 private:
  // The status line of a running file (BatchProcessingText).
  void ShowProcessing();

  BatchProgressInfo shown_;        // the last progress record shown
  std::int64_t runStartNs_ = 0;    // start of the run
  std::optional<double> expectedPerFile_;  // earlier runs' seconds per file of this model

  struct Shared;  // what the worker and the posted work share with the dialog
  BatchConflictPolicy AskConflict(std::vector<std::wstring> existing);  // worker thread

  std::shared_ptr<Shared> shared_;
  // Runs the converter; its reports reach this dialog on the user-interface thread while the
  // dialog lives.
  SingleWorker worker_;
};

}  // namespace quorvel
