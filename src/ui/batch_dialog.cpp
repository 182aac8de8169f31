/*
 * Runs a folder-to-folder batch conversion behind a modal dialog. Starting checks the two folders
 * and hands the conversion to a worker; its progress records travel back as posted work, which
 * updates the controls until a closing record ends the run. When outputs exist already, the worker
 * blocks while a second dialog asks what to do with them. A small state block, shared by pointer
 * and guarded by a mutex, carries that answer and tells late posted work that the dialog is gone.
 * Cancelling is only a request: the dialog stays open until the closing record arrives.
 */
#include "ui/batch_dialog.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/strings.h"
#include "pipeline/execution_provider.h"
#include "pipeline/run_timings.h"
#include "platform/text.h"
#include "ui/ui_common.h"
#include "ui/work_error_text.h"

namespace quorvel {

using namespace batch_ids;
using toolkit::ControlKind;
using toolkit::FontRole;

namespace {

// Controls are visible unless the caller says otherwise; the buttons that make sense only after a
// run pass false.
toolkit::DialogControl Control(int id, ControlKind kind, const wchar_t* text, toolkit::Rect units,
                               bool visible = true) {
  return {{id, kind, text, FontRole::Normal, visible, false}, units};
}

}  // namespace

// Cancel and Close occupy the same rectangle, so just one of them may be visible at a time:
// OnStart shows Cancel and OnBatchDone swaps in Close. Most texts here are replaced by those of
// the current language in Run, and that of Close in OnBatchDone.
toolkit::DialogTemplate BatchDialogTemplate() {
  toolkit::DialogTemplate t;
  t.id = kDialog;
  t.title = L"Batch Conversion";
  t.units = {320, 180};
  t.controls = {
      Control(kInputLabel, ControlKind::Label, L"Input Folder:", {10, 12, 60, 8}),
      Control(kInputEdit, ControlKind::Edit, L"", {75, 10, 185, 14}),
      Control(kInputBrowse, ControlKind::Button, L"Browse...", {265, 10, 45, 14}),
      Control(kOutputLabel, ControlKind::Label, L"Output Folder:", {10, 32, 60, 8}),
      Control(kOutputEdit, ControlKind::Edit, L"", {75, 30, 185, 14}),
      Control(kOutputBrowse, ControlKind::Button, L"Browse...", {265, 30, 45, 14}),
      Control(kProgress, ControlKind::ProgressBar, L"", {10, 60, 300, 12}),
      Control(kStatus, ControlKind::Label, L"Status:", {10, 80, 300, 24}),
      Control(kElapsed, ControlKind::RightLabel, L"Elapsed: 0 sec", {210, 110, 100, 8}),
      // Wide enough for the longer of the two languages' texts at the dialog's font.
      Control(kOpenOutput, ControlKind::Button, L"Open Output Folder", {10, 155, 100, 14}, false),
      Control(kStart, ControlKind::DefaultButton, L"Start Conversion", {130, 155, 90, 14}),
      Control(kCancel, ControlKind::Button, L"Cancel", {225, 155, 85, 14}),
      Control(kClose, ControlKind::Button, L"Close", {225, 155, 85, 14}, false),
  };
  return t;
}

// The button ids double as the dialog's results, which ConflictPolicyFromResult reads. The row of
// buttons ends at 220 + 70 = 290, level with the right edge of the text at 15 + 275.
toolkit::DialogTemplate ConflictDialogTemplate() {
  toolkit::DialogTemplate t;
  t.id = kConflictDialog;
  t.title = L"Conflict Resolution";
  t.units = {305, 100};
  // The buttons are as wide as their longest text in either language needs.
  t.controls = {
      Control(kConflictText, ControlKind::Label,
              L"Output files already exist in the destination folder.\nHow would you like to "
              L"handle conflicts?",
              {15, 10, 275, 45}),
      Control(kConflictOverwrite, ControlKind::Button, L"Overwrite All", {15, 65, 80, 14}),
      Control(kConflictRename, ControlKind::Button, L"Rename All", {100, 65, 115, 14}),
      Control(kConflictCancel, ControlKind::Button, L"Cancel Batch", {220, 65, 70, 14}),
  };
  return t;
}

namespace {

bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A name longer than `limit` characters keeps its start and its end (the extension, the
// numbers that tell one photo from the next) around an ellipsis. A UTF-16 pair is not split.
std::wstring ElideMiddle(const std::wstring& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  // One place goes to the ellipsis and the rest is split, the odd one to the end. With a limit of
  // 32 and a name of 40, head is 15 and tail is 40 - 16 = 24, which gives 15 + 1 + 16 = 32. The
  // limit must be at least 1, because the subtraction is unsigned.
  std::size_t head = (limit - 1) / 2;
  std::size_t tail = name.size() - (limit - 1 - head);
  // name[head] is the first character dropped. If it is a low surrogate, its high half would be
  // the last one kept, so that half is dropped too.
  if (head > 0 && IsLowSurrogate(name[head])) --head;
  // The same at the other end: a low surrogate at the start of the tail has lost its high half and
  // is skipped. The result can therefore be shorter than the limit.
  if (tail < name.size() && IsLowSurrogate(name[tail])) ++tail;
  return name.substr(0, head) + L"\u2026" + name.substr(tail);
}

}  // namespace

std::wstring ConflictText(const std::vector<std::wstring>& existing) {
  // Without names to show, the general question is asked.
  if (existing.empty()) return GetString(IDS_CONFLICT_TEXT);
  // Three names of at most 32 characters each keep the question within its four lines in
  // either language, whatever the names.
  constexpr std::size_t kNamed = 3;
  constexpr std::size_t kNameLimit = 32;
  std::wstring names;
  for (std::size_t i = 0; i < existing.size() && i < kNamed; ++i) {
    names += (i ? GetString(IDS_CONFLICT_NAME_SEPARATOR) : L"") + ElideMiddle(existing[i], kNameLimit);
  }
  // The count is of the files not named: with five existing files, three are named and this adds
  // 2.
  if (existing.size() > kNamed) {
    names += FillText(GetString(IDS_CONFLICT_MORE_FMT), {existing.size() - kNamed});
  }
  return FillText(GetString(IDS_CONFLICT_COUNT_FMT), {existing.size(), names});
}

// Returns null when the backend cannot create the dialog. The handler is passed by reference and
// has to outlive the returned dialog.
std::unique_ptr<toolkit::Dialog> CreateConflictDialog(toolkit::Ui& ui, toolkit::Window* owner,
                                                      toolkit::WindowHandler& handler,
                                                      const std::vector<std::wstring>& existing) {
  std::unique_ptr<toolkit::Dialog> question =
      ui.CreateDialog(ConflictDialogTemplate(), owner, handler);
  if (!question) return nullptr;
  question->SetTitle(GetString(IDS_CONFLICT_TITLE));
  question->SetText(kConflictText, ConflictText(existing));
  question->SetText(kConflictOverwrite, GetString(IDS_CONFLICT_OVERWRITE));
  question->SetText(kConflictRename, GetString(IDS_CONFLICT_RENAME));
  question->SetText(kConflictCancel, GetString(IDS_CONFLICT_CANCEL));
  return question;
}

BatchConflictPolicy ConflictPolicyFromResult(int result) {
  if (result == kConflictOverwrite) return BatchConflictPolicy::Overwrite;
  if (result == kConflictRename) return BatchConflictPolicy::Rename;
  // Any other result, such as the dialog being closed without a choice, counts as Cancel, so files
  // are overwritten only on an explicit answer.
  return BatchConflictPolicy::Cancel;
}

// The posted work checks `alive` before touching the dialog; a conflict question the worker
// waits for is answered Cancel when the dialog goes away first.
struct BatchDialog::Shared {
  std::mutex mutex;
  std::condition_variable answered;
  bool alive = true;
  // Empty while a question is open. The first answer given stands, whether it comes from the user
  // or from the destructor.
  std::optional<BatchConflictPolicy> answer;
  // Set from the moment AskConflict puts its question until it takes the answer; the destructor
  // supplies an answer only in that span.
  bool asking = false;
};

namespace {

// The conflict dialog: ends with the id of whichever button was pressed.
class ConflictHandler : public toolkit::WindowHandler {
 public:
  // Set after the dialog has been created, since the dialog needs its handler first; commands that
  // arrive before then are ignored.
  toolkit::Dialog* dialog = nullptr;
  void OnCommand(int id, toolkit::Notify) override {
    if (dialog) dialog->EndModal(id);
  }
};

}  // namespace

BatchDialog::BatchDialog(toolkit::Ui& uiBackend, toolkit::Window* ownerWindow,
                         ConversionJob* conversionJob, AppSettings* appSettings)
    : ui(uiBackend),
      owner(ownerWindow),
      job(conversionJob),
      settings(appSettings),
      converter(std::make_unique<BatchConverter>(conversionJob)),
      shared_(std::make_shared<Shared>()),
      worker_([&ui = uiBackend, shared = shared_](std::function<void()> report) {
        // The closure holds its own reference to the shared state, so a report still queued after
        // the dialog's destruction can read `alive` and drop itself without touching the dialog.
        ui.Post([shared, report = std::move(report)] {
          if (shared->alive) report();
        });
      }) {}

// The order matters: the run is asked to stop, then a worker blocked on the conflict question is
// released, and only then is the worker waited for. Waiting first would hang, as nobody would be
// left to answer the question.
BatchDialog::~BatchDialog() {
  if (running) converter->RequestCancel();
  {
    // Released before the wait below, because the worker needs this mutex to get out of
    // AskConflict.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->alive = false;
    if (shared_->asking && !shared_->answer) shared_->answer = BatchConflictPolicy::Cancel;
  }
  shared_->answered.notify_all();
  worker_.Wait();
}

// Blocks in RunModal until a button or a close request ends the dialog, and returns its result; a
// dialog that cannot be created counts as cancelled. The output folder is filled in from the
// settings, while the input folder starts empty.
int BatchDialog::Run() {
  dialogWindow = ui.CreateDialog(BatchDialogTemplate(), owner, *this);
  if (!dialogWindow) return toolkit::kDialogCancel;
  toolkit::Dialog& d = *dialogWindow;
  d.SetTitle(GetString(IDS_BATCH_TITLE));
  d.SetText(kInputLabel, GetString(IDS_BATCH_INPUT));
  d.SetText(kOutputLabel, GetString(IDS_BATCH_OUTPUT));
  d.SetText(kInputBrowse, GetString(IDS_BROWSE));
  d.SetText(kOutputBrowse, GetString(IDS_BROWSE));
  d.SetText(kStart, GetString(IDS_BATCH_START));
  d.SetText(kCancel, GetString(IDS_BATCH_CANCEL));
  d.SetText(kStatus, GetString(IDS_BATCH_READY));
  d.SetText(kElapsed, FillText(GetString(IDS_BATCH_ELAPSED_FMT), {L"0"}));
  d.SetText(kOpenOutput, GetString(IDS_BATCH_OPEN_OUTPUT));
  d.SetText(kOutputEdit, settings->outputDir);
  outputDir = settings->outputDir;
  d.SetRange(kProgress, 0, 100);
  const int result = d.RunModal();
  return result;
}

void BatchDialog::OnCommand(int id, toolkit::Notify) {
  switch (id) {
    case kStart: OnStart(); break;
    case kCancel: OnCancel(); break;
    case kClose: dialogWindow->EndModal(toolkit::kDialogOk); break;
    case kInputBrowse: BrowseFolder(kInputEdit); break;
    case kOutputBrowse: BrowseFolder(kOutputEdit); break;
    case kOpenOutput:
      // The folder may have been moved or deleted since the run, in which case the status line
      // names it.
      if (!ui.OpenDocument(PathFromWide(outputDir))) {
        dialogWindow->SetText(kStatus,
                              FillText(GetString(IDS_BATCH_NOT_A_FOLDER_FMT), {outputDir}));
      }
      break;
    default: break;
  }
}

// During a run a close request only asks for cancellation, and the dialog has to be closed again
// once the run has ended.
bool BatchDialog::OnCloseRequest() {
  OnCancel();
  return false;  // OnCancel ends the dialog itself when no run is going
}

void BatchDialog::OnTimer(int id) {
  if (id == kElapsedTimer) UpdateElapsed();
}

void BatchDialog::OnDestroy() {}

void BatchDialog::BrowseFolder(int editId) {
  auto folder = dialogWindow->ChooseFolder(
      GetString(editId == kInputEdit ? IDS_TITLE_INPUT_FOLDER : IDS_TITLE_OUTPUT_FOLDER));
  // Nothing chosen: the field and the stored path keep their values.
  if (!folder) return;
  const std::wstring path = WideFromPath(*folder);
  dialogWindow->SetText(editId, path);
  (editId == kInputEdit ? inputDir : outputDir) = path;
}

void BatchDialog::OnStart() {
  if (running) return;
  toolkit::Dialog& d = *dialogWindow;
  // The fields are read again here because a path may have been typed after, or instead of, being
  // picked.
  inputDir = d.Text(kInputEdit);
  outputDir = d.Text(kOutputEdit);
  // Typed or pasted paths are held to what the folder picker would give: an existing folder.
  if (inputDir.empty() || outputDir.empty()) {
    d.SetText(kStatus, GetString(inputDir.empty() ? IDS_BATCH_NEED_INPUT : IDS_BATCH_NEED_OUTPUT));
    return;
  }
  for (const std::wstring* folder : {&inputDir, &outputDir}) {
    // With an error code, a path that cannot be examined yields false rather than an exception and
    // is reported like a missing folder.
    std::error_code ec;
    if (!std::filesystem::is_directory(PathFromWide(*folder), ec)) {
      d.SetText(kStatus, FillText(GetString(IDS_BATCH_NOT_A_FOLDER_FMT), {*folder}));
      return;
    }
  }
  if (job->Busy()) {
    // A generation started before the dialog opened still uses the job; a batch would share it.
    d.SetText(kStatus, GetString(IDS_BATCH_GENERATION_RUNNING));
    return;
  }
  worker_.Wait();  // the previous run's worker has posted its closing record; let it leave Run

  running = true;
  fileStartNs = SteadyNowNs();
  runStartNs_ = fileStartNs;
  // No record carries this index, so the first one of the run counts as a new file and starts its
  // clock.
  lastShownIndex = -1;
  filesStarted = 0;
  expectedPerFile_.reset();
  if (job->timings) {
    // Any provider other than CUDA is looked up under the CPU's timings. Without an estimate, the
    // remaining time appears only after the first file has ended.
    expectedPerFile_ = job->timings->ExpectedSeconds(
        settings->modelPath,
        settings->executionProvider == kProviderCuda ? kProviderCuda : kProviderCpu);
  }
  d.StartTimer(kElapsedTimer, 1000);
  d.SetEnabled(kStart, false);
  d.SetEnabled(kInputBrowse, false);
  d.SetEnabled(kOutputBrowse, false);
  d.SetVisible(kClose, false);
  d.SetVisible(kOpenOutput, false);
  d.SetVisible(kCancel, true);

  std::shared_ptr<Shared> shared = shared_;
  // This must be called on the worker: AskConflict waits for work that the UI thread runs, so a
  // call from that thread would wait for itself. The argument is unused because the question lists
  // all the existing outputs.
  converter->onConflict = [this, shared](const std::wstring&) {
    (void)shared;
    return AskConflict(converter->ExistingOutputs());
  };
  converter->onProgress = [this](const BatchProgressInfo& info) {
    const bool closing = info.Closing();
    // The record is copied into the report, since the reference is good only for the duration of
    // this call while the report runs later on the UI thread.
    worker_.PostReport([this, info, closing] {
      if (closing) {
        OnBatchDone(info);
      } else {
        OnBatchProgress(info);
      }
    });
  };

  // The worker gets copies, so later changes to the settings or the dialog's fields do not reach a
  // run in progress.
  const std::wstring modelPath = settings->modelPath;
  const std::wstring in = inputDir;
  const std::wstring out = outputDir;
  const std::int32_t provider = settings->executionProvider;
  try {
    worker_.Start([this, modelPath, in, out, provider]() -> std::function<void()> {
      converter->Run(modelPath, in, out, provider);
      // No final report is needed, as the closing record sent through onProgress already ends the
      // run in the dialog.
      return {};
    });
  } catch (const std::system_error& error) {
    // The worker could not be started, so no closing record will come. One is made here, and
    // OnBatchDone then clears `running` and restores the buttons.
    BatchProgressInfo failed;
    failed.error = BatchError{BatchErrorCode::NotStarted, WideFromUtf8(error.what())};
    OnBatchDone(failed);
  }
}

// Called on the worker, which sleeps here until the posted question, or the destructor, stores an
// answer.
BatchConflictPolicy BatchDialog::AskConflict(std::vector<std::wstring> existing) {
  std::shared_ptr<Shared> shared = shared_;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    // Checked under the same lock that sets `asking`: either the destructor has run and this
    // returns at once, or the destructor will see `asking` and answer. No gap is left in which the
    // worker could wait forever.
    if (!shared->alive) return BatchConflictPolicy::Cancel;
    shared->asking = true;
    shared->answer.reset();
  }
  ui.Post([this, shared, existing = std::move(existing)] {
    // No answer is needed here, because the destructor has stored Cancel already.
    if (!shared->alive) return;
    // Declared before the dialog so that it is destroyed after it.
    ConflictHandler handler;
    std::unique_ptr<toolkit::Dialog> question =
        CreateConflictDialog(ui, dialogWindow.get(), handler, existing);
    BatchConflictPolicy policy = BatchConflictPolicy::Cancel;
    if (question) {
      handler.dialog = question.get();
      // The time the question is open is the user's, not the conversion's.
      dialogWindow->StopTimer(kElapsedTimer);
      policy = ConflictPolicyFromResult(question->RunModal());
      if (running) {
        // The clock starts afresh, so the elapsed display resumes from 0 once the question is
        // answered.
        fileStartNs = SteadyNowNs();
        UpdateElapsed();
        dialogWindow->StartTimer(kElapsedTimer, 1000);
      }
    }
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (!shared->answer) shared->answer = policy;
    }
    shared->answered.notify_all();
  });
  std::unique_lock<std::mutex> lock(shared->mutex);
  // The condition also covers an answer stored before the wait began, whose notification would
  // otherwise be missed, and spurious wake-ups.
  shared->answered.wait(lock, [&] { return shared->answer.has_value(); });
  shared->asking = false;
  return *shared->answer;
}

