#pragma once
// Decoding of `xwd` dumps (X window dumps, TrueColor with 24 or 32 bits per pixel, either byte
// order) into RGB rows, for the tests that look at what a real window under Xvfb shows.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace larkmoor_test {

struct XwdImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
  bool empty() const { return rgb.empty(); }
};

inline uint32_t XwdBig32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The dump's pixels; an empty image when the dump is not whole (yet) or not TrueColor.
inline XwdImage DecodeXwd(const uint8_t* dump, size_t size) {
  XwdImage image;
  if (size < 100) return image;
  const uint32_t header = XwdBig32(dump);
  const uint32_t w = XwdBig32(dump + 16), h = XwdBig32(dump + 20);
  const uint32_t byte_order = XwdBig32(dump + 28);
  const uint32_t bits_per_pixel = XwdBig32(dump + 44);
  const uint32_t bytes_per_line = XwdBig32(dump + 48);
  const uint32_t red_mask = XwdBig32(dump + 56);
  const uint32_t colors = XwdBig32(dump + 76);
  const size_t pixels = header + size_t{colors} * 12;
  // 32-bit pixels, or 24-bit ones packed in padded lines (Xvfb gives both).
  const uint32_t step = bits_per_pixel / 8;
  if (step < 3 || size < pixels + size_t{bytes_per_line} * h) return image;
  image.width = w;
  image.height = h;
  image.rgb.resize(size_t{w} * h * 3);
  const bool red_high = red_mask == 0xFF0000;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = dump + pixels + size_t{y} * bytes_per_line + size_t{x} * step;
      const uint32_t little = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      const uint32_t v = byte_order ? XwdBig32(p) >> (step == 3 ? 8 : 0) : little;
      uint8_t* out = &image.rgb[(size_t{y} * w + x) * 3];
      out[0] = red_high ? (v >> 16) & 0xFF : v & 0xFF;
      out[1] = (v >> 8) & 0xFF;
      out[2] = red_high ? v & 0xFF : (v >> 16) & 0xFF;
    }
  }
  return image;
}

inline XwdImage DecodeXwd(const std::vector<uint8_t>& dump) {
  return DecodeXwd(dump.data(), dump.size());
}

}  // namespace larkmoor_test
