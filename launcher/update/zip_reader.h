#pragma once
// Reads release archives: single-disk zip files without ZIP64 or encryption, entries stored or
// deflated. The archive is held whole in memory; each entry is unpacked whole and its CRC-32
// checked. Failures are short English texts that the update shows unchanged.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

class ZipReader {
 public:
  struct Entry {
    std::string name;  // as stored; '/' separates folders, a trailing '/' marks a folder
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_header_offset = 0;
  };

  // Loads the file and lists its central directory; `error` is written only on failure.
  bool Open(const std::filesystem::path& path, std::string& error);
  // Unpacks one entry of `entries()` into `bytes` and checks its CRC-32.
  bool Extract(const Entry& entry, std::vector<uint8_t>& bytes, std::string& error) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<uint8_t> data_;
  std::vector<Entry> entries_;
};

}  // namespace launcher