void BatchDialog::OnCancel() {
  if (!running) {
    dialogWindow->EndModal(toolkit::kDialogCancel);
    return;
  }
  // The buttons stay as they are until the closing record arrives; the conversion may take a while
  // to notice the request.
  dialogWindow->SetText(kStatus, GetString(IDS_BATCH_CANCEL_PENDING));
  converter->RequestCancel();
}

void BatchDialog::OnBatchProgress(const BatchProgressInfo& info) {
  // A file can send several records; only a change of index restarts the file's clock.
  if (info.current != lastShownIndex) {
    fileStartNs = SteadyNowNs();
    lastShownIndex = info.current;
    filesStarted = info.current;
  }
  shown_ = info;
  ShowProcessing();
  UpdateElapsed();
  // The current file is counted from 1 and included in full: the third of four puts the bar at 3 *
  // 100 / 4 = 75. An empty total gives 0 instead of a division by zero.
  dialogWindow->SetPosition(kProgress, info.total >= 1 ? info.current * 100 / info.total : 0);
}

void BatchDialog::OnBatchDone(const BatchProgressInfo& info) {
  // From here on Cancel and the close box end the dialog rather than ask for a cancellation.
  running = false;
  toolkit::Dialog& d = *dialogWindow;
  d.StopTimer(kElapsedTimer);
  d.SetEnabled(kStart, true);
  d.SetEnabled(kInputBrowse, true);
  d.SetEnabled(kOutputBrowse, true);
  d.SetVisible(kCancel, false);
  d.SetVisible(kClose, true);
  d.SetText(kClose, GetString(IDS_BATCH_CLOSE));
  // What the run did: the files it began less those that failed, and less one stopped half-way
  // (neither converted nor failed).
  const int converted = filesStarted - info.failed - (job->LastRunCancelled() ? 1 : 0);
  // With five files begun, one failed and one stopped half-way, this reports 5 - 1 - 1 = 3
  // converted and 1 failed.
  const std::wstring counts =
      L" " + FillText(GetString(IDS_BATCH_COUNTS_FMT), {converted, info.failed});
  if (info.cancelled) {
    d.SetText(kStatus, GetString(IDS_BATCH_CANCELLED) + counts);
  } else if (info.finished) {
    d.SetText(kStatus, GetString(IDS_BATCH_DONE) + counts);
    d.SetPosition(kProgress, 100);
    // The button is offered only when the run has put something into the folder.
    d.SetVisible(kOpenOutput, converted > 0);
  } else if (info.error) {
    std::wstring text = std::wstring(GetString(IDS_ERROR_PREFIX)) + BatchErrorText(*info.error);
    if (!info.error->detail.empty()) text += L" " + info.error->detail;
    d.SetText(kStatus, text);
  }
}

