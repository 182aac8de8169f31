#pragma once
// Checks of an image file that the decoder makes too late or not at all: stb_image decodes a
// file cut short as if the missing bytes were zero, and negates a BMP height of INT_MIN.
#include <cstdio>

namespace quorvel {

// The picture size a file's header states; 0 × 0 when it cannot be told.
struct StatedSize {
  long long width = 0;
  long long height = 0;
};

// Looks at a BMP, PNG or JPEG file from its start and throws ConversionFailure
// "stb_image failed to load (<reason>)" when its header or its data is not whole, or when a BMP
// states a size no picture can have. Other formats are left to the decoder. Returns the size
// the header states, so that a huge one is refused before decoding. Leaves the file at its
// start.
StatedSize CheckImageFile(std::FILE* file);

// Whether the file is in a format the decoder knows, told from its header without decoding:
// false for a text, a page, a TIFF or a WebP file. A known format whose data is damaged passes;
// the decoding says what is wrong with it. Leaves the file at its start.
bool HasKnownImageFormat(std::FILE* file);

}  // namespace quorvel
