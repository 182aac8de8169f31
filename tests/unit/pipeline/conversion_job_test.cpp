/*
 * Tests of ConversionJob that run ONNX models on test images and check the returned result, the
 * callbacks and the PLY file left in a scratch folder. Run has its result ready on return, while
 * Start works in the background, so those tests wait for the completion callback and then for the
 * job before they look at recorded data. Progress callbacks also steer the job: a test can hold
 * the worker, throw, or request a cancel from inside a stage's report. A cancel request outlasts
 * an idle job, so it must be cleared before the next Run, whereas Start clears it itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/conversion_job.h"
#include "pipeline/session_cache.h"
#include "platform/text.h"
#include "support/files.h"
#include "support/ply_file.h"

namespace quorvel {
namespace {

using test::ImagePath;
using test::ModelPath;
using test::ReadPly;
using test::ScratchDir;

// (ok, the output path or the error's English line) of a result.
std::pair<bool, std::wstring> Outcome(const ConversionResult& result) {
  // The error is dereferenced only when ok() is false, so a failed result must carry one.
  return {result.ok(), result.ok() ? result.outputPath : EnglishText(*result.error)};
}

// Records every callback of a job: the stages as their English texts.
struct Recorder {
  // Guards both vectors, since after Start the callbacks run while the test thread goes on. Tests
  // read the vectors without it only once Run or Wait has returned.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::wstring> progress;
  std::vector<std::pair<bool, std::wstring>> completions;

  // Replaces both callables and captures this, so the recorder must outlive the job's use of them.
  // Tests that need their own onProgress set it after Attach and keep the onComplete installed
  // here.
  void Attach(ConversionJob& job) {
    job.onProgress = [this](const ConversionProgress& stage) {
      std::lock_guard lock(mutex);
      progress.push_back(EnglishText(stage));
    };
    job.onComplete = [this](const ConversionResult& result) {
      std::lock_guard lock(mutex);
      completions.push_back(Outcome(result));
      changed.notify_all();
    };
  }
  void WaitForCompletion() {
    std::unique_lock lock(mutex);
    // The predicate covers a completion that arrived before the wait began, as well as spurious
    // wakeups. It stays true until completions is cleared.
    changed.wait(lock, [this] { return !completions.empty(); });
  }
};

std::wstring W(const std::filesystem::path& p) { return WideFromPath(p); }

// Silences the trace of the conversions a test runs.
struct QuietTrace {
  // GoogleTest allows one stdout capture at a time, so two of these must not overlap. The
  // destructor ends the capture and drops the text.
  QuietTrace() { ::testing::internal::CaptureStdout(); }
  ~QuietTrace() { ::testing::internal::GetCapturedStdout(); }
};

TEST(ConversionJob, RunReportsEveryStageThenTheOutputPath) {
  ScratchDir dir;
  const std::wstring output = W(dir / "out.ply");
  ConversionJob job;
  Recorder rec;
  rec.Attach(job);
  QuietTrace quiet;
  EXPECT_TRUE(job.Run(W(ModelPath("single_3d.onnx")), W(ImagePath("orient_6.jpg")), output, 1.0f, 0));
  const std::vector<std::wstring> stages = {L"Preprocessing image\u2026",
                                            L"Running ONNX inference (CPU)\u2026",
                                            L"Unprojecting Gaussians\u2026", L"Saving PLY\u2026"};
  // Compares order and count as well as the texts, so a repeated or skipped stage fails here.
  EXPECT_EQ(rec.progress, stages);
  ASSERT_EQ(rec.completions.size(), 1u);
  EXPECT_TRUE(rec.completions[0].first);
  EXPECT_EQ(rec.completions[0].second, output);
  const auto ply = ReadPly(dir / "out.ply");
  EXPECT_EQ(ply.vertices.size(), 64u);
  EXPECT_EQ(ply.imageSize[0], 640u);
  EXPECT_EQ(ply.imageSize[1], 480u);
  EXPECT_FALSE(job.Busy());
}

TEST(ConversionJob, FailuresEndInOneCompletionAndNoFile) {
  ScratchDir dir;
  const std::wstring image = W(ImagePath("orient_1.jpg"));
  struct Case {
    const char* what;
    std::wstring model, image;
    int32_t provider;
    // A stage is reported before its work starts, so the count includes the failing stage: 1 means
    // preprocessing failed, 2 means inference did. Loading the model belongs to the second, as the
    // missing model's case shows.
    size_t stages;  // progress texts before the failure
    std::wstring prefix;
  } cases[] = {
      {"missing image", W(ModelPath("single_3d.onnx")), W(ImagePath("missing.jpg")), kProviderCpu, 1,
       L"Failed to open file for stb_image"},
      {"TIFF image", W(ModelPath("single_3d.onnx")), W(ImagePath("orient_6.tif")), kProviderCpu, 1,
       L"stb_image failed to load (unknown image type)"},
      {"wrong input name", W(ModelPath("bad_input.onnx")), image, kProviderCpu, 2,
       L"Unexpected model input: pixels"},
      {"missing model", W(dir / "none.onnx"), image, kProviderCpu, 2, L""},
      {"CUDA not offered", W(ModelPath("single_3d.onnx")), image, kProviderCuda, 2,
       L"CUDAExecutionProvider not found in the loaded DLL. Supported: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConversionJob job;
    Recorder rec;
    rec.Attach(job);
    const auto output = dir / "out.ply";
    ConversionResult result;
    {
      // The inner block ends the capture before the checks, so their failure messages still reach
      // stdout.
      QuietTrace quiet;
      result = job.Run(c.model, c.image, W(output), 1.0f, c.provider);
    }
    EXPECT_FALSE(result);
    // The model's failures are told apart from the image's.
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->stage,
              c.stages == 1 ? ConversionStage::Preprocessing : ConversionStage::Inference);
    EXPECT_EQ(rec.progress.size(), c.stages);
    if (c.stages == 2) {
      // The report names the requested provider before its availability is known: the CUDA case
      // first shows the CUDA text and then fails with the not-found error.
      EXPECT_EQ(rec.progress[1], c.provider == kProviderCuda ? L"Running ONNX inference (CUDA)\u2026"
                                                 : L"Running ONNX inference (CPU)\u2026");
    }
    ASSERT_EQ(rec.completions.size(), 1u);
    EXPECT_FALSE(rec.completions[0].first);
    EXPECT_FALSE(rec.completions[0].second.empty());
    // rfind with position 0 can match only at the start, which makes this a starts-with test. It
    // leaves room for endings that vary, such as the list of supported providers.
    EXPECT_EQ(rec.completions[0].second.rfind(c.prefix, 0), 0u) << Utf8FromWide(rec.completions[0].second);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST(ConversionJob, ExceptionTextsAndEmptyCallables) {
  ScratchDir dir;
  QuietTrace quiet;
  struct Case {
    std::function<void()> fail;
    // What the job must report for the exception. A thrown int carries no text, so a fixed message
    // takes its place. In the runtime_error case the bytes C3 A9 decode from UTF-8 to U+00E9,
    // while FF cannot occur in UTF-8 and becomes U+FFFD.
    std::wstring message;
  } cases[] = {
      {[] { throw 42; }, L"Unknown error during inference."},
      {[] { throw std::bad_alloc(); }, L"bad allocation"},
      {[] { throw std::runtime_error("caf\xC3\xA9 \xFF"); }, L"caf\u00E9 \uFFFD"},
      {[] { throw std::runtime_error(""); }, L""},
  };
  for (const auto& c : cases) {
    ConversionJob job;
    std::vector<std::wstring> messages;
    // Throws from the first progress report, inside Run. The exception must not escape: Run
    // returns false and onComplete gets the text exactly once.
    job.onProgress = [&c](const ConversionProgress&) { c.fail(); };
    job.onComplete = [&messages](const ConversionResult& result) {
      messages.push_back(Outcome(result).second);
    };
    EXPECT_FALSE(job.Run(W(ModelPath("single_3d.onnx")), W(ImagePath("orient_1.jpg")),
                         W(dir / "a.ply"), 1.0f, 0));
    EXPECT_EQ(messages, std::vector<std::wstring>{c.message});
  }

  // Calling an empty std::function throws std::bad_function_call, so the job has to test its
  // callables first. One successful and one failing run cover both ways to the end.
  ConversionJob silent;  // no callables at all
  EXPECT_TRUE(silent.Run(W(ModelPath("five.onnx")), W(ImagePath("orient_1.jpg")),
                         W(dir / "b.ply"), 0.5f, -1));
  EXPECT_EQ(ReadPly(dir / "b.ply").vertices.size(), 32u);
  EXPECT_FALSE(silent.Run(W(ModelPath("five.onnx")), W(ImagePath("missing.jpg")),
                          W(dir / "c.ply"), 1.0f, 2));
}

TEST(ConversionJob, StartCreatesTheFolderAndRefusesWhileBusy) {
  ScratchDir dir;
  const auto output = dir / "a" / "b" / "out.ply";
  ConversionJob job;
  Recorder rec;
  rec.Attach(job);
  // Hold the worker in its first stage until the test has tried a second start.
  std::mutex gate;
  std::unique_lock hold(gate);
  job.onProgress = [&](const ConversionProgress& stage) {
    // The guard lives only for this if statement: the worker blocks until the test unlocks hold,
    // then frees gate at once. rec.mutex is taken afterwards, so it is not held while the worker
    // is blocked.
    if (stage.stage == ConversionStage::Preprocessing) std::lock_guard wait(gate);
    std::lock_guard lock(rec.mutex);
    rec.progress.push_back(EnglishText(stage));
  };
  QuietTrace quiet;
  ASSERT_TRUE(job.Start(W(ModelPath("single_2d.onnx")), W(ImagePath("orient_3.jpg")),
                        W(output), 1.0f, 2));
  // Not a matter of timing, as the worker cannot get past its first report while gate is held. The
  // folder must likewise exist by the time Start returns.
  EXPECT_TRUE(job.Busy());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  EXPECT_FALSE(job.Start(W(ModelPath("single_2d.onnx")), W(ImagePath("orient_3.jpg")),
                         W(dir / "other.ply"), 1.0f, 0));
  // Must come before the wait, which would otherwise not end: completion needs the worker to pass
  // gate.
  hold.unlock();
  rec.WaitForCompletion();
  // Completion is signalled from inside the callback, so the worker may still be finishing it.
  // Wait comes before the unlocked reads, and before rec, declared after job and so destroyed
  // first, goes away.
  job.Wait();
  ASSERT_EQ(rec.completions.size(), 1u);
  EXPECT_TRUE(rec.completions[0].first);
  EXPECT_EQ(rec.completions[0].second, W(output));
  EXPECT_EQ(rec.progress.size(), 4u);
  // Start was given provider 2, yet the stage text names the CPU.
  EXPECT_EQ(rec.progress[1], L"Running ONNX inference (CPU)\u2026");
  EXPECT_FALSE(std::filesystem::exists(dir / "other.ply"));
  EXPECT_TRUE(std::filesystem::exists(output));
}

// Names in a folder, hidden temporary files included.
std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // The iteration order is unspecified, which is harmless while callers expect at most one name.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(ConversionJob, CancelAtEachStageKeepsTheOldFileAndTheSession) {
  ScratchDir dir;
  const auto output = dir / "out.ply";
  const std::wstring model = W(ModelPath("large.onnx"));  // two blocks of records to write
  QuietTrace quiet;
  ConversionJob job;
  ASSERT_TRUE(job.Run(model, W(ImagePath("orient_1.jpg")), W(output), 1.0f, 0));  // session made
  const std::string oldBytes = "an earlier result";
  // Read after the first full run, so the session that run needed is part of the baseline.
  const std::uint64_t creations = SharedSessionCache().Creations();

  // The request comes with the stage's report, so the stage's own check sees it.
  for (const ConversionStage stage : {ConversionStage::Preprocessing, ConversionStage::Inference,
                                      ConversionStage::Unprojecting, ConversionStage::Writing}) {
    SCOPED_TRACE(static_cast<int>(stage));
    // Renewed on each pass, because the full run that ends a pass replaces these bytes with a real
    // PLY.
    test::WriteBytes(output, oldBytes);
    Recorder rec;
    rec.Attach(job);
    // Reports seen in the cancelled run. With stage set to Inference they are Preprocessing,
    // Inference, so back() is the stage that asked for the cancel.
    std::vector<ConversionStage> stages;
    job.onProgress = [&](const ConversionProgress& progress) {
      stages.push_back(progress.stage);
      if (progress.stage == stage) job.RequestCancel();
    };
    const ConversionResult result = job.Run(model, W(ImagePath("orient_1.jpg")), W(output), 1.0f, 0);
    EXPECT_FALSE(result);
    EXPECT_TRUE(job.LastRunCancelled());
    EXPECT_EQ(stages.back(), stage);  // nothing runs on after the stage
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->stage, stage);
    ASSERT_EQ(rec.completions.size(), 1u);
    EXPECT_EQ(rec.completions[0], std::make_pair(false, std::wstring(L"Generation cancelled.")));
    EXPECT_EQ(test::ReadBytes(output), oldBytes);
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.ply"});  // no temporary left

    // Reusable at once, with the session kept.
    job.ClearCancel();
    job.onProgress = nullptr;
    EXPECT_TRUE(job.Run(model, W(ImagePath("orient_1.jpg")), W(output), 1.0f, 0));
    EXPECT_FALSE(job.LastRunCancelled());
    EXPECT_EQ(ReadPly(output).vertices.size(), 150000u);
    job.onComplete = nullptr;  // rec ends with this pass
  }
  // Four cancelled and four full runs have passed since the baseline, and none may have made a new
  // session.
  EXPECT_EQ(SharedSessionCache().Creations(), creations);

  // Without an old file, a cancelled run creates none.
  std::filesystem::remove(output);
  // Made while the job is idle, the request is kept and cancels the Run that follows.
  job.RequestCancel();
  EXPECT_FALSE(job.Run(model, W(ImagePath("orient_1.jpg")), W(output), 1.0f, 0));
  EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(ConversionJob, CancelStopsARunningInferenceAndAStartedJob) {
  ScratchDir dir;
  const auto output = dir / "slow.ply";
  QuietTrace quiet;
  ConversionJob job;
  Recorder rec;
  rec.Attach(job);
  std::mutex mutex;
  std::condition_variable inferring;
  bool started = false;
  job.onProgress = [&](const ConversionProgress& stage) {
    if (stage.stage != ConversionStage::Inference) return;
    // The flag changes under the mutex that the waiting test holds while it checks it, so the
    // wake-up cannot be lost.
    std::lock_guard lock(mutex);
    started = true;
    inferring.notify_all();
  };
  // The model works for minutes: only a run stopped between its kernels ends soon.
  ASSERT_TRUE(job.Start(W(ModelPath("slow.onnx")), W(ImagePath("orient_1.jpg")), W(output), 1.0f, 0));
  {
    std::unique_lock lock(mutex);
    inferring.wait(lock, [&] { return started; });
  }
  // Give ONNX Runtime time to make the session (about a second) and start the run, then stop
  // it. The cache cannot be asked: its lock is held for as long as the run lasts. A request
  // that came before the run would stop it at its first kernel, so the test holds either way.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  job.RequestCancel();
  rec.WaitForCompletion();
  job.Wait();
  EXPECT_FALSE(job.Busy());
  EXPECT_TRUE(job.LastRunCancelled()) << Utf8FromWide(rec.completions[0].second);
  EXPECT_EQ(rec.completions[0].second, L"Generation cancelled.");
  EXPECT_TRUE(Listing(dir.path()).empty());
  // The next Start clears the request.
  rec.completions.clear();
  job.onProgress = nullptr;
  ASSERT_TRUE(job.Start(W(ModelPath("single_3d.onnx")), W(ImagePath("orient_1.jpg")), W(output), 1.0f, 0));
  rec.WaitForCompletion();
  job.Wait();
  // Success without a ClearCancel call shows that Start dropped the old request.
  EXPECT_TRUE(rec.completions[0].first);
}

TEST(ConversionJob, StartFailureReleasesTheJob) {
  ScratchDir dir;
  // A regular file stands where the output path needs a folder, so creating the parents throws.
  test::WriteBytes(dir / "file", "x");
  ConversionJob job;
  // The output folder cannot be created below a file.
  EXPECT_THROW(job.Start(L"m.onnx", L"i.jpg", W(dir / "file" / "sub" / "out.ply"), 1.0f, 0),
               std::filesystem::filesystem_error);
  // A job still marked busy would turn down later Start calls, so that mark must be gone when the
  // exception reaches the caller.
  EXPECT_FALSE(job.Busy());
}

}  // namespace
}  // namespace quorvel
