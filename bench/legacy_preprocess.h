#pragma once
// The previous PreprocessImage, the "before" side of the preprocessing benchmark.
#include <cstdint>
#include <string>

#include "pipeline/records.h"

namespace quorvel::bench::legacy {

PreparedImage PreprocessImage(const std::wstring& imagePath, int32_t orientation);

}  // namespace quorvel::bench::legacy
