#pragma once
// Runs the model with ONNX Runtime and parses its outputs into Gaussians.
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/cancellation.h"
#include "pipeline/execution_provider.h"
#include "pipeline/records.h"

namespace quorvel {

// Runs the model once on the prepared image (which must outlive the call) and returns its
// Gaussians. kProviderCuda selects CUDA, any other value the CPU. Throws ConversionFailure: the
// accepted-interface checks, a missing provider, or ONNX Runtime's own message (RuntimeFailed).
// A raised cancel stops the run through ONNX Runtime's run options and throws
// ConversionCancelled; the session stays for the next run.
GaussianSet RunInference(const std::wstring& modelPath, const PreparedImage& image,
                         float disparityFactor, int32_t provider, Cancellation* cancel = nullptr);

// Makes the session RunInference would use for the model and provider and keeps it, without
// running the model, so that a later conversion finds it ready. Waits while a conversion or
// another preparation holds the session cache. Throws what RunInference throws before its run.
void PrepareInferenceSession(const std::wstring& modelPath, int32_t provider);

// Names of the execution providers of the loaded ONNX Runtime, in its order.
std::vector<std::string> GetAvailableProviders();

}  // namespace quorvel
