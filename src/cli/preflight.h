#pragma once
// Checks of a conversion's inputs that cost nothing, made before the model is loaded, so that a
// mistake is told at once, in one line that says what is wrong and what to do. Each returns the
// line (without "Error: "), or an empty string when the input can be used.
#include <filesystem>
#include <string>

namespace quorvel::cli {

// The model exists and, when it is a regular file, can be read and starts like an ONNX model.
std::string CheckModel(const std::filesystem::path& model);

// The image exists, can be read, and its header is one of a format the decoder knows.
std::string CheckImage(const std::filesystem::path& image);

// The folder exists, is a folder, and a file can be created in it.
std::string CheckOutputFolder(const std::filesystem::path& folder);

}  // namespace quorvel::cli
