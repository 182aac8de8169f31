/*
 * Runs one conversion from image and model to PLY file, on the caller's thread or on the job's
 * worker. Start claims the worker, forgets an old cancel request, makes the output folder and
 * passes copies of its arguments to Run. Run checks the output path, then prepares the image, runs
 * the model, places the Gaussians and writes them, dropping unusable ones before and after the
 * placing. A local stage variable follows these steps, so that a failure is reported with the step
 * it came from. Callers hear the outcome through onComplete and Run's return value.
 */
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
  // Cleared only once the claim is held, so that a refused Start leaves the running conversion's
  // cancel request alone.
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

ConversionResult ConversionJob::Run(const std::wstring& modelPath, const std::wstring& imagePath,
                                    const std::wstring& outputPath, float keepRatio,
                                    int32_t provider) {
  const bool com = InitializeComForThread();
  ConversionStage stage = ConversionStage::Writing;  // the output's check comes first
  // The stage changes before the callback is called: an exception from onProgress ends the run as
  // a failure of the new stage.
  const auto begin = [&](ConversionStage next) {
    stage = next;
    if (onProgress) onProgress(ConversionProgress{next, provider});
  };
  ConversionResult result;
  lastRunCancelled_.store(false);
  // A cancel request is checked after every step; the writer also checks while it writes.
  const auto checkCancel = [this] { cancel_.ThrowIfRequested(); };
  const auto started = std::chrono::steady_clock::now();
  try {
    checkCancel();
    CheckOutputTarget(outputPath, imagePath, modelPath);
    begin(ConversionStage::Preprocessing);
    PreparedImage image;
    GaussianSet set;
    checkCancel();
    const int32_t orientation = ReadExifOrientation(imagePath);
    image = PreprocessImage(imagePath, orientation);
    checkCancel();
    begin(ConversionStage::Inference);
    set = RunInference(modelPath, image, 1.0f, provider, &cancel_);
    // What follows is the image's, not the model's: an image that leaves no usable Gaussian
    // does not stop a batch.
    stage = ConversionStage::Unprojecting;
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<float>().swap(image.tensor);  // the input is not needed any more
    KeepUsableGaussians(set);
    checkCancel();
    begin(ConversionStage::Unprojecting);
    UnprojectGaussians(set, image.focalPx, image.width, image.height);
    KeepUsableGaussians(set);  // extreme finite values can overflow in the unprojection
    checkCancel();
    begin(ConversionStage::Writing);
    WritePly(set, outputPath, image.focalPx, image.width, image.height, keepRatio, 0, &cancel_);
    result.outputPath = outputPath;
  } catch (const ConversionCancelled&) {
    result.error = ConversionError(ConversionErrorCode::Cancelled);
    lastRunCancelled_.store(true);
  } catch (const std::bad_alloc&) {
    result.error = ConversionError(ConversionErrorCode::OutOfMemory);
  } catch (const ConversionFailure& e) {
    // Caught before std::exception, its base, which would keep only the text and lose the code and
    // the numbers.
    result.error = e.error();
  } catch (const std::exception& e) {
    result.error = ConversionError(ConversionErrorCode::Internal, WideFromUtf8(e.what()));
  } catch (...) {
    result.error = ConversionError(ConversionErrorCode::Unknown);
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  if (result.error) {
    // The handlers above do not fill in the stage; the one tracked during the run replaces
    // whatever the error holds.
    result.error->stage = stage;
    if (!result.error->detail.empty()) {
      LogInfoWide(L"  " + EnglishText(*result.error) + L": " + result.error->detail);
    }
  } else {
    result.seconds = seconds.count();
    if (timings) {
      // Any number but kProviderCuda ran on the CPU, so provider 7 is recorded as kProviderCpu.
      timings->Record(modelPath, provider == kProviderCuda ? kProviderCuda : kProviderCpu,
                      result.seconds);
    }
  }
  // The callback runs outside the try: its own exceptions are not a conversion failure.
  try {
    if (onComplete) onComplete(result);
  } catch (...) {
  }
  // Left until after onComplete, so that the callback still runs with COM initialised on this
  // thread.
  if (com) UninitializeCom();
  return result;
}

}  // namespace quorvel
