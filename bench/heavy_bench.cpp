// Conversions with the model of the real model's weight (sharp_heavy.onnx, 1.2 GB of fp16
// weights). Only one heavy session is alive at any time: the pipeline's cache is emptied
// before the bare baseline makes its own.
//
// BM_HeavyFirst: the first conversion's inference (the cache empty: session creation + run)
//   beside a bare session creation + run; also reported apart: the bare creation, the bare run
//   and the pipeline's run with the kept session.
// BM_HeavyBatch: a batch of 10 photos with the session kept (ours) beside the same batch with a
//   session made for every file, as before (old); per-photo time after the first beside a bare
//   run on a held session.
// These two measure the kept session and run with the optimised model copy off, so that the
// pipeline's side makes its session from the original as the bare side does.
//
// BM_HeavyPrepared/copy:1: Generate to the written PLY when the model was chosen long before
//   (its session made by SessionPreparer from the optimised copy) beside a bare run on a session
//   made just before it (neither creation timed); copy:0 the same with the session made from
//   the original.
// BM_HeavyCancel: the time from a cancel request to the job's end, for cancels at fractions of
//   the run's inference, in preprocessing and in writing.
// BM_HeavyKernels: one bare run with ONNX Runtime's profiling on, written to
//   <bench-out>/heavy_profile.json (its longest kernel is the bound of a cancel).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_ort.h"
#include "batch/batch_converter.h"
#include "bench_data.h"
#include "paired.h"
#include "pipeline/conversion_job.h"
#include "pipeline/inference.h"
#include "pipeline/model_cache.h"
#include "pipeline/session_cache.h"
#include "pipeline/session_preparer.h"
#include "platform/text.h"

namespace quorvel::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kBatchPhotos = 10;

bool HeavyModelMissing(benchmark::State& state) {
  if (FileSize(HeavyModelPath()) != 0) return false;
  state.SkipWithError("sharp_heavy.onnx missing: build the bench_models target");
  return true;
}

PreparedImage BenchImage() {
  PreparedImage image;
  image.tensor = InputTensor();
  image.width = 4032;
  image.height = 3024;
  image.focalPx = 4032.0f;
  return image;
}

void BM_HeavyFirst(benchmark::State& state) {
  if (HeavyModelMissing(state)) return;
  const ModelCacheOff off;
  const std::wstring wideModel = WideFromPath(HeavyModelPath());
  const std::string model = HeavyModelPath().string();
  const PreparedImage image = BenchImage();
  std::vector<double> oursRun, bareCreate, bareRun;
  RunPaired(
      state,
      [&] {
        SharedSessionCache().Clear();
        const auto start = Clock::now();
        {
          GaussianSet set = RunInference(wideModel, image, 1.0f, 0);
          benchmark::DoNotOptimize(set.means.data.data());
        }
        const double first = MillisecondsSince(start);
        const auto again = Clock::now();
        {
          GaussianSet set = RunInference(wideModel, image, 1.0f, 0);
          benchmark::DoNotOptimize(set.means.data.data());
        }
        oursRun.push_back(MillisecondsSince(again));
        SharedSessionCache().Clear();
        return first;
      },
      [&] {
        const auto start = Clock::now();
        OrtSession* session = BareCreate(model);
        const auto created = Clock::now();
        bareCreate.push_back(std::chrono::duration<double, std::milli>(created - start).count());
        {
          std::vector<float> copy;
          BareRunOnce(session, InputTensor(), copy);
          benchmark::DoNotOptimize(copy.data());
        }
        bareRun.push_back(MillisecondsSince(created));
        BareRelease(session);
        return MillisecondsSince(start);
      });
  state.counters["ours_run_ms"] = Median(oursRun);
  state.counters["bare_create_ms"] = Median(bareCreate);
  state.counters["bare_run_ms"] = Median(bareRun);
}

// A folder of kBatchPhotos copies of the 12 MP photo, made once.
fs::path BatchFolder() {
  const fs::path folder = OutputDir() / "batch_in";
  fs::create_directories(folder);
  for (int i = 0; i < kBatchPhotos; ++i) {
    const fs::path copy = folder / ("photo_" + std::to_string(i) + ".jpg");
    if (FileSize(copy) != FileSize(PhotoPath())) {
      fs::copy_file(PhotoPath(), copy, fs::copy_options::overwrite_existing);
    }
  }
  return folder;
}

