/*
 * Turns error codes, progress stages and failed file operations into English text.
 * ConversionFailure joins the two forms of an error: it carries the structured ConversionError and
 * uses its English text, as UTF-8, for what(). FileFailureDetail builds a "path: reason" string by
 * looking at the path after the failure.
 */
#include "pipeline/conversion_error.h"

#include <filesystem>
#include <system_error>

#include "pipeline/execution_provider.h"
#include "platform/text.h"

namespace quorvel {

// Number(i) is positional, so whoever creates an error must supply its numbers in the order the
// sentence uses them. For OutputTooShort, the numbers 0, 100, 50, 3 read "Model output 0 holds 100
// values, fewer than 50 x 3". Internal and RuntimeFailed pass their text through unchanged.
std::wstring EnglishText(const ConversionError& e) {
  using C = ConversionErrorCode;
  switch (e.code) {
    case C::Cancelled: return L"Generation cancelled.";
    case C::OutOfMemory: return L"bad allocation";  // the same on every C++ library
    case C::Unknown: return L"Unknown error during inference.";
    case C::Internal: return e.text;
    case C::OpenOutput: return L"Cannot open output file";
    case C::WriteOutput: return L"Failed to write output file";
    case C::OpenImage: return L"Failed to open file for stb_image";
    case C::ImageTooLarge:
      return L"image too large (" + e.Number(0) + L" \u00D7 " + e.Number(1) + L")";
    case C::DecodeImage: return L"stb_image failed to load (" + e.text + L")";
    case C::ResizeImage: return L"stb_image_resize failed";
    case C::RuntimeMissing:
      return L"ONNX Runtime cannot run: " + e.text +
             L" is missing. Install the Microsoft Visual C++ 2015-2022 Redistributable (x64) "
             L"from https://aka.ms/vs/17/release/vc_redist.x64.exe";
    case C::RuntimeUnloadable:
      return L"ONNX Runtime cannot be loaded: onnxruntime.dll is missing or damaged beside the "
             L"program";
    case C::RuntimeVersion:
      return L"The loaded ONNX Runtime does not provide API version 20 (" + e.text + L")";
    case C::RuntimeFailed: return e.text;
    case C::CudaMissing:
      return L"CUDAExecutionProvider not found in the loaded DLL. Supported: " + e.text;
    case C::ModelIsFolder: return L"Load model from " + e.text + L" failed: it is a folder";
    case C::ModelNotFile:
      return L"Load model from " + e.text +
             L" failed: not a regular file (a device, FIFO or socket)";
    case C::ImageTensorSize:
      return L"Prepared image tensor has " + e.Number(0) + L" values instead of " + e.Number(1);
    case C::UnexpectedInput: return L"Unexpected model input: " + e.text;
    case C::OutputNotFloat:
      return L"Model output " + e.Number(0) + L" is not a 32-bit float tensor";
    case C::OutputNoDimensions: return L"Model output 0 has no dimensions";
    case C::OutputGaussianCount:
      return L"Unexpected Gaussian count in model output: " + e.Number(0);
    case C::OutputTooShort:
      return L"Model output " + e.Number(0) + L" holds " + e.Number(1) +
             L" values, fewer than " + e.Number(2) + L" x " + e.Number(3);
    case C::OutputColumns: return L"Unexpected single-output column count: " + e.Number(0);
    case C::OutputCount: return L"Unexpected number of model outputs: " + e.Number(0);
    case C::NoUsableGaussians: return L"The model produced no usable Gaussians";
    case C::FewerRows: return L"Gaussian set holds fewer rows than its count";
  }
  // Reached only by a value outside the cases above. The switch has no default, which lets
  // compilers warn when a new code lacks its text.
  return L"Unknown error during inference.";
}

std::wstring EnglishText(const ConversionProgress& progress) {
  switch (progress.stage) {
    case ConversionStage::Preprocessing: return L"Preprocessing image\u2026";
    case ConversionStage::Inference:
      // Any provider other than kProviderCuda is shown as CPU, so a further provider needs its own
      // branch here.
      return progress.provider == kProviderCuda ? L"Running ONNX inference (CUDA)\u2026"
                                                : L"Running ONNX inference (CPU)\u2026";
    case ConversionStage::Unprojecting: return L"Unprojecting Gaussians\u2026";
    case ConversionStage::Writing: return L"Saving PLY\u2026";
  }
  return {};
}

// The base class is initialised before error_, so the text is built while error is still intact
// and only then is it moved.
ConversionFailure::ConversionFailure(ConversionError error)
    : std::runtime_error(Utf8FromWide(EnglishText(error))), error_(std::move(error)) {}

// What the path is now takes precedence over errorNumber, because a plain reason such as "it is a
// folder" says more than the system's message. errorNumber is an errno value and is used only when
// the path is a regular file or its status could not be read. A missing out.ply gives "out.ply: no
// such file", whatever the number.
std::wstring FileFailureDetail(const std::wstring& path, int errorNumber) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(PathFromWide(path), ec);
  std::string reason;
  if (status.type() == fs::file_type::not_found) {
    reason = "no such file";
  } else if (status.type() == fs::file_type::directory) {
    reason = "it is a folder";
  } else if (!ec && status.type() != fs::file_type::regular) {
    reason = "not a regular file";
  } else {
    reason = std::error_code(errorNumber, std::generic_category()).message();
  }
  return path + L": " + WideFromUtf8(reason);
}

}  // namespace quorvel
