// Stands in for the Windows Imaging Component calls the launcher makes (decoders from memory
// and files, the first frame converted to 32bppRGBA, clip and high-quality cubic scale, the
// PNG encoder); on Linux stb_image, stb_image_resize and stb_image_write. Each call is
// self-contained (on Windows it initialises COM for the calling thread, multithreaded, and
// leaves a thread that already runs another apartment as it was) and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace larkmoor::os {

struct DecodedImage {
  std::vector<uint8_t> rgba;  // width x height x 4 bytes, not premultiplied
  int32_t width = 0;
  int32_t height = 0;
};

// The largest side DecodeImageBytes and DecodeImageFile accept.
constexpr int32_t kMaxDecodedSide = 1024;
// The largest source DecodeImageFileSquare takes on (width x height): a bigger picture would
// need more memory than the launcher should ever spend on an avatar.
constexpr int64_t kMaxSquareSourcePixels = 32ll * 1024 * 1024;

std::optional<DecodedImage> DecodeImageBytes(std::span<const uint8_t> bytes);
std::optional<DecodedImage> DecodeImageFile(const std::filesystem::path& path);
// The centre square (integer halves, rounding down) scaled to size x size.
std::optional<DecodedImage> DecodeImageFileSquare(const std::filesystem::path& path, int32_t size);
// PNG of the RGBA pixels into path + ".tmp", then moved over path (replacing, written through).
bool SavePng(const std::filesystem::path& path, std::span<const uint8_t> rgba, int32_t width,
             int32_t height);

}  // namespace larkmoor::os