// Builds the status text, with a second line for the remaining time when it can be estimated.
// `secondsBeforeFile` runs from the start of the batch to the start of the current file, so it
// covers the ended files alone.
std::wstring BatchProcessingText(const BatchProgressInfo& info,
                                 std::optional<double> expectedPerFile, double secondsBeforeFile,
                                 double fileSeconds) {
  std::wstring text =
      FillText(GetString(IDS_BATCH_PROCESSING_FMT), {info.current, info.total, info.fileName});
  // Seconds per file: this run's own once a file has ended, before that earlier runs'.
  const int done = std::max(0, info.current - 1);
  std::optional<double> perFile = expectedPerFile;
  // On the third of ten files, with 40 seconds before it, this gives 40 / 2 = 20 seconds per file.
  // The eight files not yet ended then make 160 seconds; that includes the current one in full,
  // which is why the time already spent on it is passed along.
  if (done > 0) perFile = secondsBeforeFile / done;
  if (perFile) {
    if (auto left = RemainingSeconds(*perFile * (info.total - done), fileSeconds)) {
      text += L"\n" + FillText(GetString(IDS_BATCH_REMAINING_FMT), {done, info.total, *left});
    }
  }
  return text;
}

void BatchDialog::ShowProcessing() {
  const double beforeFile = static_cast<double>(fileStartNs - runStartNs_) / 1e9;
  const double inFile = static_cast<double>(SteadyNowNs() - fileStartNs) / 1e9;
  const std::wstring text = BatchProcessingText(shown_, expectedPerFile_, beforeFile, inFile);
  // The timer comes here every second, so an unchanged text is not set again.
  if (dialogWindow->Text(kStatus) != text) dialogWindow->SetText(kStatus, text);
}

void BatchDialog::UpdateElapsed() {
  if (!running) return;
  // After a cancel request the timer leaves the status alone, so that the notice from OnCancel
  // stays readable.
  if (shown_.current > 0 && !converter->CancelRequested()) ShowProcessing();
  // Counts from the start of the current file, not of the batch, in whole seconds: 2.9 shows as 2.
  const auto seconds = static_cast<int>((SteadyNowNs() - fileStartNs) / 1000000000);
  dialogWindow->SetText(kElapsed, FillText(GetString(IDS_BATCH_ELAPSED_FMT), {seconds}));
}

}  // namespace quorvel
