/*
 * Passes picture decoding and saving to the platform codecs and converts what they decode into the
 * launcher's Image, with ToImage as the one conversion the three decoders share.
 */
#include "launcher/app/images.h"

#include "platform/os/image_codec.h"

namespace launcher {
namespace {

std::optional<Image> ToImage(std::optional<larkmoor::os::DecodedImage> decoded) {
  if (!decoded) return std::nullopt;
  // The pixel buffer is moved, not copied; a failed decode has already left as an empty optional.
  return Image{std::move(decoded->rgba), decoded->width, decoded->height};
}

}  // namespace

std::optional<Image> DecodeImage(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  return ToImage(larkmoor::os::DecodeImageBytes(bytes));
}

std::optional<Image> DecodeImageFile(const std::filesystem::path& path) {
  return ToImage(larkmoor::os::DecodeImageFile(path));
}

std::optional<Image> DecodeImageFileSquare(const std::filesystem::path& path, int32_t size) {
  return ToImage(larkmoor::os::DecodeImageFileSquare(path, size));
}

bool SavePng(const std::filesystem::path& path, const Image& image) {
  return larkmoor::os::SavePng(path, image.pixels, image.width, image.height);
}

}  // namespace launcher
