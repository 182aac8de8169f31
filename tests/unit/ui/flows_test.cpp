/*
 * Runs the long jobs of the main window from start to end: generating a splat from an image,
 * preparing a model, downloading one, and converting a folder. Each test queues its answers,
 * starts the job by a click or a direct call, then pumps the fake's queue until the job is over,
 * because progress and results reach the window through that queue. Downloads come from a local
 * server that can hold back part of a body, so cancelling and resuming happen at a known byte.
 * Dialogs are modal, so their steps are scripts stored before the dialog opens.
 */
#include <fstream>
#include <regex>

#include "ui/batch_dialog.h"
#include "pipeline/session_cache.h"
#include "platform/text.h"
#include "ui_test_support.h"
#include "support/files.h"
#include "support/local_http_server.h"
#include "support/files.h"
#include "support/model_body.h"

namespace quorvel::test {
namespace {

using GenerateTest = UiTest;

// Looks for part inside each text, not for equal texts, so callers can leave out changing pieces
// such as the seconds. An empty list gives false.
bool Contains(const std::vector<std::wstring>& texts, const std::wstring& part) {
  for (const auto& t : texts) {
    if (t.find(part) != std::wstring::npos) return true;
  }
  return false;
}

// A window with the demo model and an input image chosen.
MainWindow& Ready(UiTest& test, MainWindow& w, const fs::path& image) {
  (void)test;
  // Writing to the settings does not tell the panel, so it is refreshed by hand. The image is
  // opened last, when the model is already known.
  w.Settings().modelPath = Fixture("models/demo.onnx").wstring();
  w.Panel().RefreshModelState();
  w.OpenFile(image.wstring());
  return w;
}

TEST_F(GenerateTest, WholeGenerationShowsStagesSecondsAndTheResult) {
  MainWindow& w = Ready(*this, Open(), Fixture("images/sample.jpg"));
  // Turned off first, so that the check after the run proves the run itself turned it on.
  w.Settings().isSharpMode = false;
  const fs::path out = root / "out" / "result.ply";
  // The save dialog is answered inside the click, so the answer has to be waiting before it.
  // Without one the dialog counts as cancelled and no run starts.
  fake.fileAnswers.push_back(out);
  Frame().Click(kGenerateButton);

  ASSERT_EQ(fake.fileDialogs.size(), 1u);
  EXPECT_TRUE(fake.fileDialogs[0].save);
  EXPECT_EQ(fake.fileDialogs[0].options.initialName, L"sample.ply");
  EXPECT_TRUE(fake.fileDialogs[0].options.overwritePrompt);
  // The button stays usable: it stops the run now.
  EXPECT_TRUE(Frame().IsEnabled(kGenerateButton));
  EXPECT_EQ(Frame().Text(kGenerateButton), L"■  Cancel");
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Starting inference…");
  EXPECT_TRUE(Frame().TimerRunning(kGenerateTimer));
  // The timer is fired by hand, so the seconds appear in the text without waiting for real time.
  // The pattern accepts any number because the run's own clock is real.
  ASSERT_TRUE(Frame().FireTimer(kGenerateTimer));
  EXPECT_TRUE(std::regex_match(Frame().Text(kStatusLabel), std::wregex(L"Starting inference… \\(\\d+ sec\\)")));

  // Waits until both Busy and Running say the run is over. Pumping matters here: the stage texts
  // and the final result arrive only as queued reports.
  ASSERT_TRUE(fake.PumpUntil([&] { return !w.Generate().Busy() && !w.Generate().Running(); }));
  // A reference, so it also grows with texts shown later. The checks on its last two entries hold
  // only while nothing more is written to the status line.
  const auto& history = Frame().Control(kStatusLabel).history;
  // Where the file went: its name under the seconds, and a button that shows it.
  EXPECT_TRUE(std::regex_match(history.back(),
                               std::wregex(L"Conversion successful! \\(\\d+ sec\\)\nresult.ply")))
      << Utf8FromWide(history.back());
  EXPECT_TRUE(Frame().IsVisible(kShowInFolderButton));
  Frame().Click(kShowInFolderButton);
  EXPECT_EQ(fake.shownInFileManager, std::vector<fs::path>{out});
  // Stage texts arrive with their seconds, before the final line.
  ASSERT_GE(history.size(), 4u);
  // The last entry is the success line, so the one before it is the final stage text.
  EXPECT_TRUE(std::regex_match(history[history.size() - 2], std::wregex(L".+ \\(\\d+ sec\\)")));
  EXPECT_TRUE(Contains(history, L"(CPU)"));
  EXPECT_FALSE(Frame().TimerRunning(kGenerateTimer));
  EXPECT_TRUE(fs::exists(out));
  EXPECT_TRUE(w.Viewer().IsActive());
  EXPECT_EQ(Frame().Text(kGenerateButton), L"▶  Generate 3DGS");
  EXPECT_EQ(w.Viewer().CurrentSplatPath(), out.wstring());
  EXPECT_TRUE(w.Settings().isSharpMode);
  EXPECT_TRUE(Frame().IsChecked(kSharpRadio));
  EXPECT_TRUE(Frame().IsVisible(kViewerHeader));
  EXPECT_TRUE(Frame().MenuEnabled(kCmdSaveImage));
  // Folder and file name are read back through a new settings object, which shows that the run
  // stored them without the window being closed.
  AppSettings stored;
  stored.Load();
  EXPECT_EQ(stored.outputDir, (root / "out").wstring());
  EXPECT_EQ(stored.outputFilename, L"result.ply");
  EXPECT_EQ(fake.fileDialogs[0].options.title, L"Save 3DGS File");

  w.OpenFile(Fixture("images/sample.jpg").wstring());  // the next image: the button goes
  EXPECT_FALSE(Frame().IsVisible(kShowInFolderButton));
  EXPECT_EQ(Frame().Text(kStatusLabel), L"");
}

// A Generate that cannot work is dimmed and the status line says why; the next action that
// works replaces an earlier failure's message.
TEST_F(GenerateTest, TheStatusLineSaysWhatGenerateNeeds) {
  MainWindow& w = Open();
  EXPECT_FALSE(Frame().IsEnabled(kGenerateButton));
  // Both the model and the image are missing here, and the model is asked for first. The request
  // for an image appears only once a model is ready.
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Choose a model first.");
  fake.fileAnswers.push_back(Fixture("models/demo.onnx"));
  w.Model().SelectModel();
  EXPECT_EQ(fake.fileDialogs.back().options.title, L"Select ONNX Model");
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Preparing the model…");
  // Preparation runs in the background, so any text other than the waiting one ends the loop. The
  // next check then tells success from an error.
  ASSERT_TRUE(fake.PumpUntil([&] { return Frame().Text(kStatusLabel) != L"Preparing the model…"; }));
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Model ready.\nChoose an image to convert.");
  EXPECT_FALSE(Frame().IsEnabled(kGenerateButton));

  w.OpenFile(Fixture("images/sample.jpg").wstring());
  EXPECT_TRUE(Frame().IsEnabled(kGenerateButton));
  EXPECT_EQ(Frame().Text(kStatusLabel), L"");
  // A splat file shown: nothing to convert, whatever the button showed before.
  w.OpenFile((root / "broken.ply").wstring());
  EXPECT_FALSE(Frame().IsEnabled(kGenerateButton));
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Choose an image to convert.");
  // The file does not exist and the fake viewer loads nothing, so the failure is reported by hand
  // to get its message on the status line.
  w.Viewer().OnViewerLoadFailed(web::LoadFailure::Unreadable);
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Could not read broken.ply.");
  w.Generate().Run();  // a click that still arrives is told why, too
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Choose an image to convert.");
  // Puts the failure message up again, so that the empty status below shows that choosing an image
  // really replaces it.
  w.Viewer().OnViewerLoadFailed(web::LoadFailure::Unreadable);
  w.OpenFile(Fixture("images/sample.jpg").wstring());
  EXPECT_EQ(Frame().Text(kStatusLabel), L"");
  EXPECT_TRUE(Frame().IsEnabled(kGenerateButton));

  // An image is chosen by now, so the model is the one thing missing. The setting is changed
  // behind the window's back, so the status has to be asked for again.
  w.Settings().modelPath.clear();
  SelectLanguage(0x0411);
  w.Generate().ShowReadyStatus();
  EXPECT_EQ(Frame().Text(kStatusLabel), L"先にモデルを選択してください。");
  SelectLanguage(0x0409);
}

TEST_F(GenerateTest, FailureShowsTheErrorKeepsTheViewerAndSavesTheChoice) {
  MainWindow& w = Open();
  w.OpenFile(L"/old/previous.ply");
  // The name says JPEG but the content is text, so the run starts and then fails when the image is
  // read, after the save dialog has been answered.
  Touch(root / "not_an_image.jpg", "plain text");
  Ready(*this, w, root / "not_an_image.jpg");
  fake.fileAnswers.push_back(root / "out" / "a.ply");
  w.Generate().Run();
  ASSERT_TRUE(fake.PumpUntil([&] { return !w.Generate().Busy() && !w.Generate().Running(); }));
  // rfind with position 0 is a test for the prefix: it can match only at the start. The reason
  // after "Error: " is left open.
  EXPECT_EQ(Frame().Text(kStatusLabel).rfind(L"Error: ", 0), 0u) << Utf8FromWide(Frame().Text(kStatusLabel));
  EXPECT_FALSE(Frame().TimerRunning(kGenerateTimer));
  EXPECT_FALSE(w.Viewer().IsActive());
  EXPECT_TRUE(w.Viewer().CurrentSplatPath().empty());  // no file shown for the failed run
  AppSettings stored;
  // The chosen name is kept although the run failed, so the next attempt offers it again.
  stored.Load();
  EXPECT_EQ(stored.outputFilename, L"a.ply");
}

TEST_F(GenerateTest, CancelByButtonOrEscOrClosingStopsTheRunAndKeepsTheOldFile) {
  enum class How { Button, Esc, EscInFullScreenThenButton, CloseWindow };
  for (How how : {How::Button, How::Esc, How::EscInFullScreenThenButton, How::CloseWindow}) {
    SCOPED_TRACE(static_cast<int>(how));
    MainWindow& w = Ready(*this, Open(), Fixture("images/sample.jpg"));
    w.Settings().modelPath = Fixture("models/slow.onnx").wstring();  // minutes unless stopped
    const fs::path out = root / "out" / "kept.ply";
    // The target already exists, and the run may replace it only when it succeeds. A cancelled run
    // has to leave these bytes as they are.
    Touch(out, "the earlier result");
    fake.fileAnswers.push_back(out);
    Frame().Click(kGenerateButton);
    ASSERT_TRUE(w.Generate().Running());
    // Waits for the inference stage so that the cancel arrives while the model is running.
    // Cancelling earlier would test only the steps before it.
    ASSERT_TRUE(fake.PumpUntil([&] {
      return Frame().Text(kStatusLabel).find(L"Running ONNX inference") != std::wstring::npos;
    }));
    switch (how) {
      case How::Button: Frame().Click(kGenerateButton); break;
      case How::Esc: Frame().PressKey(toolkit::kKeyEscape); break;
      case How::EscInFullScreenThenButton:
        w.ToggleFullScreen();
        Frame().PressKey(toolkit::kKeyEscape);  // full screen: Esc is not a cancel
        EXPECT_FALSE(w.Generate().Job().CancelRequested());
        w.ToggleFullScreen();
        Frame().Click(kGenerateButton);
        break;
      case How::CloseWindow:
        Frame().RequestClose();
        ASSERT_TRUE(Frame().destroyed);
        window.reset();  // waits for the worker, which stops at once
        EXPECT_EQ(test::ReadBytes(out), "the earlier result");
        fake.Pump();  // the late report finds no window
        // The checks after the switch read the window's controls, and this window is gone, so its
        // file check is made inside the case.
        continue;
    }
    // Only the start is compared, as seconds may follow the text.
    EXPECT_EQ(Frame().Text(kStatusLabel).rfind(L"Cancelling…", 0), 0u);
    ASSERT_TRUE(fake.PumpUntil([&] { return !w.Generate().Busy() && !w.Generate().Running(); }));
    EXPECT_EQ(Frame().Text(kStatusLabel), L"Generation cancelled.");
    EXPECT_EQ(Frame().Text(kGenerateButton), L"▶  Generate 3DGS");
    EXPECT_TRUE(Frame().IsEnabled(kGenerateButton));
    EXPECT_FALSE(Frame().TimerRunning(kGenerateTimer));
    EXPECT_FALSE(w.Viewer().IsActive());
    EXPECT_EQ(test::ReadBytes(out), "the earlier result");
    // Counts the entries of the output folder. One means that the earlier result is alone and the
    // stopped run left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator()), 1);

    // The same window generates again.
    w.Settings().modelPath = Fixture("models/demo.onnx").wstring();
    fake.fileAnswers.push_back(out);
    Frame().Click(kGenerateButton);
    ASSERT_TRUE(fake.PumpUntil([&] { return !w.Generate().Busy() && !w.Generate().Running(); }));
    EXPECT_TRUE(std::regex_match(Frame().Text(kStatusLabel),
                                 std::wregex(L"Conversion successful! \\(\\d+ sec\\)\n[^\n]+\\.ply")));
    // Each way of cancelling starts with a new window, so no state of one round reaches the next.
    window.reset();
  }
}

TEST_F(GenerateTest, StartFailureLeavesTheRunningState) {
  MainWindow& w = Ready(*this, Open(), Fixture("images/sample.jpg"));
  // The output folder would have to be made below a plain file, which no file system allows, so
  // the run fails before any conversion. A single Pump is enough for that and there is no worker
  // to wait for.
  Touch(root / "blocker");  // a file where the output folder should be
  fake.fileAnswers.push_back(root / "blocker" / "sub" / "a.ply");
  w.Generate().Run();
  fake.Pump();
  EXPECT_EQ(Frame().Text(kStatusLabel).rfind(L"Error: ", 0), 0u);
  EXPECT_FALSE(Frame().TimerRunning(kGenerateTimer));
  // The button has to come back after a failed start. Left dimmed or showing Cancel, it would
  // block the next attempt.
  EXPECT_TRUE(Frame().IsEnabled(kGenerateButton));
  EXPECT_FALSE(w.Generate().Busy());
}

TEST_F(GenerateTest, NothingHappensWithoutImageOrModelOrOnCancel) {
  MainWindow& w = Open();
  w.Generate().Run();  // no image: silent
  EXPECT_TRUE(fake.fileDialogs.empty());
  // The path names no real file. Run asks first for an image, then for a model, and opens the save
  // dialog only when it has both, so existence does not matter in this test.
  w.OpenFile(L"/p/a.jpg");
  w.Generate().Run();  // no model
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Please select or download the ONNX model first.");
  EXPECT_TRUE(fake.fileDialogs.empty());
  w.Settings().modelPath = L"/m/model.onnx";
  w.Settings().outputDir = L"/o";
  // Stored without an extension: the dialog has to offer result.ply, while the setting stays
  // "result" because the dialog was cancelled.
  w.Settings().outputFilename = L"result";
  w.Generate().Run();  // cancelled save dialog
  ASSERT_EQ(fake.fileDialogs.size(), 1u);
  EXPECT_EQ(fake.fileDialogs[0].options.initialName, L"result.ply");
  EXPECT_EQ(fake.fileDialogs[0].options.initialFolder, fs::path("/o"));
  EXPECT_FALSE(Frame().TimerRunning(kGenerateTimer));
  EXPECT_EQ(w.Settings().outputFilename, L"result");
}

TEST_F(GenerateTest, CudaWithoutCudaRuntimeWarnsAndRunsOnTheCpu) {
  MainWindow& w = Ready(*this, Open(), Fixture("images/sample.jpg"));
  w.Settings().executionProvider = 1;
  fake.fileAnswers.push_back(root / "out" / "cuda.ply");
  w.Generate().Run();
  // The warning is shown during Run, before anything is pumped, and the run goes on after it. This
  // expects a machine on which the CUDA runtime cannot be used.
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].caption, L"Execution Provider Fallback");
  EXPECT_EQ(fake.messages[0].icon, toolkit::MessageIcon::Warning);
  ASSERT_TRUE(fake.PumpUntil([&] { return !w.Generate().Busy() && !w.Generate().Running(); }));
  EXPECT_TRUE(Contains(Frame().Control(kStatusLabel).history, L"(CPU)"));
  EXPECT_TRUE(fs::exists(root / "out" / "cuda.ply"));
  // The fallback holds for this run only. The stored choice stays CUDA, so the user need not
  // choose it again.
  EXPECT_EQ(w.Settings().executionProvider, kProviderCuda);
}

