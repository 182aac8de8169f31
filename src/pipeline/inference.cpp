#include "pipeline/inference.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "pipeline/conversion_error.h"
#include "pipeline/execution_provider.h"
#include "pipeline/model_cache.h"
#include "pipeline/model_file.h"
#include "pipeline/pipeline_log.h"
#include "pipeline/session_cache.h"
#include "platform/libraries.h"
#include "platform/text.h"

namespace quorvel {
namespace {

constexpr uint32_t kApiVersion = 20;

#ifdef _WIN32
// On Windows onnxruntime.dll is loaded on first use (delay-loaded): when it, or the Visual C++
// runtime it imports, is missing, this says which instead of the loader ending the process.
void CheckRuntimeLibraries() {
  static constexpr const char* kVcRuntime[] = {"VCRUNTIME140.dll", "VCRUNTIME140_1.dll",
                                               "MSVCP140.dll"};
  static constexpr const char* kOnnxRuntime[] = {"onnxruntime.dll"};
  if (std::optional<std::string> missing = FirstUnloadableLibrary(kVcRuntime)) {
    throw ConversionFailure(ConversionErrorCode::RuntimeMissing, WideFromUtf8(*missing));
  }
  if (FirstUnloadableLibrary(kOnnxRuntime)) {
    throw ConversionFailure(ConversionErrorCode::RuntimeUnloadable);
  }
}
#endif

const OrtApi& Api() {
#ifdef _WIN32
  static const bool librariesChecked = (CheckRuntimeLibraries(), true);
  (void)librariesChecked;
#endif
  static const OrtApi* api = OrtGetApiBase()->GetApi(kApiVersion);
  if (!api) {
    throw ConversionFailure(ConversionErrorCode::RuntimeVersion,
                            WideFromUtf8(OrtGetApiBase()->GetVersionString()));
  }
  return *api;
}

void Check(OrtStatus* status) {
  if (!status) return;
  const OrtApi& api = Api();
  const std::string message = WithoutSourceLocations(api.GetErrorMessage(status));
  api.ReleaseStatus(status);
  throw ConversionFailure(ConversionErrorCode::RuntimeFailed, WideFromUtf8(message));
}

// ONNX Runtime's own log lines (its errors, as it meets them) go into the trace like ours:
// without its colour codes and source locations, and not on standard error, where the user
// sees the failure once, as the conversion's error.
void ORT_API_CALL TraceRuntimeLog(void*, OrtLoggingLevel severity, const char*, const char*,
                                  const char*, const char* message) {
  static constexpr const char* kSeverity[] = {"verbose", "info", "warning", "error", "fatal"};
  const int index = std::clamp(static_cast<int>(severity), 0, 4);
  LogInfo(std::string("  ONNX Runtime ") + kSeverity[index] + ": " +
          WithoutSourceLocations(message ? message : ""));
}

// The process-wide environment, created on first use and released at exit.
class Environment {
 public:
  Environment() {
    Check(Api().CreateEnvWithCustomLogger(TraceRuntimeLog, nullptr, ORT_LOGGING_LEVEL_ERROR,
                                          "sharp_inference", &env_));
  }
  ~Environment() { Api().ReleaseEnv(env_); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  OrtEnv* get() const { return env_; }

 private:
  OrtEnv* env_ = nullptr;
};

OrtEnv* Env() {
  static Environment env;  // thread-safe one-time creation
  return env.get();
}

#define QUORVEL_ORT_HANDLE(Type)                                  \
  struct Type##Release {                                          \
    void operator()(Ort##Type* p) const { Api().Release##Type(p); } \
  };                                                              \
  using Type##Ptr = std::unique_ptr<Ort##Type, Type##Release>;

QUORVEL_ORT_HANDLE(SessionOptions)
QUORVEL_ORT_HANDLE(RunOptions)
QUORVEL_ORT_HANDLE(MemoryInfo)
QUORVEL_ORT_HANDLE(Value)
QUORVEL_ORT_HANDLE(TensorTypeAndShapeInfo)
#undef QUORVEL_ORT_HANDLE

// Copies a name ONNX Runtime allocated and frees its copy right away.
std::string TakeName(OrtAllocator* allocator, char* name) {
  std::string copy(name);
  Check(Api().AllocatorFree(allocator, name));
  return copy;
}

// One output tensor as read for parsing.
struct OutputView {
  std::vector<int64_t> dims;
  const float* data = nullptr;
  size_t elements = 0;
};

OutputView ViewOutput(OrtValue* value, size_t index) {
  const OrtApi& api = Api();
  OrtTensorTypeAndShapeInfo* raw = nullptr;
  Check(api.GetTensorTypeAndShape(value, &raw));
  TensorTypeAndShapeInfoPtr info(raw);
  OutputView view;
  size_t count = 0;
  Check(api.GetDimensionsCount(info.get(), &count));
  view.dims.resize(count);
  if (count > 0) Check(api.GetDimensions(info.get(), view.dims.data(), count));
  Check(api.GetTensorShapeElementCount(info.get(), &view.elements));
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  Check(api.GetTensorElementType(info.get(), &type));
  // Reading another element type as floats would misread the data and run past its end.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw ConversionFailure(ConversionErrorCode::OutputNotFloat, {},
                            {static_cast<std::int64_t>(index)});
  }
  void* data = nullptr;
  Check(api.GetTensorMutableData(value, &data));
  view.data = static_cast<const float*>(data);
  return view;
}

// N: the second dimension of a three-dimensional shape, otherwise the first.
int32_t GaussianCount(const OutputView& view) {
  if (view.dims.empty()) throw ConversionFailure(ConversionErrorCode::OutputNoDimensions);
  const int64_t n = view.dims.size() == 3 ? view.dims[1] : view.dims[0];
  if (n < 0 || n > INT32_MAX) {
    throw ConversionFailure(ConversionErrorCode::OutputGaussianCount, {}, {n});
  }
  return static_cast<int32_t>(n);
}

// An output must hold at least N rows of its width; fewer would be read past its end.
void RequireRows(const OutputView& view, size_t index, int32_t n, size_t width) {
  const size_t needed = static_cast<size_t>(n) * width;
  if (view.elements < needed) {
    throw ConversionFailure(ConversionErrorCode::OutputTooShort, {},
                            {static_cast<std::int64_t>(index),
                             static_cast<std::int64_t>(view.elements), n,
                             static_cast<std::int64_t>(width)});
  }
}

FloatMatrix MatrixFrom(const float* data, int32_t rows, int32_t cols) {
  FloatMatrix m;
  m.rows = rows;
  m.cols = cols;
  m.data.assign(data, data + static_cast<size_t>(rows) * static_cast<size_t>(cols));
  return m;
}

FloatMatrix EmptyMatrix(int32_t rows, int32_t cols) {
  FloatMatrix m;
  m.rows = rows;
  m.cols = cols;
  m.data.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  return m;
}

GaussianSet ParseOutputs(const std::vector<OrtValue*>& outputs) {
  GaussianSet set;
  if (outputs.size() == 1) {
    const OutputView view = ViewOutput(outputs[0], 0);
    const int32_t n = GaussianCount(view);
    const int64_t columns = view.dims.back();
    if (columns != 14) {
      throw ConversionFailure(ConversionErrorCode::OutputColumns, {}, {columns});
    }
    RequireRows(view, 0, n, 14);
    set.means = EmptyMatrix(n, 3);
    set.scales = EmptyMatrix(n, 3);
    set.rotations = EmptyMatrix(n, 4);
    set.colors = EmptyMatrix(n, 3);
    set.opacities.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      const float* row = view.data + i * 14;
      std::memcpy(&set.means.data[i * 3], row + 0, 3 * sizeof(float));
      std::memcpy(&set.scales.data[i * 3], row + 3, 3 * sizeof(float));
      std::memcpy(&set.rotations.data[i * 4], row + 6, 4 * sizeof(float));
      std::memcpy(&set.colors.data[i * 3], row + 10, 3 * sizeof(float));
      set.opacities[i] = row[13];
    }
    set.count = n;
  } else if (outputs.size() == 5) {
    std::vector<OutputView> views;
    for (size_t i = 0; i < 5; ++i) views.push_back(ViewOutput(outputs[i], i));
    const int32_t n = GaussianCount(views[0]);
    static constexpr size_t kWidths[5] = {3, 3, 4, 3, 1};
    for (size_t i = 0; i < 5; ++i) RequireRows(views[i], i, n, kWidths[i]);
    set.means = MatrixFrom(views[0].data, n, 3);
    set.scales = MatrixFrom(views[1].data, n, 3);
    set.rotations = MatrixFrom(views[2].data, n, 4);
    set.colors = MatrixFrom(views[3].data, n, 3);
    set.opacities.assign(views[4].data, views[4].data + n);
    set.count = n;
  } else {
    throw ConversionFailure(ConversionErrorCode::OutputCount, {},
                            {static_cast<std::int64_t>(outputs.size())});
  }
  return set;
}

