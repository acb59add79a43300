// Raster pictures the launcher reads and writes (title picture, achievement icons, profile
// pictures, saved avatars), through the OS layer's codecs (WIC on Windows, stb_image on
// Linux). Every call is self-contained and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace launcher {

// A decoded picture: RGBA8 (not premultiplied), rows top to bottom, width x 4 bytes each.
struct Image {
  std::vector<uint8_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

// Decodes bytes of an encoded picture; empty on failure or beyond 1024 pixels a side.
std::optional<Image> DecodeImage(std::span<const uint8_t> bytes);
// Decodes a file; empty on failure or beyond 1024 pixels a side.
std::optional<Image> DecodeImageFile(const std::filesystem::path& path);
// The file's centre square scaled to size x size (cubic).
std::optional<Image> DecodeImageFileSquare(const std::filesystem::path& path, int32_t size);
// Writes the picture as PNG to path + ".tmp" and moves it over the target; false when any
// step failed (the target is then untouched).
bool SavePng(const std::filesystem::path& path, const Image& image);

}  // namespace launcher