using PrepareTest = UiTest;

// Copies a fixture model to its own path in the scratch folder, so that its session is new.
fs::path OwnModel(const fs::path& root, const std::string& fixture, const std::string& name) {
  // The session cache is shared by the tests and is asked about models by path. A path of the
  // test's own keeps a session made by another test from being counted as this one's.
  const fs::path path = root / "models" / name;
  fs::create_directories(path.parent_path());
  fs::copy_file(Fixture("models/" + fixture), path, fs::copy_options::overwrite_existing);
  return path;
}

bool IsModelStatus(const std::wstring& text) {
  // Accepts an error as well as success, so a failed preparation ends the wait at once and the
  // check after it shows the error text.
  return text.rfind(L"Model ready.", 0) == 0 || text.rfind(L"Error: ", 0) == 0;
}

TEST_F(PrepareTest, ModelFromTheSettingsIsPreparedAndGenerateFindsItReady) {
  const fs::path model = OwnModel(root, "demo.onnx", "start.onnx");
  {
    AppSettings stored;
    stored.modelPath = model.wstring();
    // Saved before the window opens, as the window reads its settings when it is made and starts
    // preparing from them.
    stored.Save();
  }
  MainWindow& w = Open();
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Preparing the model…");
  ASSERT_TRUE(fake.PumpUntil([&] { return IsModelStatus(Frame().Text(kStatusLabel)); }));
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Model ready.\nChoose an image to convert.");
  EXPECT_EQ(SharedSessionCache().HeldModelPath(), model);
  // Taken after preparation has ended. An equal count after the generation proves that it used the
  // prepared session and did not build a second one.
  const std::uint64_t made = SharedSessionCache().Creations();

  w.OpenFile(Fixture("images/sample.jpg").wstring());
  fake.fileAnswers.push_back(root / "out" / "a.ply");
  Frame().Click(kGenerateButton);
  ASSERT_TRUE(fake.PumpUntil([&] { return !w.Generate().Busy() && !w.Generate().Running(); }));
  EXPECT_TRUE(fs::exists(root / "out" / "a.ply"));
  EXPECT_EQ(SharedSessionCache().Creations(), made);  // the prepared session served it
}