// Releases the output values however the call ends.
struct OutputValues {
  std::vector<OrtValue*> values;
  ~OutputValues() {
    for (OrtValue* v : values) {
      if (v) Api().ReleaseValue(v);
    }
  }
};

}  // namespace

std::vector<std::string> GetAvailableProviders() {
  const OrtApi& api = Api();
  char** names = nullptr;
  int count = 0;
  Check(api.GetAvailableProviders(&names, &count));
  std::vector<std::string> result;
  result.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) result.emplace_back(names[i]);
  Check(api.ReleaseAvailableProviders(names, count));
  return result;
}

namespace {

// Intra-op threads of every session: all hardware threads (0 when unknown, which leaves ONNX
// Runtime's default).
int IntraOpThreads() { return static_cast<int>(std::thread::hardware_concurrency()); }

// The options that shape a session, in words: part of the session cache's key.
std::string DescribeOptions() {
  return "threads=" + std::to_string(IntraOpThreads()) + " optimization=all prepacking=off";
}

// The runtime an optimised copy is valid for: ONNX Runtime's version, provider and options.
std::string DescribeRuntime(int32_t provider) {
  return std::string("onnxruntime ") + OrtGetApiBase()->GetVersionString() + " provider=" +
         std::to_string(provider) + " " + DescribeOptions();
}

// A session of `file`: the original model (optimised now; with copyFolder set its optimised
// graph is written there too) or its optimised copy (loaded as it is).
SessionHandle CreateSessionFrom(const std::filesystem::path& file, bool isCopy,
                                const std::filesystem::path& copyFolder, int32_t provider) {
  const OrtApi& api = Api();
  OrtSessionOptions* rawOptions = nullptr;
  Check(api.CreateSessionOptions(&rawOptions));
  SessionOptionsPtr options(rawOptions);
  Check(api.SetIntraOpNumThreads(options.get(), IntraOpThreads()));
  Check(api.SetSessionGraphOptimizationLevel(options.get(),
                                             isCopy ? ORT_DISABLE_ALL : ORT_ENABLE_ALL));
  if (!copyFolder.empty()) {
    Check(api.SetOptimizedModelFilePath(options.get(), (copyFolder / "model.onnx").c_str()));
    // The weights go to the data file beside the graph, which ONNX Runtime maps when it loads
    // the copy; small tensors (shapes, which the loader must read) stay in the graph.
    Check(api.AddSessionConfigEntry(
        options.get(), "session.optimized_model_external_initializers_file_name",
        "model.onnx.data"));
    Check(api.AddSessionConfigEntry(
        options.get(), "session.optimized_model_external_initializers_min_size_in_bytes",
        "4096"));
  }
  // Packing the matrix-product weights ahead costs a fifth to a third of a heavy model's session
  // creation and gained the runs nothing measurable (docs/PERFORMANCE.md).
  Check(api.AddSessionConfigEntry(options.get(), "session.disable_prepacking", "1"));
  if (provider == kProviderCuda) {
    OrtCUDAProviderOptions cuda;  // ONNX Runtime's defaults, device 0
    Check(api.SessionOptionsAppendExecutionProvider_CUDA(options.get(), &cuda));
  }
  OrtSession* rawSession = nullptr;
  Check(api.CreateSession(Env(), file.c_str(), options.get(), &rawSession));
  return SessionHandle(rawSession, [](OrtSession* session) { Api().ReleaseSession(session); });
}

// A new session of the model; the provider has been checked by the caller. On the CPU it comes
// from the model's optimised copy when there is a sound one, and a missing copy is written
// while the original loads. (CUDA sessions place nodes on the device as they are created: they
// always load the original.)
SessionHandle CreateSessionFor(const std::wstring& modelPath, int32_t provider) {
  const std::filesystem::path model = PathFromWide(modelPath);
  if (provider == kProviderCuda) return CreateSessionFrom(model, false, {}, provider);
  const std::string runtime = DescribeRuntime(provider);
  const ModelSource source = FindModelSource(model, runtime);
  if (source.fromCopy) {
    try {
      return CreateSessionFrom(source.load, true, {}, provider);
    } catch (const std::exception& error) {
      LogInfo(std::string("  The optimised copy could not be loaded: ") + error.what());
      DiscardModelCopy(source.entryFolder);
    }
    return CreateSessionFrom(model, false, {}, provider);
  }
  SessionHandle session{nullptr, nullptr};
  try {
    session = CreateSessionFrom(model, false, source.writeFolder, provider);
  } catch (const std::exception& error) {
    DiscardModelCopy(source.writeFolder);
    if (source.writeFolder.empty()) throw;
    // Writing the copy can fail on its own (a full disk, a file size limit): the conversion
    // goes on from the original, and a model that cannot be loaded fails again here.
    LogInfo(std::string("  The optimised copy could not be written: ") + error.what());
    return CreateSessionFrom(model, false, {}, provider);
  }
  PlaceModelCopy(source, model, runtime);
  return session;
}

}  // namespace

