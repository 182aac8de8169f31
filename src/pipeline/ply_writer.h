#pragma once
// Optional decimation and the binary little-endian 3D Gaussian Splatting PLY writer.
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/cancellation.h"
#include "pipeline/records.h"

namespace quorvel {

// Indices of the Gaussians to write, ascending. keepRatio >= 1 keeps all; otherwise the
// max(1, floor(N * keepRatio)) largest by scale volume x opacity.
std::vector<int32_t> SelectDecimation(const GaussianSet& set, float keepRatio);

// Writes the PLY file (created or replaced). Throws ConversionFailure "Cannot open output file"
// when it cannot be created, and "Failed to write output file" when writing fails afterwards
// (both with a detail that names the path and the system's reason); in both cases no
// file is left at outputPath (an existing file there is left untouched).
// threads = 0 encodes on every hardware thread; the bytes are the same for any thread count.
// A raised cancel is honoured between blocks and before the file takes its place: it throws
// ConversionCancelled and leaves outputPath as it was.
void WritePly(const GaussianSet& set, const std::wstring& outputPath, float focalPx,
              int32_t width, int32_t height, float keepRatio, unsigned threads = 0,
              const Cancellation* cancel = nullptr);

}  // namespace quorvel