TEST_F(PrepareTest, GenerateDuringPreparationWaitsForItAndModelChangesPrepareTheLast) {
  // Generate right after choosing: one session, made once; the status line keeps the
  // generation's texts.
  MainWindow& w = Ready(*this, Open(), Fixture("images/sample.jpg"));
  const fs::path first = OwnModel(root, "demo.onnx", "first.onnx");
  // Creations counts for the whole process, so the test compares with a starting value and not
  // with a fixed number.
  const std::uint64_t before = SharedSessionCache().Creations();
  fake.fileAnswers.push_back(first);
  w.Model().SelectModel();
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Preparing the model…");
  fake.fileAnswers.push_back(root / "out" / "b.ply");
  Frame().Click(kGenerateButton);
  ASSERT_TRUE(fake.PumpUntil([&] { return !w.Generate().Busy() && !w.Generate().Running(); }));
  // Lets a late report of the preparation arrive. It must not write "Model ready." over the result
  // of the generation.
  fake.Pump();
  EXPECT_TRUE(std::regex_match(Frame().Text(kStatusLabel),
                               std::wregex(L"Conversion successful! \\(\\d+ sec\\)\n[^\n]+\\.ply")));
  // Preparation and generation ask for the same model at nearly the same time. One more creation
  // means the generation waited for the session in progress.
  EXPECT_EQ(SharedSessionCache().Creations(), before + 1);

  // Two models chosen one after the other: the last one is held, and said ready once.
  const fs::path second = OwnModel(root, "demo.onnx", "second.onnx");
  // Made from another fixture, and chosen before the second model is reported. The cache has to
  // end up with this one, however far the second had come.
  const fs::path third = OwnModel(root, "single_3d.onnx", "third.onnx");
  fake.fileAnswers.push_back(second);
  w.Model().SelectModel();
  fake.fileAnswers.push_back(third);
  w.Model().SelectModel();
  ASSERT_TRUE(fake.PumpUntil([&] { return IsModelStatus(Frame().Text(kStatusLabel)); }));
  fake.Pump();
  EXPECT_EQ(Frame().Text(kStatusLabel), L"Model ready.");
  EXPECT_EQ(SharedSessionCache().HeldModelPath(), third);
  const auto& history = Frame().Control(kStatusLabel).history;
  // The history covers the window's whole life. A count of 1 therefore also rules out a ready
  // report for the first model, during the generation, and for the second, which was replaced.
  EXPECT_EQ(std::count(history.begin(), history.end(), L"Model ready."), 1);
}

