// RunInference vs a bare ONNX Runtime C-API run of the same model with the same options
// (bare_ort.h), both making their session: the pipeline's session cache is emptied before each
// call, as a single conversion finds it, and the optimised model copy is off, so that both load
// the original. Goal: RunInference <= 1.05 x bare.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bare_ort.h"
#include "bench_data.h"
#include "paired.h"
#include "pipeline/inference.h"
#include "pipeline/session_cache.h"
#include "platform/text.h"

namespace quorvel::bench {
namespace {

// ours: RunInference; bare: BareRun. Both create their session, run once, copy the output.
void BM_Inference(benchmark::State& state) {
  if (FileSize(SharpScaleModelPath()) == 0) {
    state.SkipWithError("sharp_scale.onnx missing: build the bench_models target");
    return;
  }
  const ModelCacheOff off;
  const std::wstring wideModel = WideFromPath(SharpScaleModelPath());
  const std::string model = SharpScaleModelPath().string();
  PreparedImage image;
  image.tensor = InputTensor();
  image.width = 4032;
  image.height = 3024;
  image.focalPx = 4032.0f;
  int32_t count = 0;
  RunPaired(
      state,
      [&] {
        SharedSessionCache().Clear();
        const auto start = Clock::now();
        {
          GaussianSet set = RunInference(wideModel, image, 1.0f, 0);
          count = set.count;
          benchmark::DoNotOptimize(set.means.data.data());
        }  // the set is freed inside the figure, as the bare copy is
        return MillisecondsSince(start);
      },
      [&] {
        const auto start = Clock::now();
        {
          std::vector<float> copy;
          BareRun(model, InputTensor(), copy);
          benchmark::DoNotOptimize(copy.data());
        }
        return MillisecondsSince(start);
      });
  state.counters["gaussians"] = count;
}

BENCHMARK(BM_Inference)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