// One batch run; returns its time and adds the time of every file after the first to perFile.
// sessionPerFile empties the session cache as each file starts: the batch as it was before
// the session was kept.
double TimeBatch(const fs::path& in, const fs::path& out, bool sessionPerFile,
                 std::vector<double>& perFile) {
  ConversionJob job;
  BatchConverter converter(&job);
  int current = 0;
  Clock::time_point fileStart;
  const auto start = Clock::now();
  converter.onProgress = [&](const BatchProgressInfo& info) {
    if (info.current == current) return;  // a later stage of the same file
    const auto now = Clock::now();
    if (current >= 2) {
      perFile.push_back(std::chrono::duration<double, std::milli>(now - fileStart).count());
    }
    current = info.current;
    fileStart = now;
    if (sessionPerFile && current > 0) SharedSessionCache().Clear();
  };
  SharedSessionCache().Clear();
  converter.Run(WideFromPath(HeavyModelPath()), WideFromPath(in), WideFromPath(out), 0);
  const double total = MillisecondsSince(start);
  SharedSessionCache().Clear();
  return total;
}

bool HeavyInputsMissing(benchmark::State& state) {
  if (HeavyModelMissing(state)) return true;
  if (FileSize(PhotoPath()) != 0) return false;
  state.SkipWithError("photo_12mp.jpg missing");
  return true;
}

void BM_HeavyBatch(benchmark::State& state) {
  if (HeavyInputsMissing(state)) return;
  const ModelCacheOff off;
  const fs::path in = BatchFolder();
  const fs::path out = OutputDir() / "batch_out";
  fs::create_directories(out);
  std::vector<double> perFile, oldPerFile, bareRun;
  RunPaired(
      state, [&] { return TimeBatch(in, out, false, perFile); },
      [&] { return TimeBatch(in, out, true, oldPerFile); });
  // The bare reference for one photo: a run on a held session, three times.
  OrtSession* session = BareCreate(HeavyModelPath().string());
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    std::vector<float> copy;
    BareRunOnce(session, InputTensor(), copy);
    benchmark::DoNotOptimize(copy.data());
    bareRun.push_back(MillisecondsSince(start));
  }
  BareRelease(session);
  std::error_code ignored;
  fs::remove_all(out, ignored);
  state.counters["per_photo_ms"] = Median(perFile);
  state.counters["old_per_photo_ms"] = Median(oldPerFile);
  state.counters["bare_run_ms"] = Median(bareRun);
  state.counters["per_photo_ratio"] = Median(perFile) / Median(bareRun);
}

// Makes the model's session through SessionPreparer, as choosing the model does, and waits
// for it; false (with the error reported) when that failed.
bool PrepareSession(benchmark::State& state, const std::wstring& model) {
  SessionPreparer preparer;
  std::promise<std::wstring> done;
  preparer.Prepare(model, kProviderCpu, [&done](std::uint64_t, bool ok, const std::wstring& text) {
    done.set_value(ok ? std::wstring() : text);
  });
  const std::wstring failure = done.get_future().get();
  if (failure.empty()) return true;
  state.SkipWithError(("preparing the session failed: " + Utf8FromWide(failure)).c_str());
  return false;
}

// Times of a conversion's stages, from the job's stage texts.
struct StageTimes {
  Clock::time_point start, inference, unprojection, end;
  void Watch(ConversionJob& job) {
    job.onProgress = [this](const ConversionProgress& progress) {
      if (progress.stage == ConversionStage::Inference) inference = Clock::now();
      if (progress.stage == ConversionStage::Unprojecting) unprojection = Clock::now();
    };
  }
  static double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  }
};

