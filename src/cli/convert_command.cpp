// quorvel-cli convert: one image to one PLY file through the conversion job.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/preflight.h"
#include "pipeline/conversion_job.h"
#include "pipeline/execution_provider.h"
#include "pipeline/model_cache.h"
#include "platform/stop_signals.h"
#include "platform/text.h"

namespace quorvel::cli {

int RunConvert(const Args& given) {
  Args args;
  // Taken out first because CheckOptions reads args as pairs of name and value.
  SetModelCacheEnabled(!TakeFlag(given, "--no-model-cache", args));
  if (!CheckOptions(args, {"--model", "--input", "--output", "--provider", "--keep-ratio"},
                    "convert")) {
    return 1;
  }
  std::string model, input, output, providerName = "cpu", keepText;
  for (auto [name, value] : {std::pair{"--model", &model}, std::pair{"--input", &input},
                             std::pair{"--output", &output}}) {
    if (!FindOption(args, name, *value)) {
      std::fprintf(stderr, "Error: convert needs %s (see quorvel-cli --help)\n", name);
      return 1;
    }
  }
  // Without the option "cpu" stays, as FindOption writes only when it finds the name.
  FindOption(args, "--provider", providerName);
  int32_t provider = kProviderCpu;
  if (providerName == "cuda") {
    provider = kProviderCuda;
  } else if (providerName != "cpu") {
    std::fprintf(stderr, "Error: --provider must be cpu or cuda, not %s\n", providerName.c_str());
    return 1;
  }
  float keepRatio = 1.0f;
  if (FindOption(args, "--keep-ratio", keepText)) {
    char* end = nullptr;
    // strtof sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    const float value = std::strtof(keepText.c_str(), &end);
    // The whole text must be one finite number. "0.5x" stops at 'x', "1e99" sets errno, and "inf"
    // parses to its end but is not finite. An empty text would pass the end test with value 0, so
    // it has its own.
    if (keepText.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
      std::fprintf(stderr, "Error: --keep-ratio needs a number, not %s\n", keepText.c_str());
      return 1;
    }
    keepRatio = value;
  }

  // What is wrong with the model, the image or the output folder is told before the model is
  // loaded (seconds to minutes for the real model).
  const std::filesystem::path outputPath = PathFromWide(WidePathFromUtf8(output));
  // All three checks run while the list is built; the first problem in the order model, image,
  // folder is printed. For a bare "out.ply" the parent path is empty, and CheckOutputFolder gets
  // it so.
  for (const std::string& problem : {CheckModel(PathFromWide(WidePathFromUtf8(model))),
                                     CheckImage(PathFromWide(WidePathFromUtf8(input))),
                                     CheckOutputFolder(outputPath.parent_path())}) {
    if (!problem.empty()) {
      std::fprintf(stderr, "Error: %s\n", problem.c_str());
      return 1;
    }
  }

  // Must outlive the signal handler, which holds a reference to it, so it is declared first.
  ConversionJob job;
  // SIGINT / SIGTERM stop the conversion at its next check; no output file is left behind.
  const StopSignals stop([&job] { job.RequestCancel(); });
  job.onProgress = [](const ConversionProgress& stage) {
    if (ShowProgress()) std::fprintf(stderr, "%s\n", Utf8FromWide(EnglishText(stage)).c_str());
  };
  const ConversionResult result = job.Run(WidePathFromUtf8(model), WidePathFromUtf8(input),
                                          WidePathFromUtf8(output), keepRatio, provider);
  // Brings out buffered trace lines before the closing message on standard error.
  std::fflush(stdout);
  // Tested before the error, so a conversion stopped by a signal is told as cancelled. A signal
  // that came too late to stop it still sets the exit code, though the output exists.
  if (stop.ExitStatus() != 0) {
    std::fprintf(stderr, "%s\n", result.ok() ? "Stopped after the output was written."
                                             : "Cancelled: no output file was written.");
    return stop.ExitStatus();
  }
  if (const std::optional<ConversionError>& error = result.error) {
    std::fprintf(stderr, "Error: %s\n", Utf8PathFromWide(EnglishText(*error)).c_str());
    if (!error->detail.empty()) {
      std::fprintf(stderr, "  %s\n", Utf8PathFromWide(error->detail).c_str());
    }
    return 1;
  }
  if (ShowResult()) std::printf("Saved %s\n", output.c_str());
  return 0;
}

}  // namespace quorvel::cli
