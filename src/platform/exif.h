#pragma once
// EXIF orientation of an image file.
#include <cstdint>
#include <string>

namespace quorvel {

// The value of EXIF tag 0x0112 (Orientation) of the file, or 1 when the file cannot be read,
// has no such tag or the tag is not one unsigned 16-bit value.
int32_t ReadImageOrientation(const std::wstring& path);

}  // namespace quorvel
