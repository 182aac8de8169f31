#pragma once
// A bare ONNX Runtime C-API caller, the baseline the pipeline's inference is measured against:
// environment once per process, the pipeline's session options (intra-op threads = hardware
// threads, ORT_ENABLE_ALL, no weight prepacking), CPU provider, the input tensor over the
// caller's buffer (no copy), one copy of the output.
#include <onnxruntime_c_api.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel::bench {

// A model input as the pipeline hands it over (the values do not change the work).
const std::vector<float>& InputTensor();

// A session of the model with the pipeline's options; released with BareRelease. A non-empty
// profilePrefix turns on ONNX Runtime's profiling (one JSON file, see BareEndProfiling).
OrtSession* BareCreate(const std::string& modelPath, const std::string& profilePrefix = {});
// Ends the profiling of such a session and returns the file it wrote.
std::string BareEndProfiling(OrtSession* session);
void BareRelease(OrtSession* session);

// One run of the session; copies the output into copy and returns the number of floats.
size_t BareRunOnce(OrtSession* session, const std::vector<float>& input, std::vector<float>& copy);

// Session, run and release in one call.
size_t BareRun(const std::string& modelPath, const std::vector<float>& input,
               std::vector<float>& copy);

}  // namespace quorvel::bench
