// The one translation unit holding stb_image's implementation, in both lanes: Linux decodes
// pictures with it, and zip readers use its inflate (stbi_zlib_decode_noheader_buffer).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO_WARNINGS
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
