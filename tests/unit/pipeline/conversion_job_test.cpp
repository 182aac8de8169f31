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
#include "platform/text.h"
#include "support/files.h"
#include "support/ply_file.h"

namespace quorvel {
namespace {

using test::ImagePath;
using test::ModelPath;
using test::ReadPly;
using test::ScratchDir;

// Records every callback of a job.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::wstring> progress;
  std::vector<std::pair<bool, std::wstring>> completions;

  void Attach(ConversionJob& job) {
    job.onProgress = [this](const std::wstring& text) {
      std::lock_guard lock(mutex);
      progress.push_back(text);
    };
    job.onComplete = [this](bool ok, const std::wstring& text) {
      std::lock_guard lock(mutex);
      completions.emplace_back(ok, text);
      changed.notify_all();
    };
  }
  void WaitForCompletion() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !completions.empty(); });
  }
};

std::wstring W(const std::filesystem::path& p) { return WideFromPath(p); }

// Silences the trace of the conversions a test runs.
struct QuietTrace {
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
  EXPECT_EQ(rec.progress, stages);
  ASSERT_EQ(rec.completions.size(), 1u);
  EXPECT_TRUE(rec.completions[0].first);
  EXPECT_EQ(rec.completions[0].second, output);
  const auto ply = ReadPly(dir / "out.ply");
  EXPECT_EQ(ply.vertices.size(), 64u);
  EXPECT_EQ(ply.imageSize[0], 640u);
  EXPECT_EQ(ply.imageSize[1], 480u);
  EXPECT_FALSE(job.busy.load());
}

TEST(ConversionJob, FailuresEndInOneCompletionAndNoFile) {
  ScratchDir dir;
  const std::wstring image = W(ImagePath("orient_1.jpg"));
  struct Case {
    const char* what;
    std::wstring model, image;
    int32_t provider;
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
    {
      QuietTrace quiet;
      EXPECT_FALSE(job.Run(c.model, c.image, W(output), 1.0f, c.provider));
    }
    EXPECT_EQ(rec.progress.size(), c.stages);
    if (c.stages == 2) {
      EXPECT_EQ(rec.progress[1], c.provider == kProviderCuda ? L"Running ONNX inference (CUDA)\u2026"
                                                 : L"Running ONNX inference (CPU)\u2026");
    }
    ASSERT_EQ(rec.completions.size(), 1u);
    EXPECT_FALSE(rec.completions[0].first);
    EXPECT_FALSE(rec.completions[0].second.empty());
    EXPECT_EQ(rec.completions[0].second.rfind(c.prefix, 0), 0u) << Utf8FromWide(rec.completions[0].second);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST(ConversionJob, ExceptionTextsAndEmptyCallables) {
  ScratchDir dir;
  QuietTrace quiet;
  struct Case {
    std::function<void()> fail;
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
    job.onProgress = [&c](const std::wstring&) { c.fail(); };
    job.onComplete = [&messages](bool, const std::wstring& text) { messages.push_back(text); };
    EXPECT_FALSE(job.Run(W(ModelPath("single_3d.onnx")), W(ImagePath("orient_1.jpg")),
                         W(dir / "a.ply"), 1.0f, 0));
    EXPECT_EQ(messages, std::vector<std::wstring>{c.message});
  }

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
  job.onProgress = [&](const std::wstring& text) {
    if (text == L"Preprocessing image\u2026") std::lock_guard wait(gate);
    std::lock_guard lock(rec.mutex);
    rec.progress.push_back(text);
  };
  QuietTrace quiet;
  ASSERT_TRUE(job.Start(W(ModelPath("single_2d.onnx")), W(ImagePath("orient_3.jpg")),
                        W(output), 1.0f, 2));
  EXPECT_TRUE(job.busy.load());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
  EXPECT_FALSE(job.Start(W(ModelPath("single_2d.onnx")), W(ImagePath("orient_3.jpg")),
                         W(dir / "other.ply"), 1.0f, 0));
  hold.unlock();
  rec.WaitForCompletion();
  job.Wait();
  ASSERT_EQ(rec.completions.size(), 1u);
  EXPECT_TRUE(rec.completions[0].first);
  EXPECT_EQ(rec.completions[0].second, W(output));
  EXPECT_EQ(rec.progress.size(), 4u);
  EXPECT_EQ(rec.progress[1], L"Running ONNX inference (CPU)\u2026");
  EXPECT_FALSE(std::filesystem::exists(dir / "other.ply"));
  EXPECT_TRUE(std::filesystem::exists(output));
}

TEST(ConversionJob, StartFailureReleasesTheJob) {
  ScratchDir dir;
  test::WriteBytes(dir / "file", "x");
  ConversionJob job;
  // The output folder cannot be created below a file.
  EXPECT_THROW(job.Start(L"m.onnx", L"i.jpg", W(dir / "file" / "sub" / "out.ply"), 1.0f, 0),
               std::filesystem::filesystem_error);
  EXPECT_FALSE(job.busy.load());
}

}  // namespace
}  // namespace quorvel
