// The implementation of stb_image and stb_image_resize2, compiled once.
// Only the formats the program offers: a TGA, PSD, GIF or HDR file under a .jpg name must not
// decode (stb_image tells formats by their bytes, not by the name).
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_resize2.h>
