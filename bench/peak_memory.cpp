// quorvel_peak_memory: peak resident memory of one whole conversion, in its own process, beside
// the budget "the model's outputs twice over + the image buffers + 50 MB".
//
//   quorvel_peak_memory convert  MODEL IMAGE OUTPUT [--no-model-cache]
//                                                      one ConversionJob::Run; also the memory
//                                                      held afterwards with the session kept
//                                                      (idle) and once it is released, and
//                                                      whether the session came from the
//                                                      model's optimised copy (loads_from_copy)
//                                                      or wrote it (copies_placed); with
//                                                      --no-model-cache from the original only
//   quorvel_peak_memory bare     MODEL                 only a bare ONNX Runtime session + run of
//                                                      the model (what the model itself costs)
//   quorvel_peak_memory baseline                       the process with ONNX Runtime loaded
//
// Prints "key value" lines (sizes in KiB) on standard error; the pipeline's trace on standard
// output is discarded.
#include <onnxruntime_c_api.h>
#include <stb_image.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/conversion_job.h"
#include "pipeline/model_cache.h"
#include "pipeline/records.h"
#include "pipeline/session_cache.h"
#include "platform/text.h"

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1024.0 * 1024.0;

// A "VmXxx:" value of /proc/self/status in KiB, -1 where the file does not exist.
long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      std::istringstream fields(line.substr(key.size() + 1));
      long value = -1;
      fields >> value;
      return value;
    }
  }
  return -1;
}

void Report(const char* key, double value) { std::fprintf(stderr, "%s %.0f\n", key, value); }

void Check(const OrtApi& api, OrtStatus* status) {
  if (!status) return;
  const std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  throw std::runtime_error(message);
}

// Same options as the pipeline; returns the number of output floats (copied once).
size_t BareRun(const std::string& model) {
  const OrtApi& api = *OrtGetApiBase()->GetApi(20);
  OrtEnv* env = nullptr;
  Check(api, api.CreateEnv(ORT_LOGGING_LEVEL_ERROR, "peak_bare", &env));
  OrtSessionOptions* options = nullptr;
  Check(api, api.CreateSessionOptions(&options));
  Check(api, api.SetIntraOpNumThreads(options,
                                      static_cast<int>(std::thread::hardware_concurrency())));
  Check(api, api.SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
  Check(api, api.AddSessionConfigEntry(options, "session.disable_prepacking", "1"));
  OrtSession* session = nullptr;
  Check(api, api.CreateSession(env, model.c_str(), options, &session));
  OrtMemoryInfo* memory = nullptr;
  Check(api, api.CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory));
  std::vector<float> image(3 * static_cast<size_t>(quorvel::kModelInputSize) *
                           quorvel::kModelInputSize, 0.5f);
  float disparity = 1.0f;
  const int64_t imageShape[4] = {1, 3, quorvel::kModelInputSize, quorvel::kModelInputSize};
  const int64_t disparityShape[1] = {1};
  OrtValue* inputs[2] = {nullptr, nullptr};
  Check(api, api.CreateTensorWithDataAsOrtValue(memory, image.data(), image.size() * 4, imageShape,
                                                4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                                &inputs[0]));
  Check(api, api.CreateTensorWithDataAsOrtValue(memory, &disparity, 4, disparityShape, 1,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[1]));
  const char* inputNames[2] = {"image", "disparity_factor"};
  const char* outputNames[1] = {"gaussians"};
  OrtValue* output = nullptr;
  Check(api, api.Run(session, nullptr, inputNames, inputs, 2, outputNames, 1, &output));
  OrtTensorTypeAndShapeInfo* info = nullptr;
  Check(api, api.GetTensorTypeAndShape(output, &info));
  size_t count = 0;
  Check(api, api.GetTensorShapeElementCount(info, &count));
  api.ReleaseTensorTypeAndShapeInfo(info);
  float* data = nullptr;
  Check(api, api.GetTensorMutableData(output, reinterpret_cast<void**>(&data)));
  std::vector<float> copy(data, data + count);
  api.ReleaseValue(output);
  api.ReleaseValue(inputs[1]);
  api.ReleaseValue(inputs[0]);
  api.ReleaseMemoryInfo(memory);
  api.ReleaseSession(session);
  api.ReleaseSessionOptions(options);
  api.ReleaseEnv(env);
  return copy.size();
}

// Gaussians in the PLY header ("element vertex K").
long PlyVertexCount(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line) && line != "end_header") {
    if (line.rfind("element vertex ", 0) == 0) return std::stol(line.substr(15));
  }
  return -1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: quorvel_peak_memory convert MODEL IMAGE OUTPUT [--no-model-cache]"
               " | bare MODEL | baseline\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  Report("start_rss_kib", static_cast<double>(StatusKiB("VmRSS")));
  try {
    if (mode == "baseline" && argc == 2) {
      OrtGetApiBase()->GetApi(20);
    } else if (mode == "bare" && argc == 3) {
      const size_t floats = BareRun(argv[2]);
      Report("output_kib", static_cast<double>(floats) * 4 / kKiB);
    } else if (mode == "convert" &&
               (argc == 5 || (argc == 6 && std::string(argv[5]) == "--no-model-cache"))) {
      quorvel::SetModelCacheEnabled(argc == 5);
      quorvel::ConversionJob job;
      const quorvel::ConversionResult result =
          job.Run(quorvel::WideFromUtf8(argv[2]), quorvel::WideFromUtf8(argv[3]),
                  quorvel::WideFromUtf8(argv[4]), 1.0f, 0);
      if (!result.ok()) {
        std::fprintf(stderr, "conversion failed: %s\n",
                     quorvel::Utf8FromWide(quorvel::EnglishText(*result.error)).c_str());
        return 1;
      }
      const quorvel::ModelCacheCounts counts = quorvel::GetModelCacheCounts();
      Report("loads_from_copy", static_cast<double>(counts.loadsFromCopy));
      Report("copies_placed", static_cast<double>(counts.copiesPlaced));
      // What the process holds between conversions, with the session kept and without it.
      Report("idle_rss_kib", static_cast<double>(StatusKiB("VmRSS")));
      // Of that, pages mapped from files (the optimised copy's weights): the system can drop
      // and reread them, unlike the session's own memory.
      Report("idle_rss_file_kib", static_cast<double>(StatusKiB("RssFile")));
      quorvel::SharedSessionCache().Clear();
      Report("released_rss_kib", static_cast<double>(StatusKiB("VmRSS")));
      int w = 0, h = 0, channels = 0;
      if (!stbi_info(argv[3], &w, &h, &channels)) {
        std::fprintf(stderr, "cannot read the image size\n");
        return 1;
      }
      const double gaussians = static_cast<double>(PlyVertexCount(argv[4]));
      const double side = quorvel::kModelInputSize;
      // Decoded RGBA + the stretched RGBA copy + the float tensor. (The upright copy of a
      // rotated photo would add one more decoded size; the benchmark photo is upright.)
      const double imageBytes = double(w) * h * 4 + side * side * 4 + 3 * side * side * 4;
      const double outputBytes = gaussians * 14 * 4;
      Report("gaussians", gaussians);
      Report("output_kib", outputBytes / kKiB);
      Report("image_buffers_kib", imageBytes / kKiB);
      Report("budget_kib", (2 * outputBytes + imageBytes + 50 * kMiB) / kKiB);
    } else {
      return Usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  Report("peak_rss_kib", static_cast<double>(StatusKiB("VmHWM")));
  return 0;
}
