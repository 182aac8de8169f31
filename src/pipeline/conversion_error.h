#pragma once
// Where a conversion is and why it failed: a stage, and a code with the text, the numbers and
// the detail it names. EnglishText gives the fixed English lines (the command line and the trace
// print them); the user interface turns the same values into its own language's texts.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// The stages of one conversion, in their order; each is reported when it begins.
enum class ConversionStage {
  Preprocessing,  // the image read, turned upright and resized
  Inference,      // the model's session made (or the kept one taken), run, its outputs read
  Unprojecting,   // the Gaussians placed in the photo's camera
  Writing,        // the output path checked (first of all) and the PLY file put in place
};

// A stage as the job reports it; inference also names its provider (kProviderCuda or the CPU).
struct ConversionProgress {
  ConversionStage stage = ConversionStage::Preprocessing;
  std::int32_t provider = 0;
};

enum class ConversionErrorCode {
  Cancelled,            // ConversionJob::RequestCancel
  OutOfMemory,          // an allocation failed
  Unknown,              // something not an exception was thrown
  Internal,             // text: the exception's own text (possibly empty)
  OpenOutput,           // detail: the path and why it cannot be created or replaced
  WriteOutput,          // detail: the path and the system's reason
  OpenImage,            // detail: the path and why
  ImageTooLarge,        // numbers: width, height; detail: the path and the limit
  DecodeImage,          // text: the decoder's reason
  ResizeImage,          // the resizer refused
  RuntimeMissing,       // text: the missing library of the C++ runtime (Windows)
  RuntimeUnloadable,    // the ONNX Runtime library cannot be loaded (Windows)
  RuntimeVersion,       // text: the loaded ONNX Runtime's version
  RuntimeFailed,        // text: ONNX Runtime's message
  CudaMissing,          // text: the providers offered, each followed by a space
  ModelIsFolder,        // text: the model path
  ModelNotFile,         // text: the model path (a device, FIFO or socket)
  ImageTensorSize,      // numbers: the prepared values, the values needed
  UnexpectedInput,      // text: the input's name
  OutputNotFloat,       // numbers: the output's index
  OutputNoDimensions,   // the first output has no dimensions
  OutputGaussianCount,  // numbers: the count read
  OutputTooShort,       // numbers: index, values held, Gaussians, values per Gaussian
  OutputColumns,        // numbers: the single output's columns
  OutputCount,          // numbers: how many outputs the model has
  NoUsableGaussians,    // nothing is left after dropping unusable Gaussians
  FewerRows,            // the Gaussian set holds fewer rows than its count
};

struct ConversionError {
  ConversionError() = default;
  ConversionError(ConversionErrorCode c, std::wstring t = {}, std::vector<std::int64_t> n = {},
                  std::wstring d = {})
      : code(c), text(std::move(t)), numbers(std::move(n)), detail(std::move(d)) {}

  // Set by the job: the stage the run was in. Inference means a failure of the model (loading,
  // running or reading it), not of the image: every image would meet it again.
  ConversionStage stage = ConversionStage::Preprocessing;
  ConversionErrorCode code = ConversionErrorCode::Unknown;
  std::wstring text;                  // what the line quotes: a library's text, a name, a path
  std::vector<std::int64_t> numbers;  // the counts the line names, in its order
  // What a user needs beyond the line to act on it (the path and the system's reason); shown
  // apart from the line (the command line's next line), empty when there is nothing more.
  std::wstring detail;

  // Number i as the line writes it, "0" when there are fewer.
  std::wstring Number(std::size_t i) const {
    return std::to_wstring(i < numbers.size() ? numbers[i] : 0);
  }
};

// The English line, such as "Failed to open file for stb_image".
std::wstring EnglishText(const ConversionError& error);
// The English stage text, such as "Running ONNX inference (CPU)…".
std::wstring EnglishText(const ConversionProgress& progress);

// What the pipeline's stages throw: its what() is EnglishText(error) in UTF-8, so callers of a
// single stage read the same line as the job's.
class ConversionFailure : public std::runtime_error {
 public:
  explicit ConversionFailure(ConversionError error);
  explicit ConversionFailure(ConversionErrorCode code, std::wstring text = {},
                             std::vector<std::int64_t> numbers = {}, std::wstring detail = {})
      : ConversionFailure(
            ConversionError(code, std::move(text), std::move(numbers), std::move(detail))) {}
  const ConversionError& error() const { return error_; }

 private:
  ConversionError error_;
};

// "<path>: <reason>" for a file that could not be opened, errorNumber being errno of the
// failed call: a missing file, a folder or a non-regular file (device, FIFO, socket) are told
// apart from the operating system's own reasons.
std::wstring FileFailureDetail(const std::wstring& path, int errorNumber);

}  // namespace quorvel
