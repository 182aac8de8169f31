#pragma once
// What may stand at the output path of a conversion: nothing, or a regular file that is neither
// the input image nor the model. Checked before any work, so that a refused output costs nothing.
#include <string>

namespace quorvel {

// Throws ConversionFailure "Cannot open output file" (detail: the path and why) when the output is
// a folder, a device, FIFO or socket, a write-protected file, or the same file as the image or
// the model.
void CheckOutputTarget(const std::wstring& outputPath, const std::wstring& imagePath,
                       const std::wstring& modelPath);

}  // namespace quorvel
