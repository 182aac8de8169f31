#include "pipeline/conversion_job.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "pipeline/execution_provider.h"
#include "pipeline/gaussian_filter.h"
#include "pipeline/inference.h"
#include "pipeline/output_target.h"
#include "pipeline/pipeline_error.h"
#include "pipeline/pipeline_log.h"
#include "pipeline/ply_writer.h"
#include "pipeline/preprocess.h"
#include "pipeline/unproject.h"
#include "platform/com.h"
#include "platform/text.h"

namespace quorvel {
namespace {

struct Request {
  ConversionJob* job;
  std::wstring modelPath;
  std::wstring imagePath;
  std::wstring outputPath;
  float keepRatio;
  int32_t provider;
};

}  // namespace

bool ConversionJob::Start(const std::wstring& modelPath, const std::wstring& imagePath,
                          const std::wstring& outputPath, float keepRatio, int32_t provider) {
  std::optional<SingleWorker::Claim> claim = worker_.TryClaim();
  if (!claim) return false;
  worker_.Wait();  // the last worker has cleared busy and is at most returning
  cancel_.Clear();
  const std::filesystem::path folder = PathFromWide(outputPath).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  auto request = std::make_shared<Request>(
      Request{this, modelPath, imagePath, outputPath, keepRatio, provider});
  claim->Launch([r = std::move(request)]() -> std::function<void()> {
    r->job->Run(r->modelPath, r->imagePath, r->outputPath, r->keepRatio, r->provider);
    return {};
  });
  return true;
}

bool ConversionJob::Run(const std::wstring& modelPath, const std::wstring& imagePath,
                        const std::wstring& outputPath, float keepRatio, int32_t provider) {
  const bool com = InitializeComForThread();
  const auto progress = [this](const std::wstring& text) {
    if (onProgress) onProgress(text);
  };
  bool ok = false;
  std::wstring message;
  failureMessage.clear();
  failureDetail.clear();
  failedInModel = false;
  lastRunCancelled_.store(false);
  // A cancel request is checked after every step; the writer also checks while it writes.
  const auto checkCancel = [this] { cancel_.ThrowIfRequested(); };
  const auto started = std::chrono::steady_clock::now();
  try {
    checkCancel();
    CheckOutputTarget(outputPath, imagePath, modelPath);
    progress(L"Preprocessing image\u2026");
    PreparedImage image;
    GaussianSet set;
    checkCancel();
    const int32_t orientation = ReadExifOrientation(imagePath);
    image = PreprocessImage(imagePath, orientation);
    checkCancel();
    progress(provider == kProviderCuda ? L"Running ONNX inference (CUDA)\u2026"
                           : L"Running ONNX inference (CPU)\u2026");
    try {
      set = RunInference(modelPath, image, 1.0f, provider, &cancel_);
    } catch (...) {
      failedInModel = true;
      throw;
    }
    std::vector<float>().swap(image.tensor);  // the input is not needed any more
    KeepUsableGaussians(set);
    checkCancel();
    progress(L"Unprojecting Gaussians\u2026");
    UnprojectGaussians(set, image.focalPx, image.width, image.height);
    KeepUsableGaussians(set);  // extreme finite values can overflow in the unprojection
    checkCancel();
    progress(L"Saving PLY\u2026");
    WritePly(set, outputPath, image.focalPx, image.width, image.height, keepRatio, 0, &cancel_);
    ok = true;
  } catch (const ConversionCancelled& e) {
    message = WideFromUtf8(e.what());
    lastRunCancelled_.store(true);
  } catch (const std::bad_alloc&) {
    // The same text on every platform, whatever the C++ library calls it.
    message = L"bad allocation";
  } catch (const PipelineError& e) {
    message = WideFromUtf8(e.what());
    failureDetail = e.detail();
    LogInfoWide(L"  " + message + L": " + failureDetail);
  } catch (const std::exception& e) {
    message = WideFromUtf8(e.what());
  } catch (...) {
    message = L"Unknown error during inference.";
  }
  if (!ok) failureMessage = message;
  if (ok && timings) {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    timings->Record(modelPath, provider == kProviderCuda ? kProviderCuda : kProviderCpu,
                    seconds.count());
  }
  // The callback runs outside the try: its own exceptions are not a conversion failure.
  try {
    if (onComplete) onComplete(ok, ok ? outputPath : message);
  } catch (...) {
  }
  if (com) UninitializeCom();
  return ok;
}

}  // namespace quorvel
