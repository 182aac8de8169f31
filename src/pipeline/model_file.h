#pragma once
// What the inference stage checks of the model file before ONNX Runtime opens it, and how
// ONNX Runtime's messages are cleaned before they reach the user.
#include <string>

namespace quorvel {

// A model path that exists but is not a regular file (a folder, FIFO, device or socket) fails
// at once with "Load model from <path> failed: <why>", before ONNX Runtime would block on it or
// answer with an unhelpful text. A missing file is left to ONNX Runtime's own message.
void CheckModelFile(const std::wstring& modelPath);

// ONNX Runtime's error text without the source locations of its own build
// ("/onnxruntime_src/…/model.cc:177 onnxruntime::Model::Model(…) ") and without a stack trace.
std::string WithoutSourceLocations(const std::string& message);

}  // namespace quorvel
