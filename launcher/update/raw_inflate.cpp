#include "launcher/update/raw_inflate.h"

#include <climits>
#include <cstring>
#include <vector>

// Declarations only: the implementation lives in the OS layer's one stb_image unit.
#include <stb_image.h>

namespace launcher {
namespace {

constexpr size_t kPadding = 4;

}  // namespace

int InflateRaw(const uint8_t* data, size_t size, uint8_t* out, size_t capacity) {
  if (size > INT_MAX - kPadding || capacity > INT_MAX) return -1;
  // This decoder refuses to decode a code while fewer than 16 bits are buffered at the end of
  // its input, which a stream ending right after its last code always meets (in a zlib stream
  // the Adler-32 follows). Zero bytes after the stream let it finish; a valid stream ends at its
  // final block's end code and never reads them, and a damaged one still fails the caller's
  // length and CRC checks.
  std::vector<uint8_t> padded(size + kPadding, 0);
  if (size > 0) std::memcpy(padded.data(), data, size);
  return stbi_zlib_decode_noheader_buffer(reinterpret_cast<char*>(out), static_cast<int>(capacity),
                                          reinterpret_cast<const char*>(padded.data()),
                                          static_cast<int>(padded.size()));
}

}  // namespace launcher
