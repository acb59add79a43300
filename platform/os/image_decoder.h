// Stands in for the Windows Imaging Component as the launcher decodes pictures (PNG, JPEG, BMP,
// GIF, ...) into 32-bit RGBA: a decoder holds COM (multithreaded apartment) and one WIC factory
// for as many pictures as its owner decodes; on Linux stb_image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace larkmoor::os {

// A decoded picture: 8-bit red, green, blue, alpha (not premultiplied), rows top to bottom,
// stride width * 4.
struct DecodedImage {
  std::vector<std::uint8_t> rgba;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The largest side a decoder accepts; a larger picture is refused from its header, before any
// pixel is decoded.
inline constexpr std::int32_t kMaxDecodedImageSide = 1024;

class ImageDecoder {
 public:
  // Initialises COM for the calling thread (undone by the destructor when it succeeded) and
  // makes the factory. Use a decoder on the thread that made it.
  ImageDecoder();
  ~ImageDecoder();
  ImageDecoder(const ImageDecoder&) = delete;
  ImageDecoder& operator=(const ImageDecoder&) = delete;

  // False when the factory could not be made: every decode then gives no value.
  bool ready() const;

  // Frame 0 of the file or of the bytes, each side 1 to kMaxDecodedImageSide; no value for
  // anything else, a missing file, empty bytes or a picture that does not decode.
  std::optional<DecodedImage> DecodeFile(const std::filesystem::path& path) const;
  std::optional<DecodedImage> DecodeMemory(std::span<const std::uint8_t> bytes) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace larkmoor::os