void BM_HeavyPrepared(benchmark::State& state) {
  if (HeavyInputsMissing(state)) return;
  const std::wstring model = WideFromPath(HeavyModelPath());
  const std::wstring photo = WideFromPath(PhotoPath());
  const fs::path out = OutputDir() / "prepared.ply";
  // copy:0 makes the prepared session from the original, as without the optimised copy.
  std::optional<ModelCacheOff> off;
  if (state.range(0) == 0) off.emplace();
  // The copy written before the pairs, so that every prepared session loads it.
  if (!off && !PrepareSession(state, model)) return;
  SharedSessionCache().Clear();
  const ModelCacheCounts before = GetModelCacheCounts();
  // Apart from the pair: the stages of the timed conversion, a second conversion on the same
  // session, a second bare run on the same session.
  std::vector<double> prepare, bareCreate, beforeInference, inference, afterInference, second,
      bareSecond;
  bool failed = false;
  RunPaired(
      state,
      [&] {
        SharedSessionCache().Clear();
        const auto preparing = Clock::now();
        if (!PrepareSession(state, model)) {
          failed = true;
          return 0.0;
        }
        prepare.push_back(MillisecondsSince(preparing));
        ConversionJob job;
        StageTimes stages;
        stages.Watch(job);
        stages.start = Clock::now();
        const ConversionResult result =
            job.Run(model, photo, WideFromPath(out), 1.0f, kProviderCpu);
        stages.end = Clock::now();
        job.onProgress = nullptr;
        if (result.ok()) {
          const auto again = Clock::now();
          if (job.Run(model, photo, WideFromPath(out), 1.0f, kProviderCpu)) {
            second.push_back(MillisecondsSince(again));
          }
        } else {
          state.SkipWithError(
              ("conversion failed: " + Utf8FromWide(EnglishText(*result.error))).c_str());
          failed = true;
        }
        beforeInference.push_back(StageTimes::Ms(stages.start, stages.inference));
        inference.push_back(StageTimes::Ms(stages.inference, stages.unprojection));
        afterInference.push_back(StageTimes::Ms(stages.unprojection, stages.end));
        SharedSessionCache().Clear();
        std::error_code ignored;
        fs::remove(out, ignored);
        return StageTimes::Ms(stages.start, stages.end);
      },
      [&] {
        const auto creating = Clock::now();
        OrtSession* session = BareCreate(HeavyModelPath().string());
        bareCreate.push_back(MillisecondsSince(creating));
        std::vector<float> copy;
        const auto start = Clock::now();
        BareRunOnce(session, InputTensor(), copy);
        benchmark::DoNotOptimize(copy.data());
        const double ms = MillisecondsSince(start);
        const auto again = Clock::now();
        BareRunOnce(session, InputTensor(), copy);
        benchmark::DoNotOptimize(copy.data());
        bareSecond.push_back(MillisecondsSince(again));
        BareRelease(session);
        return ms;
      });
  if (failed) return;
  state.counters["prepare_ms"] = Median(prepare);
  state.counters["bare_create_ms"] = Median(bareCreate);
  state.counters["preprocessing_ms"] = Median(beforeInference);
  state.counters["inference_ms"] = Median(inference);
  state.counters["after_inference_ms"] = Median(afterInference);
  state.counters["second_ms"] = Median(second);
  state.counters["bare_second_ms"] = Median(bareSecond);
  state.counters["loads_from_copy"] =
      static_cast<double>(GetModelCacheCounts().loadsFromCopy - before.loadsFromCopy);
}

// When a cancel is requested during a running conversion.
enum class CancelAt { Preprocessing, Inference, Writing };

// One conversion on the job's worker, cancelled at `at` (for inference `delayMs` after the stage
// began); returns the milliseconds from the request to the job's end, or a negative value when
// the run ended before the request or was not cancelled.
double CancelOnce(ConversionJob& job, const std::wstring& model, const std::wstring& photo,
                  const fs::path& out, CancelAt at, double delayMs) {
  std::atomic<int> stage{0};  // 1 inference, 2 writing
  std::atomic<std::int64_t> inferenceStartNs{0};
  job.onProgress = [&](const ConversionProgress& progress) {
    if (progress.stage == ConversionStage::Inference) {
      inferenceStartNs = Clock::now().time_since_epoch().count();
      stage = 1;
    } else if (progress.stage == ConversionStage::Writing) {
      stage = 2;
    }
  };
  if (!job.Start(model, photo, WideFromPath(out), 1.0f, kProviderCpu)) return -1.0;
  const auto wantStage = at == CancelAt::Writing ? 2 : at == CancelAt::Inference ? 1 : 0;
  if (at == CancelAt::Preprocessing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(delayMs)));
  } else {
    while (job.Busy() && stage < wantStage) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (at == CancelAt::Inference) {
      const Clock::time_point began{Clock::duration(inferenceStartNs.load())};
      std::this_thread::sleep_until(began + std::chrono::microseconds(
                                                static_cast<std::int64_t>(delayMs * 1000)));
    }
  }
  const auto requested = Clock::now();
  const bool running = job.Busy() && stage == wantStage;
  job.RequestCancel();
  job.Wait();
  const double ms = MillisecondsSince(requested);
  job.onProgress = nullptr;
  if (!running || !job.LastRunCancelled()) return -1.0;
  return fs::exists(out) ? -2.0 : ms;  // a cancelled run must leave no file
}