SessionCache& SharedSessionCache() {
  Env();  // made first, so that it is released after the cache at exit
  static SessionCache cache;
  return cache;
}

namespace {

// The kept session for the model and provider, made now when there is none: the provider check,
// the model file check and the session's creation of RunInference, and their errors.
SessionCache::Lease AcquireSession(const std::wstring& modelPath, int32_t provider) {
  SessionCache& cache = SharedSessionCache();

  const std::vector<std::string> providers = GetAvailableProviders();
  if (provider == kProviderCuda) {
    if (std::find(providers.begin(), providers.end(), "CUDAExecutionProvider") ==
        providers.end()) {
      std::wstring offered;
      for (const auto& name : providers) offered += WideFromUtf8(name) + L" ";
      throw ConversionFailure(ConversionErrorCode::CudaMissing, offered);
    }
    LogInfo("  Using CUDA Execution Provider (Explicit).");
  } else {
    LogInfo("  Using CPU Execution Provider.");
  }

  CheckModelFile(modelPath);
  // The session of an earlier conversion with the same model file, provider and options, or a
  // new one. The lease keeps it from being replaced until this call has released its outputs.
  const int32_t sessionProvider = provider == kProviderCuda ? kProviderCuda : kProviderCpu;
  return cache.Acquire(DescribeSession(PathFromWide(modelPath), sessionProvider, DescribeOptions()),
                       [&] { return CreateSessionFor(modelPath, sessionProvider); });
}

// The session's input and output names, in its order, written to the trace.
struct SessionNames {
  std::vector<std::string> inputs, outputs;
};

SessionNames ReadSessionNames(OrtSession* session) {
  const OrtApi& api = Api();
  OrtAllocator* allocator = nullptr;
  Check(api.GetAllocatorWithDefaultOptions(&allocator));
  size_t inputCount = 0, outputCount = 0;
  Check(api.SessionGetInputCount(session, &inputCount));
  Check(api.SessionGetOutputCount(session, &outputCount));
  SessionNames names;
  for (size_t i = 0; i < inputCount; ++i) {
    char* name = nullptr;
    Check(api.SessionGetInputName(session, i, allocator, &name));
    names.inputs.push_back(TakeName(allocator, name));
  }
  for (size_t i = 0; i < outputCount; ++i) {
    char* name = nullptr;
    Check(api.SessionGetOutputName(session, i, allocator, &name));
    names.outputs.push_back(TakeName(allocator, name));
  }
  std::string line = "  Input  names: ";
  for (const auto& name : names.inputs) line += name + " ";
  LogInfo(line);
  line = "  Output names: ";
  for (const auto& name : names.outputs) line += name + " ";
  LogInfo(line);
  return names;
}

// One run of the session into outputs. A cancel request makes ONNX Runtime end the run after
// its current kernel; the run then throws ConversionCancelled.
void RunStoppable(OrtSession* session, const std::vector<const char*>& inputNames,
                  const std::vector<const OrtValue*>& inputValues,
                  const std::vector<const char*>& outputNames, OutputValues& outputs,
                  Cancellation* cancel) {
  const OrtApi& api = Api();
  OrtRunOptions* rawRunOptions = nullptr;
  Check(api.CreateRunOptions(&rawRunOptions));
  RunOptionsPtr runOptions(rawRunOptions);
  OrtStatus* status = nullptr;
  {
    const Cancellation::StopWhileRunning stop(cancel, [&] {
      if (OrtStatus* failed = api.RunOptionsSetTerminate(runOptions.get())) {
        api.ReleaseStatus(failed);
      }
    });
    status = api.Run(session, runOptions.get(), inputNames.data(), inputValues.data(),
                     inputValues.size(), outputNames.data(), outputNames.size(),
                     outputs.values.data());
  }
  if (status && cancel && cancel->Requested()) {
    api.ReleaseStatus(status);
    throw ConversionCancelled();
  }
  Check(status);
}

}  // namespace

