#include "launcher/update/raw_inflate.h"

#include <climits>

// stb_image's inflater, kept private to this file (static linkage, only the zlib part used),
// so it cannot collide with an image decoder built elsewhere in the program.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace launcher {

int InflateRaw(const uint8_t* data, size_t size, uint8_t* out, size_t capacity) {
  if (size > INT_MAX || capacity > INT_MAX) return -1;
  return stbi_zlib_decode_noheader_buffer(reinterpret_cast<char*>(out), static_cast<int>(capacity),
                                          reinterpret_cast<const char*>(data),
                                          static_cast<int>(size));
}

}  // namespace launcher
