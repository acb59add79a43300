#include "platform/os/image_decoder.h"

#include <climits>
#include <cstdio>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb_image.h>

namespace larkmoor::os {

struct ImageDecoder::State {};

ImageDecoder::ImageDecoder() : state_(std::make_unique<State>()) {}
ImageDecoder::~ImageDecoder() = default;
bool ImageDecoder::ready() const { return true; }

std::optional<DecodedImage> ImageDecoder::DecodeMemory(std::span<const std::uint8_t> bytes) const {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  // The size comes from the header first, so an oversized picture is never decoded.
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) return std::nullopt;
  if (width < 1 || height < 1 || width > kMaxDecodedImageSide || height > kMaxDecodedImageSide) {
    return std::nullopt;
  }
  stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 4);
  if (!pixels) return std::nullopt;
  DecodedImage image;
  if (width >= 1 && height >= 1 && width <= kMaxDecodedImageSide &&
      height <= kMaxDecodedImageSide) {
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    image.rgba.assign(pixels, pixels + size);
    image.width = width;
    image.height = height;
  }
  stbi_image_free(pixels);
  if (image.rgba.empty()) return std::nullopt;
  return image;
}

std::optional<DecodedImage> ImageDecoder::DecodeFile(const std::filesystem::path& path) const {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t got;
  // A picture of 1024 x 1024 fits in far less than this in any format stb_image reads.
  constexpr std::size_t kMaxFileBytes = 64u << 20;
  bool too_large = false;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > kMaxFileBytes) {
      too_large = true;
      break;
    }
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || too_large) return std::nullopt;
  return DecodeMemory(bytes);
}

}  // namespace larkmoor::os
