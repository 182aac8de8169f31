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
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bare_ort.h"
#include "batch/batch_converter.h"
#include "bench_data.h"
#include "paired.h"
#include "pipeline/conversion_job.h"
#include "pipeline/inference.h"
#include "pipeline/session_cache.h"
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

void BM_HeavyBatch(benchmark::State& state) {
  if (HeavyModelMissing(state) || FileSize(PhotoPath()) == 0) {
    if (!state.error_occurred()) state.SkipWithError("photo_12mp.jpg missing");
    return;
  }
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

BENCHMARK(BM_HeavyFirst)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeavyBatch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