void PrepareInferenceSession(const std::wstring& modelPath, int32_t provider) {
  AcquireSession(modelPath, provider);
}

GaussianSet RunInference(const std::wstring& modelPath, const PreparedImage& image,
                         float disparityFactor, int32_t provider, Cancellation* cancel) {
  const OrtApi& api = Api();
  const SessionCache::Lease lease = AcquireSession(modelPath, provider);
  OrtSession* session = lease.get();
  ThrowIfCancelled(cancel);  // the session's creation cannot be stopped; what follows can

  const SessionNames names = ReadSessionNames(session);
  const std::vector<std::string>& inputNames = names.inputs;
  const std::vector<std::string>& outputNames = names.outputs;
  const size_t outputCount = outputNames.size();

  OrtMemoryInfo* rawMemory = nullptr;
  Check(api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &rawMemory));
  MemoryInfoPtr memory(rawMemory);

  // The image tensor wraps the prepared buffer; ONNX Runtime only reads it.
  static constexpr int64_t kImageShape[4] = {1, 3, kModelInputSize, kModelInputSize};
  const size_t imageFloats = 3 * static_cast<size_t>(kModelInputSize) * kModelInputSize;
  if (image.tensor.size() != imageFloats) {
    throw ConversionFailure(ConversionErrorCode::ImageTensorSize, {},
                            {static_cast<std::int64_t>(image.tensor.size()),
                             static_cast<std::int64_t>(imageFloats)});
  }
  OrtValue* rawImage = nullptr;
  Check(api.CreateTensorWithDataAsOrtValue(
      memory.get(), const_cast<float*>(image.tensor.data()), imageFloats * sizeof(float),
      kImageShape, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &rawImage));
  ValuePtr imageValue(rawImage);
  std::vector<float> disparity{disparityFactor};
  static constexpr int64_t kDisparityShape[1] = {1};
  OrtValue* rawDisparity = nullptr;
  Check(api.CreateTensorWithDataAsOrtValue(memory.get(), disparity.data(), sizeof(float),
                                           kDisparityShape, 1,
                                           ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &rawDisparity));
  ValuePtr disparityValue(rawDisparity);

  std::vector<const char*> inputNamePtrs;
  std::vector<const OrtValue*> inputValues;
  for (const auto& name : inputNames) {
    if (name == "image") {
      inputValues.push_back(imageValue.get());
    } else if (name == "disparity_factor") {
      inputValues.push_back(disparityValue.get());
    } else {
      throw ConversionFailure(ConversionErrorCode::UnexpectedInput, WideFromUtf8(name));
    }
    inputNamePtrs.push_back(name.c_str());
  }
  std::vector<const char*> outputNamePtrs;
  for (const auto& name : outputNames) outputNamePtrs.push_back(name.c_str());

  LogInfo("  Running inference...");
  OutputValues outputs;
  outputs.values.assign(outputCount, nullptr);
  RunStoppable(session, inputNamePtrs, inputValues, outputNamePtrs, outputs, cancel);

  GaussianSet set = ParseOutputs(outputs.values);
  LogInfo("  Parsed " + std::to_string(set.count) + " Gaussians.");
  return set;
}

}  // namespace quorvel
