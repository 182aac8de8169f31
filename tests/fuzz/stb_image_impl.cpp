// stb_image for the fuzz target, instrumented like the code that calls it.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
