// RunInference vs a bare ONNX Runtime C-API run of the same model with the same options:
// environment once per process, intra-op threads = hardware threads, ORT_ENABLE_ALL, CPU
// provider, session created per call, the input tensor over the caller's buffer (no copy), one
// copy of the output. Goal: RunInference <= 1.05 x bare.
#include <benchmark/benchmark.h>
#include <onnxruntime_c_api.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "paired.h"
#include "pipeline/inference.h"
#include "platform/text.h"

namespace quorvel::bench {
namespace {

const OrtApi& Api() {
  static const OrtApi* api = OrtGetApiBase()->GetApi(20);
  return *api;
}

void Check(OrtStatus* status) {
  if (!status) return;
  const std::string message = Api().GetErrorMessage(status);
  Api().ReleaseStatus(status);
  throw std::runtime_error(message);
}

OrtEnv* BareEnv() {
  static OrtEnv* env = [] {
    OrtEnv* e = nullptr;
    Check(Api().CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench_bare", &e));
    return e;
  }();
  return env;
}

// A model input: the tensor as the pipeline hands it over (values do not change the work).
const std::vector<float>& InputTensor() {
  static const std::vector<float> tensor = [] {
    std::vector<float> t(3 * static_cast<size_t>(kModelInputSize) * kModelInputSize);
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i % 251) / 250.0f;
    return t;
  }();
  return tensor;
}

// One bare call; returns the number of output floats copied.
size_t BareRun(const std::string& modelPath, const std::vector<float>& input,
               std::vector<float>& copy) {
  const OrtApi& api = Api();
  OrtSessionOptions* options = nullptr;
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  OrtValue* inputs[2] = {nullptr, nullptr};
  OrtValue* output = nullptr;
  size_t count = 0;
  try {
    Check(api.CreateSessionOptions(&options));
    Check(api.SetIntraOpNumThreads(options, static_cast<int>(std::thread::hardware_concurrency())));
    Check(api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    Check(api.CreateSession(BareEnv(), modelPath.c_str(), options, &session));
    Check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
    const int64_t imageShape[4] = {1, 3, kModelInputSize, kModelInputSize};
    const int64_t disparityShape[1] = {1};
    float disparity = 1.0f;
    Check(api.CreateTensorWithDataAsOrtValue(memory, const_cast<float*>(input.data()),
                                             input.size() * sizeof(float), imageShape, 4,
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[0]));
    Check(api.CreateTensorWithDataAsOrtValue(memory, &disparity, sizeof(float), disparityShape, 1,
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[1]));
    const char* inputNames[2] = {"image", "disparity_factor"};
    const char* outputNames[1] = {"gaussians"};
    Check(api.Run(session, nullptr, inputNames, inputs, 2, outputNames, 1, &output));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    Check(api.GetTensorTypeAndShape(output, &info));
    OrtStatus* countStatus = api.GetTensorShapeElementCount(info, &count);
    api.ReleaseTensorTypeAndShapeInfo(info);
    Check(countStatus);
    float* data = nullptr;
    Check(api.GetTensorMutableData(output, reinterpret_cast<void**>(&data)));
    copy.assign(data, data + count);
  } catch (...) {
    api.ReleaseValue(output);
    api.ReleaseValue(inputs[1]);
    api.ReleaseValue(inputs[0]);
    api.ReleaseMemoryInfo(memory);
    api.ReleaseSession(session);
    api.ReleaseSessionOptions(options);
    throw;
  }
  api.ReleaseValue(output);
  api.ReleaseValue(inputs[1]);
  api.ReleaseValue(inputs[0]);
  api.ReleaseMemoryInfo(memory);
  api.ReleaseSession(session);
  api.ReleaseSessionOptions(options);
  return count;
}

// ours: RunInference; bare: BareRun. Both create their session, run once, copy the output.
void BM_Inference(benchmark::State& state) {
  if (FileSize(SharpScaleModelPath()) == 0) {
    state.SkipWithError("sharp_scale.onnx missing: build the bench_models target");
    return;
  }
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
