// Pictures on Linux: stb_image decodes (its sizes read first with stbi_info, so nothing is
// allocated for a picture that would be refused), stb_image_resize scales the centre square
// with a cubic filter, stb_image_write encodes PNG into memory for a durable replace.
#include "platform/os/image_codec.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/os/atomic_file.h"

namespace larkmoor::os {
namespace {

// Pixels from stb_image must go back through its own free function, so the pointer type carries
// that deleter and early returns release them too.
struct StbFree {
  void operator()(unsigned char* pixels) const { stbi_image_free(pixels); }
};
using StbPixels = std::unique_ptr<unsigned char, StbFree>;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Copies stb's buffer into the image and frees the buffer on return. A null buffer, meaning the
// decode failed, gives nullopt. The buffer must hold four bytes per pixel, which the loads below
// ensure by asking for 4 channels.
std::optional<DecodedImage> Take(StbPixels pixels, int width, int height) {
  if (!pixels) return std::nullopt;
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.rgba.assign(pixels.get(), pixels.get() + static_cast<size_t>(width) * height * 4);
  return image;
}

// Both sides must lie in 1..kMaxDecodedSide; the limit is per side, not on the pixel count.
bool WithinDecodeLimit(int width, int height) {
  return width >= 1 && height >= 1 && width <= kMaxDecodedSide && height <= kMaxDecodedSide;
}

}  // namespace

std::optional<DecodedImage> DecodeImageBytes(std::span<const uint8_t> bytes) {
  // stb takes the length as an int, so anything above 2^31 - 1 bytes is refused before the cast.
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return std::nullopt;
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) ||
      !WithinDecodeLimit(width, height)) {
    return std::nullopt;
  }
  // The final 4 forces RGBA output whatever the picture stores; channels still receives the
  // picture's own count.
  StbPixels pixels(stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4));
  return Take(std::move(pixels), width, height);
}

std::optional<DecodedImage> DecodeImageFile(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_file(file.get(), &width, &height, &channels) ||
      !WithinDecodeLimit(width, height)) {
    return std::nullopt;
  }
  // stbi_info_from_file puts the file position back, so the load starts at the beginning again
  // without a rewind.
  StbPixels pixels(stbi_load_from_file(file.get(), &width, &height, &channels, 4));
  return Take(std::move(pixels), width, height);
}

std::optional<DecodedImage> DecodeImageFileSquare(const std::filesystem::path& path, int32_t size) {
  if (size < 1) return std::nullopt;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  int width = 0, height = 0, channels = 0;
  // This path limits the total pixel count instead of each side, since the result is scaled to the
  // requested size. The product is taken in 64 bits because two large int sides could overflow.
  if (!stbi_info_from_file(file.get(), &width, &height, &channels) || width < 1 || height < 1 ||
      static_cast<int64_t>(width) * height > kMaxSquareSourcePixels) {
    return std::nullopt;
  }
  StbPixels pixels(stbi_load_from_file(file.get(), &width, &height, &channels, 4));
  if (!pixels) return std::nullopt;
  // The square's side is the shorter side, centred along the longer one. For 1920 x 1080, m is
  // 1080, x is 420 and y is 0, so origin lies 1680 bytes into the first row.
  const int m = width < height ? width : height;
  const int x = (width - m) / 2;
  const int y = (height - m) / 2;
  const unsigned char* origin = pixels.get() + (static_cast<size_t>(y) * width + x) * 4;
  DecodedImage image;
  image.width = size;
  image.height = size;
  image.rgba.resize(static_cast<size_t>(size) * size * 4);
  // The input stride stays at the full width * 4, so each step down lands in the same column of
  // the square although just m pixels of a row are used. Channel 3 is named as alpha and the flags
  // are 0, so colours are weighted by alpha and transparent pixels do not bleed into the edges.
  if (!stbir_resize_uint8_generic(origin, m, m, width * 4, image.rgba.data(), size, size, size * 4,
                                  4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                  STBIR_COLORSPACE_LINEAR, nullptr)) {
    return std::nullopt;
  }
  return image;
}

bool SavePng(const std::filesystem::path& path, std::span<const uint8_t> rgba, int32_t width,
             int32_t height) {
  // A buffer longer than the picture needs is accepted and its tail ignored; a shorter one would
  // be read past its end.
  if (width < 1 || height < 1 || rgba.size() < static_cast<size_t>(width) * height * 4) {
    return false;
  }
  std::string png;
  // The writer may deliver the PNG in several pieces, so each is appended. The lambda captures
  // nothing because it must convert to a plain function pointer; the string travels through
  // context.
  const auto append = [](void* context, void* data, int length) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(length));
  };
  if (!stbi_write_png_to_func(append, &png, width, height, 4, rgba.data(), width * 4)) {
    return false;
  }
  // The suffix goes after the whole name, so icon.png becomes icon.png.tmp in the same folder.
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return ReplaceFileDurably(temporary, path, png);
}

}  // namespace larkmoor::os
