#pragma once
// Raw deflate (no zlib header, no Adler-32) into a buffer of fixed size.

#include <cstddef>
#include <cstdint>

namespace launcher {

// Inflates `size` bytes of a headerless deflate stream into `out` of `capacity` bytes. Returns
// the number of bytes produced, or -1 when the stream is damaged or would overflow `out`.
int InflateRaw(const uint8_t* data, size_t size, uint8_t* out, size_t capacity);

}  // namespace launcher
