#include "platform/os/image_decoder.h"

#include <cstdio>
#include <memory>

namespace larkmoor::os {

// stb_image needs no factory. Files are read whole and decoded from memory: stb's own file
// reading goes through a small buffer, many reads for one picture.
struct ImageDecoder::State {};

ImageDecoder::ImageDecoder() : state_(std::make_unique<State>()) {}
ImageDecoder::~ImageDecoder() = default;
bool ImageDecoder::ready() const { return true; }

std::optional<DecodedImage> ImageDecoder::DecodeFile(const std::filesystem::path& path) const {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) return std::nullopt;
  // A picture of at most 1024 x 1024 fits in far less in any format stb_image reads.
  constexpr std::size_t kMaxFileBytes = 64u << 20;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > kMaxFileBytes) return std::nullopt;
  }
  if (std::ferror(file.get())) return std::nullopt;
  return DecodeImageBytes(bytes);
}

std::optional<DecodedImage> ImageDecoder::DecodeMemory(std::span<const std::uint8_t> bytes) const {
  return DecodeImageBytes(bytes);
}

}  // namespace larkmoor::os