TEST_F(PrepareTest, AModelThatFailsToLoadReportsItsErrorOnce) {
  MainWindow& w = Open();
  const fs::path broken = root / "models" / "broken.onnx";
  Touch(broken, "not a model");
  fake.fileAnswers.push_back(broken);
  w.Model().SelectModel();
  ASSERT_TRUE(fake.PumpUntil([&] { return IsModelStatus(Frame().Text(kStatusLabel)); }));
  fake.Pump();
  const auto& history = Frame().Control(kStatusLabel).history;
  EXPECT_EQ(std::count_if(history.begin(), history.end(),
                          [](const std::wstring& t) { return t.rfind(L"Error: ", 0) == 0; }),
            1);
  // A failed load leaves the cache empty, so no broken session can be handed to a later
  // generation.
  EXPECT_FALSE(SharedSessionCache().Holds());
  // A model path that names no file prepares nothing.
  const auto preparing = [&] {
    // Counts afresh on each call through the history reference, so the values before and after the
    // choice can be compared.
    return std::count(history.begin(), history.end(), L"Preparing the model…");
  };
  const auto shown = preparing();
  fake.fileAnswers.push_back(root / "models" / "none.onnx");
  w.Model().SelectModel();
  // The preparing text is shown within SelectModel itself, as the tests above rely on, so this can
  // be checked without pumping.
  EXPECT_EQ(preparing(), shown);
}

using DownloadTest = UiTest;

TEST_F(DownloadTest, ConfirmedDownloadShowsProgressAndSelectsTheModel) {
  LocalHttpServer server;
  server.Route("/model.onnx", LocalHttpServer::Ok(test::ModelBody(3 << 20)));
  MainWindow& w = Open();
  // The address is replaced before the click, so the download goes to the local server and not to
  // the real one.
  w.Model().Downloader().modelUrl = WideFromUtf8(server.Url("/model.onnx"));
  fake.messageAnswers.push_back(toolkit::MessageAnswer::Yes);
  Frame().Click(kDownloadButton);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].caption, L"Download Model");
  EXPECT_EQ(fake.messages[0].buttons, toolkit::MessageButtons::YesNo);
  EXPECT_EQ(Frame().Text(kDownloadProgressText), L"Starting download…");
  EXPECT_TRUE(Frame().IsVisible(kDownloadProgress));
  // The button stays where it is and cancels while the download runs.
  EXPECT_TRUE(Frame().IsEnabled(kDownloadButton));
  EXPECT_EQ(Frame().Text(kDownloadButton), L"Cancel");

  // The path is empty until the download has ended well, so this waits for the finished file and
  // for the window having taken it.
  ASSERT_TRUE(fake.PumpUntil([&] { return !w.Settings().modelPath.empty(); }));
  const fs::path dest = root / "data" / "Quorvel" / "Models" / "sharp_fp16.onnx";
  EXPECT_EQ(w.Settings().modelPath, dest.wstring());
  EXPECT_EQ(fs::file_size(dest), 3u << 20);
  EXPECT_TRUE(Contains(Frame().Control(kDownloadProgressText).history, L"Downloading… 3 MB / 3 MB"));
  // The bar runs from 0 to 1000, so 1000 is the whole file. Other tests wait for 250, a quarter.
  EXPECT_EQ(Frame().Position(kDownloadProgress), 1000);
  EXPECT_EQ(Frame().Text(kDownloadButton), L"⬇  Download from HuggingFace");
  // The button is hidden once the chosen model exists, and the path box shows just the file name
  // while the setting holds the full path.
  EXPECT_FALSE(Frame().IsVisible(kDownloadButton));
  EXPECT_FALSE(Frame().IsVisible(kDownloadProgress));
  EXPECT_EQ(Frame().Text(kModelPathEdit), L"sharp_fp16.onnx");
  AppSettings stored;
  stored.Load();
  EXPECT_EQ(stored.modelPath, dest.wstring());
}