void BM_HeavyCancel(benchmark::State& state) {
  if (HeavyInputsMissing(state)) return;
  const std::wstring model = WideFromPath(HeavyModelPath());
  const std::wstring photo = WideFromPath(PhotoPath());
  const fs::path out = OutputDir() / "cancelled.ply";
  std::error_code ignored;
  fs::remove(out, ignored);
  SharedSessionCache().Clear();
  if (!PrepareSession(state, model)) return;
  ConversionJob job;
  // One whole run first: the session warm, and the inference's length to place the cancels.
  double inferenceMs = 0.0;
  {
    StageTimes stages;
    stages.Watch(job);
    const ConversionResult result = job.Run(model, photo, WideFromPath(out), 1.0f, kProviderCpu);
    if (!result.ok()) {
      state.SkipWithError(
          ("conversion failed: " + Utf8FromWide(EnglishText(*result.error))).c_str());
      return;
    }
    job.onProgress = nullptr;
    inferenceMs = StageTimes::Ms(stages.inference, stages.unprojection);
    fs::remove(out, ignored);
  }
  std::vector<double> all, inference, preprocessing, writing;
  int missed = 0, leftFile = 0;
  for (auto _ : state) {
    const auto record = [&](double ms, std::vector<double>& into) {
      if (ms == -2.0) ++leftFile;
      if (ms < 0.0) {
        ++missed;
        fs::remove(out, ignored);
        return;
      }
      into.push_back(ms);
      all.push_back(ms);
    };
    for (const double fraction : {0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.9}) {
      record(CancelOnce(job, model, photo, out, CancelAt::Inference, fraction * inferenceMs),
             inference);
    }
    record(CancelOnce(job, model, photo, out, CancelAt::Preprocessing, 60.0), preprocessing);
    record(CancelOnce(job, model, photo, out, CancelAt::Writing, 0.0), writing);
    state.SetIterationTime(1.0);
  }
  SharedSessionCache().Clear();
  if (leftFile > 0) {
    state.SkipWithError("a cancelled run left an output file");
    return;
  }
  const auto longest = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  };
  state.counters["inference_ms"] = inferenceMs;
  state.counters["cancel_max_ms"] = longest(all);
  state.counters["cancel_median_ms"] = Median(all);
  state.counters["cancel_inference_max_ms"] = longest(inference);
  state.counters["cancel_inference_median_ms"] = Median(inference);
  state.counters["cancel_preprocessing_max_ms"] = longest(preprocessing);
  state.counters["cancel_writing_max_ms"] = longest(writing);
  state.counters["cancels"] = static_cast<double>(all.size());
  state.counters["not_cancelled"] = missed;
}

void BM_HeavyKernels(benchmark::State& state) {
  if (HeavyModelMissing(state)) return;
  SharedSessionCache().Clear();
  const fs::path profile = OutputDir() / "heavy_profile.json";
  for (auto _ : state) {
    const auto start = Clock::now();
    OrtSession* session = BareCreate(HeavyModelPath().string(), (OutputDir() / "heavy").string());
    // Two runs: the summary reads the kernels of the second, on a warm session, as a cancel
    // meets them.
    for (int i = 0; i < 2; ++i) {
      std::vector<float> copy;
      BareRunOnce(session, InputTensor(), copy);
      benchmark::DoNotOptimize(copy.data());
    }
    const std::string written = BareEndProfiling(session);
    BareRelease(session);
    std::error_code ec;
    fs::rename(written, profile, ec);
    if (ec) state.SkipWithError(("cannot move the profile: " + ec.message()).c_str());
    state.SetIterationTime(MillisecondsSince(start) / 1000.0);
  }
}

BENCHMARK(BM_HeavyFirst)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeavyBatch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeavyPrepared)
    ->ArgName("copy")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeavyCancel)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeavyKernels)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
