#include "platform/os/image_decoder.h"

namespace larkmoor::os {

// stb_image needs no factory: each decode is the plain call.
struct ImageDecoder::State {};

ImageDecoder::ImageDecoder() : state_(std::make_unique<State>()) {}
ImageDecoder::~ImageDecoder() = default;
bool ImageDecoder::ready() const { return true; }

std::optional<DecodedImage> ImageDecoder::DecodeFile(const std::filesystem::path& path) const {
  return larkmoor::os::DecodeImageFile(path);
}

std::optional<DecodedImage> ImageDecoder::DecodeMemory(std::span<const std::uint8_t> bytes) const {
  return DecodeImageBytes(bytes);
}

}  // namespace larkmoor::os
