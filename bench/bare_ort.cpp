/*
 * Runs a model straight through the ONNX Runtime C API and turns failed statuses into exceptions.
 * A session comes from BareCreate, serves any number of BareRunOnce calls and ends with
 * BareRelease; BareRun does all three. Sessions share one environment, and handles are raw
 * pointers released by hand.
 */
#include "bare_ort.h"

#include <stdexcept>
#include <thread>

#include "pipeline/records.h"

namespace quorvel::bench {
namespace {

const OrtApi& Api() {
  static const OrtApi* api = OrtGetApiBase()->GetApi(20);
  return *api;
}

// Takes ownership of the status; null means success. The message belongs to the status, so it is
// copied before the release.
void Check(OrtStatus* status) {
  if (!status) return;
  const std::string message = Api().GetErrorMessage(status);
  Api().ReleaseStatus(status);
  throw std::runtime_error(message);
}

// If CreateEnv fails, the static stays uninitialised and the next call tries again.
OrtEnv* BareEnv() {
  static OrtEnv* env = [] {
    OrtEnv* e = nullptr;
    Check(Api().CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench_bare", &e));
    return e;
  }();
  return env;
}

}  // namespace

const std::vector<float>& InputTensor() {
  static const std::vector<float> tensor = [] {
    std::vector<float> t(3 * static_cast<size_t>(kModelInputSize) * kModelInputSize);
    // Values cycle through 0 to 1: i = 250 gives 1.0, i = 251 starts again at 0.
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i % 251) / 250.0f;
    return t;
  }();
  return tensor;
}

OrtSession* BareCreate(const std::string& modelPath, const std::string& profilePrefix) {
  const OrtApi& api = Api();
  OrtSessionOptions* options = nullptr;
  OrtSession* session = nullptr;
  try {
    Check(api.CreateSessionOptions(&options));
    // hardware_concurrency may return 0, which ONNX Runtime takes as its own default.
    Check(api.SetIntraOpNumThreads(options, static_cast<int>(std::thread::hardware_concurrency())));
    Check(api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    Check(api.AddSessionConfigEntry(options, "session.disable_prepacking", "1"));
    if (!profilePrefix.empty()) Check(api.EnableProfiling(options, profilePrefix.c_str()));
    Check(api.CreateSession(BareEnv(), modelPath.c_str(), options, &session));
  } catch (...) {
    api.ReleaseSessionOptions(options);
    throw;
  }
  api.ReleaseSessionOptions(options);
  return session;
}

void BareRelease(OrtSession* session) { Api().ReleaseSession(session); }

std::string BareEndProfiling(OrtSession* session) {
  OrtAllocator* allocator = nullptr;
  Check(Api().GetAllocatorWithDefaultOptions(&allocator));
  char* name = nullptr;
  Check(Api().SessionEndProfiling(session, allocator, &name));
  // The name lives in the allocator's memory: copy it, then free it through the same allocator.
  std::string file = name;
  Check(Api().AllocatorFree(allocator, name));
  return file;
}

size_t BareRunOnce(OrtSession* session, const std::vector<float>& input, std::vector<float>& copy) {
  const OrtApi& api = Api();
  OrtMemoryInfo* memory = nullptr;
  OrtValue* inputs[2] = {nullptr, nullptr};
  OrtValue* output = nullptr;
  size_t count = 0;
  // Captures by reference, so it frees what exists when called; handles not yet created are still
  // null.
  auto release = [&] {
    api.ReleaseValue(output);
    api.ReleaseValue(inputs[1]);
    api.ReleaseValue(inputs[0]);
    api.ReleaseMemoryInfo(memory);
  };
  try {
    Check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
    const int64_t imageShape[4] = {1, 3, kModelInputSize, kModelInputSize};
    const int64_t disparityShape[1] = {1};
    float disparity = 1.0f;
    // The tensor points into input, which must stay alive and unresized until release().
    Check(api.CreateTensorWithDataAsOrtValue(memory, const_cast<float*>(input.data()),
                                             input.size() * sizeof(float), imageShape, 4,
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[0]));
    Check(api.CreateTensorWithDataAsOrtValue(memory, &disparity, sizeof(float), disparityShape, 1,
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[1]));
    const char* inputNames[2] = {"image", "disparity_factor"};
    const char* outputNames[1] = {"gaussians"};
    // Names and values pair by index; the null output makes ONNX Runtime allocate the result.
    Check(api.Run(session, nullptr, inputNames, inputs, 2, outputNames, 1, &output));
    OrtTensorTypeAndShapeInfo* info = nullptr;
    Check(api.GetTensorTypeAndShape(output, &info));
    // The status is held back so that info is released before Check can throw.
    OrtStatus* countStatus = api.GetTensorShapeElementCount(info, &count);
    api.ReleaseTensorTypeAndShapeInfo(info);
    Check(countStatus);
    float* data = nullptr;
    Check(api.GetTensorMutableData(output, reinterpret_cast<void**>(&data)));
    // data points into output, so the copy must come before release().
    copy.assign(data, data + count);
  } catch (...) {
    release();
    throw;
  }
  release();
  return count;
}

size_t BareRun(const std::string& modelPath, const std::vector<float>& input,
               std::vector<float>& copy) {
  // Outside the try: if creation throws, there is no session to release.
  OrtSession* session = BareCreate(modelPath);
  try {
    const size_t count = BareRunOnce(session, input, copy);
    BareRelease(session);
    return count;
  } catch (...) {
    BareRelease(session);
    throw;
  }
}

}  // namespace quorvel::bench
