#pragma once
// Image file -> model input tensor, with EXIF orientation applied.
#include <cstdint>
#include <string>

#include "pipeline/records.h"
#include "platform/image_limit.h"

namespace quorvel {

// The file name extensions (lower case) of the formats PreprocessImage decodes: what the batch
// selects and the open dialog offers.
inline constexpr const wchar_t* kImageExtensions[] = {L".jpg", L".jpeg", L".png", L".bmp"};

// EXIF orientation code of the image (1 = upright). Never fails: any problem gives 1.
int32_t ReadExifOrientation(const std::wstring& imagePath);

// Decodes, turns upright by the orientation code (2..8; others leave the pixels as they are),
// stretches to kModelInputSize² and converts to planar floats. Only JPEG, PNG and BMP are
// decoded, whatever the file's name. Throws ConversionFailure with
// "Failed to open file for stb_image", "stb_image failed to load (<reason>)",
// "image too large (W × H)" (above kMaxImagePixels, before decoding) or "stb_image_resize failed".
PreparedImage PreprocessImage(const std::wstring& imagePath, int32_t orientation);

}  // namespace quorvel