// The partial files a download keeps beside dest.
std::vector<fs::path> PartialFiles(const fs::path& dest) {
  std::vector<fs::path> found;
  // With the error code the iterator of a missing folder is simply at its end, so the result is an
  // empty list and not an exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dest.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // Matches names such as sharp_fp16.onnx.0123456789ab.tmp. The dot after the full name keeps
    // the finished file itself out of the list.
    if (name.rfind(dest.filename().string() + ".", 0) == 0 && name.ends_with(".tmp")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

LocalHttpServer::Reply HeldAfter(const std::string& body, std::size_t bytes) {
  LocalHttpServer::Reply r = LocalHttpServer::Ok(body);
  // The tag identifies the version of the body and ranges lets the server answer a request for its
  // rest. Resuming needs the server to offer a part of an unchanged file.
  r.head += "ETag: \"m1\"\r\n";
  r.ranges = true;
  // The server sends this many bytes of the body and then waits. 0 stops before the first byte,
  // and npos lies beyond any body, so nothing is held.
  r.holdAfterBodyBytes = bytes;
  return r;
}

TEST_F(DownloadTest, ClosingWhileADownloadRunsCancelsItAndKeepsThePartialFile) {
  LocalHttpServer server;
  server.Route("/model.onnx", HeldAfter(test::ModelBody(4 << 20), 1 << 20));
  MainWindow& w = Open();
  w.Model().Downloader().modelUrl = WideFromUtf8(server.Url("/model.onnx"));
  fake.messageAnswers.push_back(toolkit::MessageAnswer::Yes);
  Frame().Click(kDownloadButton);
  ASSERT_TRUE(w.Model().Downloader().Busy());
  // A quarter of the body has arrived: the server holds the rest.
  ASSERT_TRUE(fake.PumpUntil([&] { return Frame().Position(kDownloadProgress) >= 250; }));
  window.reset();  // cancels the download and waits for its worker
  const fs::path dest = root / "data" / "Quorvel" / "Models" / "sharp_fp16.onnx";
  EXPECT_FALSE(fs::exists(dest));
  ASSERT_EQ(PartialFiles(dest).size(), 1u);
  // The partial file holds exactly the bytes received, 1048576, as the worker has ended by now and
  // nothing is still being written.
  EXPECT_EQ(fs::file_size(PartialFiles(dest)[0]), 1u << 20);
  fake.Pump();  // the reports posted meanwhile find no window and do nothing
}

// Cancel in both languages: the button says so while the download runs, the cancel keeps the
// part received and the next download continues from there.
TEST_F(DownloadTest, CancelStopsTheDownloadAndTheNextOneResumes) {
  struct Case {
    std::uint16_t language;
    const wchar_t* cancel;
    const wchar_t* cancelled;
    const wchar_t* download;
  } cases[] = {
      {0x0409, L"Cancel", L"Download cancelled. Download again to resume.",
       L"⬇  Download from HuggingFace"},
      {0x0411, L"キャンセル",
       L"ダウンロードを中止しました。もう一度ダウンロードすると続きから再開します。",
       L"⇩  HuggingFaceからダウンロード"},
  };
  const std::string body = test::ModelBody(4 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    SelectLanguage(c.language);
    // A new server for each language starts with no recorded requests and with the reply held
    // again.
    LocalHttpServer server;
    server.Route("/model.onnx", HeldAfter(body, 1 << 20));
    MainWindow& w = Open();
    w.Model().Downloader().modelUrl = WideFromUtf8(server.Url("/model.onnx"));
    fake.messageAnswers.push_back(toolkit::MessageAnswer::Yes);
    Frame().Click(kDownloadButton);
    ASSERT_TRUE(fake.PumpUntil([&] { return Frame().Position(kDownloadProgress) >= 250; }));
    EXPECT_EQ(Frame().Text(kDownloadButton), c.cancel);
    // Choosing a model meanwhile leaves the running download in view with its Cancel button.
    const fs::path chosen = Fixture("models/demo.onnx");
    fake.fileAnswers.push_back(chosen);
    w.Model().SelectModel();
    EXPECT_TRUE(Frame().IsVisible(kDownloadButton));
    EXPECT_EQ(Frame().Text(kDownloadButton), c.cancel);
    EXPECT_TRUE(Frame().IsVisible(kDownloadProgress));
    EXPECT_TRUE(Frame().IsVisible(kDownloadProgressText));

    Frame().Click(kDownloadButton);  // Cancel: no question asked
    ASSERT_TRUE(fake.PumpUntil([&] { return !w.Model().DownloadRunning(); }));
    // The one message is the question before the download. Cancelling must not add a second.
    EXPECT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(Frame().Text(kDownloadProgressText), c.cancelled);
    EXPECT_TRUE(Frame().IsVisible(kDownloadProgressText));
    EXPECT_FALSE(Frame().IsVisible(kDownloadProgress));
    EXPECT_EQ(Frame().Text(kDownloadButton), c.download);
    EXPECT_FALSE(Frame().IsVisible(kDownloadButton));  // an existing model is chosen now
    EXPECT_EQ(w.Settings().modelPath, chosen.wstring());
    const fs::path dest = root / "data" / "Quorvel" / "Models" / "sharp_fp16.onnx";
    ASSERT_EQ(PartialFiles(dest).size(), 1u);

    // The same body and tag without the hold, so the file counts as unchanged and its rest can be
    // sent. Release then frees the reply still held for the cancelled request.
    server.Route("/model.onnx", HeldAfter(body, std::string::npos));
    server.Release();
    fake.messageAnswers.push_back(toolkit::MessageAnswer::Yes);
    w.Model().OnDownloadButton();  // the button is hidden while an existing model is chosen
    ASSERT_TRUE(fake.PumpUntil([&] { return !w.Model().DownloadRunning(); }));
    EXPECT_EQ(w.Settings().modelPath, dest.wstring());
    EXPECT_EQ(test::ReadBytes(dest), body);
    // The first 1048576 bytes, 0 to 1048575, are already on disk, so the request has to start at
    // byte 1048576. The comparison of the whole body above shows that the two parts fit together.
    EXPECT_NE(server.Requests().back().find("Range: bytes=1048576-"), std::string::npos);
    EXPECT_TRUE(PartialFiles(dest).empty());
    window.reset();
    // The next language needs a window without a model. With the data or the stored settings left
    // in place, the model path would be known and the download button hidden from the start.
    fs::remove_all(root / "data");
    fs::remove_all(root / "config");
    fs::create_directories(root / "config");
    fake.messages.clear();
  }
  SelectLanguage(0x0409);
}

// The download's line: bytes, then speed and time left once measured; the wait before a retry;
// the stall report. In both languages.
TEST_F(DownloadTest, ProgressRetryAndStallTexts) {
  DownloadProgress measured;
  // Given on its own and not worked out from the bytes: 312 / 1254 would put the bar near 249,
  // while the test expects 250, so the bar has to use fraction.
  measured.fraction = 0.25;
  measured.received = 312 * 1048576ull;
  measured.total = 1254 * 1048576ull;
  measured.bytesPerSecond = 4.25 * 1048576;
  // 225 seconds are 3 minutes and 45 seconds, shown as 3:45. The speed of 4.25 MB/s is shown with
  // one decimal, as 4.2.
  measured.secondsLeft = 225;
  // No total is set, so the text leaves out the second number and the time left, and the bar stays
  // at 0. A speed of half a megabyte is shown in KB.
  DownloadProgress unknownSize;
  unknownSize.received = 37 * 1048576ull;
  unknownSize.bytesPerSecond = 512 * 1024;
  // No speed measured yet: 0 bytes a second and -1 seconds left drop the second line altogether,
  // so no made-up estimate is shown.
  DownloadProgress early = measured;
  early.bytesPerSecond = 0.0;
  early.secondsLeft = -1;
  // Keeps the byte counts and the speed of measured, so the test shows that a pending retry takes
  // the place of the progress text.
  DownloadProgress retry = measured;
  retry.retry = 2;
  retry.retryLimit = 5;
  retry.retryInSeconds = 4;
  struct Case {
    std::uint16_t language;
    const DownloadProgress* progress;
    const wchar_t* text;
  } cases[] = {
      {0x0409, &measured, L"Downloading… 312 MB / 1254 MB\n4.2 MB/s, 3:45 left"},
      {0x0409, &unknownSize, L"Downloading… 37 MB\n512 KB/s"},
      {0x0409, &early, L"Downloading… 312 MB / 1254 MB"},
      {0x0409, &retry, L"Connection lost. Retrying in 4 s (2 of 5)…"},
      {0x0411, &measured, L"ダウンロード中… 312 MB / 1254 MB\n4.2 MB/s、残り 3:45"},
      {0x0411, &retry, L"接続が切れました。4 秒後に再試行します（2/5）…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8FromWide(c.text));
    SelectLanguage(c.language);
    // A download that runs, held by the server before its first byte: the reports given below
    // are the only ones the window takes, as nothing is pumped meanwhile.
    LocalHttpServer server;
    server.Route("/model.onnx", HeldAfter(test::ModelBody(1 << 20), 0));
    MainWindow& w = Open();
    w.Model().Downloader().modelUrl = WideFromUtf8(server.Url("/model.onnx"));
    fake.messageAnswers.push_back(toolkit::MessageAnswer::Yes);
    Frame().Click(kDownloadButton);
    ASSERT_TRUE(w.Model().DownloadRunning());
    // Calls the handler directly with the prepared values. The download has to be running for
    // this, which is why a real one was started first.
    w.Model().OnDownloadProgress(*c.progress);
    EXPECT_EQ(Frame().Text(kDownloadProgressText), c.text);
    EXPECT_EQ(Frame().Position(kDownloadProgress), c.progress->total ? 250 : 0);
    // A second line gets the room of a second line.
    const bool twoLines = std::wstring(c.text).find(L'\n') != std::wstring::npos;
    // The label grows from 16 to 32 pixels for the speed line, which would be cut off otherwise.
    // Whether two lines are expected is read from the text of the case.
    EXPECT_EQ(Frame().Control(kDownloadProgressText).bounds.height, twoLines ? 32 : 16);
    window.reset();  // cancels the held download
  }

  // A stalled server ends the download with the stall report.
  for (const auto& [language, text] :
       {std::pair{std::uint16_t{0x0409}, L"Failed: the server stopped sending"},
        std::pair{std::uint16_t{0x0411}, L"失敗: サーバーからの送信が止まりました"}}) {
    SelectLanguage(language);
    LocalHttpServer server;
    // 1000 bytes arrive and then nothing, while the connection stays open. So neither an error nor
    // an end of the body stops the download, only the stall check.
    server.Route("/model.onnx", HeldAfter(test::ModelBody(3 << 20), 1000));
    MainWindow& w = Open();
    w.Model().Downloader().modelUrl = WideFromUtf8(server.Url("/model.onnx"));
    // Shortened before the click so that the stall is noticed after about 300 ms and the test need
    // not wait for the usual window.
    w.Model().Downloader().stallWindow = std::chrono::milliseconds(300);
    fake.messageAnswers.push_back(toolkit::MessageAnswer::Yes);
    Frame().Click(kDownloadButton);
    ASSERT_TRUE(fake.PumpUntil([&] { return !w.Model().DownloadRunning(); }));
    EXPECT_EQ(Frame().Text(kDownloadProgressText), text);
    window.reset();
  }
  SelectLanguage(0x0409);
}

TEST_F(DownloadTest, DeclinedOrFailedDownloadKeepsTheModelPath) {
  LocalHttpServer server;
  server.Route("/model.onnx", LocalHttpServer::Status(404, "Not Found"));
  MainWindow& w = Open();
  w.Model().Downloader().modelUrl = WideFromUtf8(server.Url("/model.onnx"));
  Frame().Click(kDownloadButton);  // answered No
  // Nothing may be sent to the server before the user has agreed.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(Frame().IsVisible(kDownloadProgress));

  fake.messageAnswers.push_back(toolkit::MessageAnswer::Yes);
  Frame().Click(kDownloadButton);
  // Waits for the button too, since the worker can be done before the window has handled its last
  // report.
  ASSERT_TRUE(fake.PumpUntil([&] { return !w.Model().Downloader().Busy() && Frame().IsEnabled(kDownloadButton); }));
  EXPECT_EQ(Frame().Text(kDownloadProgressText).rfind(L"Failed: ", 0), 0u);
  EXPECT_NE(Frame().Text(kDownloadProgressText).find(L"404"), std::wstring::npos);
  EXPECT_TRUE(Frame().IsVisible(kDownloadProgressText));
  // After a failure the button stays visible for another try, as there is still no model chosen.
  EXPECT_TRUE(Frame().IsVisible(kDownloadButton));
  EXPECT_TRUE(w.Settings().modelPath.empty());

  // In Japanese the reason reads Japanese too.
  window.reset();
  SelectLanguage(0x0411);
  // Opened after the language is switched, so its texts are Japanese from the start. The server
  // still answers 404, and the full text is compared to catch an English reason inside a Japanese
  // line.
  MainWindow& ja = Open();
  ja.Model().Downloader().modelUrl = WideFromUtf8(server.Url("/model.onnx"));
  fake.messageAnswers.push_back(toolkit::MessageAnswer::Yes);
  Frame().Click(kDownloadButton);
  ASSERT_TRUE(fake.PumpUntil([&] { return !ja.Model().DownloadRunning(); }));
  EXPECT_EQ(Frame().Text(kDownloadProgressText), L"失敗: HTTPエラー: 404");
  window.reset();
  SelectLanguage(0x0409);
}

TEST_F(DownloadTest, SelectModelStartsInTheModelsFolderOrBesideTheCurrentModel) {
  MainWindow& w = Open();
  w.Model().SelectModel();  // cancelled
  const fs::path models = root / "data" / "Quorvel" / "Models";
  // Opening the dialog creates the folder when no model is chosen, so the dialog has an existing
  // place to start in.
  EXPECT_TRUE(fs::is_directory(models));
  EXPECT_EQ(fake.fileDialogs.back().options.initialFolder, models);

  // This folder does not exist on disk. The dialog still starts there and offers the current file
  // name, as both are taken from the stored path alone.
  w.Settings().modelPath = (root / "m" / "a.onnx").wstring();
  fake.fileAnswers.push_back(root / "m" / "b.onnx");
  w.Model().SelectModel();
  EXPECT_EQ(fake.fileDialogs.back().options.initialFolder, root / "m");
  EXPECT_EQ(fake.fileDialogs.back().options.initialName, L"a.onnx");
  EXPECT_EQ(w.Settings().modelPath, (root / "m" / "b.onnx").wstring());
}

using BatchDialogTest = UiTest;

void CopyImages(const fs::path& folder, std::initializer_list<const char*> names) {
  fs::create_directories(folder);
  // copy_file fails when the target exists, so a caller that uses the same folder twice has to
  // empty it first.
  for (const char* name : names) fs::copy_file(Fixture("images/sample.jpg"), folder / name);
}

// Long names keep their start and their end; the question names three at most.
TEST(ConflictQuestion, LongNamesAreShortenedInTheMiddle) {
  // The limit is 32 characters, and a name of exactly 32 stays whole. The 48 characters of the
  // last name become 15 from the start, the ellipsis and 16 from the end, which is 32 again.
  struct Case {
    std::wstring name, shown;
  } cases[] = {
      {L"a.ply", L"a.ply"},
      {std::wstring(32, L'n'), std::wstring(32, L'n')},
      {L"holiday_2024_family_trip_to_the_seaside_0001.ply", L"holiday_2024_fa\u2026seaside_0001.ply"},
  };
  for (const auto& c : cases) {
    const std::wstring text = ConflictText({c.name});
    // Cuts the shown name out of the question: it starts after the first ": " and ends at the line
    // break. The other words of the text can change without breaking the test.
    const std::size_t from = text.find(L": ") + 2;
    EXPECT_EQ(text.substr(from, text.find(L'\n') - from), c.shown);
  }
  const std::wstring four = ConflictText({L"a.ply", L"b.ply", L"c.ply", L"d.ply"});
  // Three names are written out and the rest is a number: four conflicts give "(1 more)", and the
  // fourth name must not appear.
  EXPECT_NE(four.find(L"a.ply, b.ply, c.ply, \u2026 (1 more)"), std::wstring::npos);
  EXPECT_EQ(four.find(L"d.ply"), std::wstring::npos);
}

TEST_F(BatchDialogTest, RunWithARenameConflictThenCloses) {
  MainWindow& w = Ready(*this, Open(), Fixture("images/sample.jpg"));
  CopyImages(root / "in", {"a.jpg", "b.jpg"});
  Touch(root / "out" / "a.ply");
  // Answered in this order: the first Browse click takes the input folder and the second the
  // output folder.
  fake.folderAnswers = {root / "in", root / "out"};
  // Set by the script of the batch dialog and used by that of the conflict question, which runs
  // while the batch dialog is still open. It has to outlive both scripts.
  toolkit::fake::FakeDialog* batch = nullptr;
  fake.modalScripts[batch_ids::kConflictDialog] = [&](toolkit::fake::FakeDialog& d) {
    EXPECT_EQ(d.Title(), L"Conflict Resolution");
    EXPECT_EQ(d.Text(batch_ids::kConflictRename), L"Rename All (Keep Both)");
    EXPECT_EQ(d.Text(batch_ids::kConflictText),
              L"1 output files already exist in the destination folder: a.ply\n"
              L"How would you like to handle conflicts?");
    // The seconds of the question are not the conversion's.
    EXPECT_FALSE(batch->TimerRunning(batch_ids::kElapsedTimer));
    d.Click(batch_ids::kConflictRename);
  };
  // The scripts are stored before the command that opens the dialog, because a modal dialog
  // returns only after it has closed and the test could not act on it in between.
  fake.modalScripts[batch_ids::kDialog] = [&](toolkit::fake::FakeDialog& d) {
    batch = &d;
    EXPECT_EQ(d.Text(batch_ids::kStatus), L"Ready");
    EXPECT_EQ(d.Text(batch_ids::kOutputEdit), w.Settings().outputDir);
    EXPECT_FALSE(d.IsVisible(batch_ids::kOpenOutput));
    d.Click(batch_ids::kInputBrowse);
    d.Click(batch_ids::kOutputBrowse);
    d.Click(batch_ids::kStart);
    EXPECT_FALSE(d.IsEnabled(batch_ids::kStart));
    EXPECT_TRUE(d.TimerRunning(batch_ids::kElapsedTimer));
    Frame().PressKey(toolkit::kKeyQ);  // the main window stays while the dialog is open
    Frame().RequestClose();
    EXPECT_FALSE(Frame().destroyed);
    // The Close button appears when the run has ended, so it marks the end of the wait. The
    // conflict question has been answered by then too.
    ASSERT_TRUE(fake.PumpUntil([&] { return d.IsVisible(batch_ids::kClose); }));
    EXPECT_EQ(d.Text(batch_ids::kStatus), L"Batch conversion complete! 2 converted, 0 failed");
    EXPECT_EQ(d.Position(batch_ids::kProgress), 100);
    EXPECT_EQ(d.Text(batch_ids::kClose), L"Close Dialog");
    EXPECT_FALSE(d.IsVisible(batch_ids::kCancel));
    EXPECT_FALSE(d.TimerRunning(batch_ids::kElapsedTimer));
    const auto& status = d.Control(batch_ids::kStatus).history;
    // The files come in name order.
    EXPECT_EQ(status[1], L"Processing 1 / 2: a.jpg");
    EXPECT_TRUE(Contains(status, L"Processing 2 / 2: b.jpg"));
    EXPECT_TRUE(Contains(d.Control(batch_ids::kElapsed).history, L"Elapsed: 0 sec"));
    EXPECT_FALSE(d.TimerRunning(batch_ids::kElapsedTimer));
    // The run converted files: their folder can be opened from here.
    ASSERT_TRUE(d.IsVisible(batch_ids::kOpenOutput));
    EXPECT_EQ(d.Text(batch_ids::kOpenOutput), L"Open Output Folder");
    d.Click(batch_ids::kOpenOutput);
    EXPECT_EQ(fake.openedDocuments, std::vector<fs::path>{root / "out"});
    d.Click(batch_ids::kClose);
  };
  w.OnCommand(kBatchButton, toolkit::Notify::Clicked);
  EXPECT_EQ(fake.modalsShown, (std::vector<int>{batch_ids::kDialog, batch_ids::kConflictDialog}));
  EXPECT_TRUE(fs::exists(root / "out" / "a(1).ply"));
  EXPECT_TRUE(fs::exists(root / "out" / "b.ply"));
  // Touch wrote a single byte, so a size of 1 shows that the existing file was not replaced. The
  // new result for a.jpg went to a(1).ply.
  EXPECT_EQ(fs::file_size(root / "out" / "a.ply"), 1u);  // kept
  EXPECT_FALSE(Frame().destroyed);
}

TEST_F(BatchDialogTest, TheClosingStatusCountsTheFailedFilesInTheUsersLanguage) {
  const struct {
    std::uint16_t language;
    const wchar_t* status;
    const wchar_t* elapsed;  // before the first run
  } cases[] = {
      {0x0409, L"Batch conversion complete! 1 converted, 1 failed", L"Elapsed: 0 sec"},
      {0x0411, L"一括変換が完了しました！ 1 件変換、1 件失敗", L"経過時間: 0 秒"},
  };
  MainWindow& w = Ready(*this, Open(), Fixture("images/sample.jpg"));
  CopyImages(root / "in", {"a.jpg"});
  // The picture cannot be read, so this file fails. The batch has to count it and carry on, which
  // gives one converted and one failed.
  std::ofstream(root / "in" / "broken.jpg") << "not a picture";
  fs::create_directories(root / "out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    SelectLanguage(c.language);
    // Removes the result of the round before, so that no conflict question comes up; this test has
    // no script for one. On the first round there is nothing to remove and that is no error.
    fs::remove(root / "out" / "a.ply");
    fake.modalScripts[batch_ids::kDialog] = [&](toolkit::fake::FakeDialog& d) {
      EXPECT_EQ(d.Text(batch_ids::kElapsed), c.elapsed);
      d.SetText(batch_ids::kInputEdit, (root / "in").wstring());
      d.SetText(batch_ids::kOutputEdit, (root / "out").wstring());
      d.Click(batch_ids::kStart);
      ASSERT_TRUE(fake.PumpUntil([&] { return d.IsVisible(batch_ids::kClose); }));
      EXPECT_EQ(d.Text(batch_ids::kStatus), c.status);
      d.Click(batch_ids::kClose);
    };
    w.RunBatchDialog();
    EXPECT_TRUE(fs::exists(root / "out" / "a.ply"));
  }
}

TEST_F(BatchDialogTest, CancelEndsTheRunWithoutConvertingAndEscClosesWhenIdle) {
  // Cancel pressed while the conflict question is open, and the question answered Cancel.
  for (int answer : {batch_ids::kConflictOverwrite, batch_ids::kConflictCancel}) {
    SCOPED_TRACE(answer);
    MainWindow& w = Open();
    // Both folders are made again for each answer, since CopyImages cannot copy over files that
    // are already there.
    fs::remove_all(root / "in");
    fs::remove_all(root / "out");
    CopyImages(root / "in", {"a.jpg", "b.jpg", "c.jpg"});
    Touch(root / "out" / "a.ply");
    toolkit::fake::FakeDialog* batch = nullptr;
    fake.modalScripts[batch_ids::kConflictDialog] = [&](toolkit::fake::FakeDialog& d) {
      batch->Click(batch_ids::kCancel);
      EXPECT_EQ(batch->Text(batch_ids::kStatus),
                L"Cancelling: the current file is stopped and not saved.");
      d.Click(answer);
    };
    fake.modalScripts[batch_ids::kDialog] = [&](toolkit::fake::FakeDialog& d) {
      batch = &d;
      d.SetText(batch_ids::kInputEdit, (root / "in").wstring());
      d.SetText(batch_ids::kOutputEdit, (root / "out").wstring());
      d.Click(batch_ids::kStart);
      ASSERT_TRUE(fake.PumpUntil([&] { return d.IsVisible(batch_ids::kClose); }));
      // The question comes before any conversion, so both counts are 0, and without a converted
      // file there is no button to open the folder.
      EXPECT_EQ(d.Text(batch_ids::kStatus), L"Batch conversion cancelled. 0 converted, 0 failed");
      EXPECT_FALSE(d.IsVisible(batch_ids::kOpenOutput));
      d.RequestClose();  // Esc after the run closes the dialog
    };
    w.RunBatchDialog();
    EXPECT_FALSE(fs::exists(root / "out" / "b.ply"));
    EXPECT_FALSE(fs::exists(root / "out" / "a(1).ply"));
  }
}

TEST_F(BatchDialogTest, CancelStopsTheRunningFile) {
  MainWindow& w = Open();
  w.Settings().modelPath = Fixture("models/slow.onnx").wstring();  // minutes unless stopped
  CopyImages(root / "in", {"a.jpg", "b.jpg"});
  fs::create_directories(root / "out");
  fake.modalScripts[batch_ids::kDialog] = [&](toolkit::fake::FakeDialog& d) {
    d.SetText(batch_ids::kInputEdit, (root / "in").wstring());
    d.SetText(batch_ids::kOutputEdit, (root / "out").wstring());
    d.Click(batch_ids::kStart);
    // Waits until the first file is being worked on, so that Cancel stops a running conversion and
    // not a batch that has yet to begin.
    ASSERT_TRUE(fake.PumpUntil([&] {
      return d.Text(batch_ids::kStatus).rfind(L"Processing 1 / 2", 0) == 0;
    }));
    d.Click(batch_ids::kCancel);
    EXPECT_EQ(d.Text(batch_ids::kStatus), L"Cancelling: the current file is stopped and not saved.");
    ASSERT_TRUE(fake.PumpUntil([&] { return d.IsVisible(batch_ids::kClose); }));
    // The stopped file counts as neither converted nor failed.
    EXPECT_EQ(d.Text(batch_ids::kStatus), L"Batch conversion cancelled. 0 converted, 0 failed");
    d.Click(batch_ids::kClose);
  };
  w.RunBatchDialog();
  // An empty folder shows that the stopped file left neither a result nor a temporary file, and
  // that the second file was never begun.
  EXPECT_TRUE(fs::is_empty(root / "out"));
}

// Start says what it needs; typed folders are held to what the picker gives (an existing
// folder); an error of the run itself ends it with its text.
TEST_F(BatchDialogTest, StartSaysWhatItNeedsAndChecksTypedFolders) {
  MainWindow& w = Open();
  Touch(root / "file.txt");
  CopyImages(root / "in", {"a.jpg"});
  const std::wstring missing = (root / "missing").wstring();
  const std::wstring file = (root / "file.txt").wstring();
  fake.modalScripts[batch_ids::kDialog] = [&](toolkit::fake::FakeDialog& d) {
    // Each row has one fault, and the status has to name it. The folders are checked when Start is
    // pressed, so both an empty box and a path to a plain file are refused there.
    const struct {
      std::wstring input, output, status;
    } refused[] = {
        {L"", root.wstring(), L"Choose an input folder."},
        {(root / "in").wstring(), L"", L"Choose an output folder."},
        {missing, root.wstring(), L"Folder not found: " + missing},
        {(root / "in").wstring(), file, L"Folder not found: " + file},
    };
    for (const auto& c : refused) {
      d.SetText(batch_ids::kInputEdit, c.input);
      d.SetText(batch_ids::kOutputEdit, c.output);
      d.Click(batch_ids::kStart);
      // A refused start leaves the dialog as it was: Start can be pressed again at once and no
      // time is being counted.
      EXPECT_TRUE(d.IsEnabled(batch_ids::kStart));
      EXPECT_FALSE(d.TimerRunning(batch_ids::kElapsedTimer));
      EXPECT_EQ(d.Text(batch_ids::kStatus), c.status);
    }
    d.SetText(batch_ids::kInputEdit, (root / "in").wstring());
    d.SetText(batch_ids::kOutputEdit, (root / "out-typed").wstring());
    fs::create_directories(root / "out-typed");
    // The claim keeps the generation job taken, so the batch cannot start although both folders
    // are good. Giving it up below lets the same click succeed.
    auto generating = w.Generate().Job().Reserve();  // a generation from before the dialog still runs
    d.Click(batch_ids::kStart);
    EXPECT_TRUE(d.IsEnabled(batch_ids::kStart));
    EXPECT_NE(d.Text(batch_ids::kStatus).find(L"generation is still running"), std::wstring::npos);
    generating.reset();
    d.Click(batch_ids::kStart);  // no model: the run ends at its first file with one error
    ASSERT_TRUE(fake.PumpUntil([&] { return d.IsVisible(batch_ids::kClose); }));
    // A missing model is not the fault of one picture, so the run ends with an error text and not
    // with a count of failed files.
    EXPECT_EQ(d.Text(batch_ids::kStatus).rfind(L"Error: ", 0), 0u);
    EXPECT_FALSE(d.IsVisible(batch_ids::kOpenOutput));
    d.Click(batch_ids::kClose);
  };
  w.RunBatchDialog();
  // Only the batch dialog was shown. The output folder was empty, so there was no conflict to ask
  // about.
  EXPECT_EQ(fake.modalsShown, (std::vector<int>{batch_ids::kDialog}));
  EXPECT_TRUE(fs::is_empty(root / "out-typed"));
}

TEST(BatchDialogTemplates, ConflictAnswersMapToPolicies) {
  EXPECT_EQ(ConflictPolicyFromResult(batch_ids::kConflictOverwrite), BatchConflictPolicy::Overwrite);
  EXPECT_EQ(ConflictPolicyFromResult(batch_ids::kConflictRename), BatchConflictPolicy::Rename);
  // Cancel is also the answer for leaving the question without choosing, so closing it can neither
  // overwrite nor add a file.
  EXPECT_EQ(ConflictPolicyFromResult(batch_ids::kConflictCancel), BatchConflictPolicy::Cancel);
  EXPECT_EQ(ConflictPolicyFromResult(2), BatchConflictPolicy::Cancel);  // Esc, close box
}

}  // namespace
}  // namespace quorvel::test
