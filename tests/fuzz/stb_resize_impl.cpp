// stb_image_resize2 for the fuzz target, built optimised and uninstrumented: every input is
// stretched to the full model size, which would otherwise take most of the fuzzing time.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize2.h>
