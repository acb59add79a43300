// Stands in for one Windows Imaging Component factory that decodes many pictures in a row (the
// icons of an achievement list): it holds COM (multithreaded apartment) and the factory for its
// life, where the calls of image_codec.h make their own for each picture. On Linux the same
// stb_image decoding as image_codec.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/os/image_codec.h"

namespace larkmoor::os {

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

  // Frame 0 of the file or of the bytes, each side 1 to kMaxDecodedSide; no value for
  // anything else, a missing file, empty bytes or a picture that does not decode.
  std::optional<DecodedImage> DecodeFile(const std::filesystem::path& path) const;
  std::optional<DecodedImage> DecodeMemory(std::span<const std::uint8_t> bytes) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace larkmoor::os
