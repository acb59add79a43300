#pragma once
// Writes content package headers (STFS) for the tests: the magic, the fields the launcher reads,
// the display-name slots, the title name and the two thumbnail pictures.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace install_test {

struct PackageSpec {
  std::string magic = "LIVE";
  uint32_t content_type = 2;
  uint64_t content_size = 0;
  uint32_t title_id = 0x5A3C17E2;
  // Display-name slots as UTF-16 code units (slot 0 first; missing slots stay zero).
  std::vector<std::u16string> display_names;
  std::u16string title_name;
  uint32_t thumbnail_size = 0;
  std::vector<uint8_t> thumbnail;
  uint32_t title_thumbnail_size = 0;
  std::vector<uint8_t> title_thumbnail;
  size_t file_size = 0x971A;  // the whole header with both pictures
};

std::vector<uint8_t> PackageBytes(const PackageSpec& spec);
void WritePackage(const std::filesystem::path& path, const PackageSpec& spec);

// A header file as an install leaves it: 8 bytes, then the display name in 128 UTF-16
// big-endian code units.
void WriteInstalledHeader(const std::filesystem::path& path, const std::u16string& name,
                          size_t file_size = 264);

// A PNG signature followed by `size` - 8 filler bytes.
std::vector<uint8_t> FakePng(size_t size, uint8_t fill = 0x42);

}  // namespace install_test
