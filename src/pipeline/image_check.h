#pragma once
// Checks of an image file that the decoder makes too late or not at all: stb_image decodes a
// file cut short as if the missing bytes were zero, and negates a BMP height of INT_MIN.
#include <cstdio>

namespace quorvel {

// Looks at a BMP, PNG or JPEG file from its start and throws std::runtime_error
// "stb_image failed to load (<reason>)" when its header or its data is not whole, or when a BMP
// states a size no picture can have. Other formats are left to the decoder. Leaves the file at
// its start.
void CheckImageFile(std::FILE* file);

}  // namespace quorvel
