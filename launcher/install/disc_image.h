#pragma once
// Reading an Xbox 360 disc image (XDVDFS): the volume search and its directory walk, reading one
// listed file, CRC-32 and the title id of an XEX2 executable. Nothing here keeps state between
// calls; each call that touches the image opens and closes it itself, so any thread may call.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

// One listed file: its UTF-8 path from the volume root ("/" between names), the absolute byte
// offset of its data in the image file and its size.
struct IsoFile {
  std::string path;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The volume's directories and files in walk order (a directory before its contents).
struct IsoListing {
  uint64_t partition = 0;
  std::vector<std::string> directories;
  std::vector<IsoFile> files;
  uint64_t total_size = 0;
};

// Partition offsets tried, in order; the volume descriptor is sector 32 of the partition.
inline constexpr uint64_t kXdvdfsPartitions[] = {0, 0xFD90000, 0x2080000, 0x18300000};
inline constexpr uint64_t kXdvdfsSector = 2048;
inline constexpr uint64_t kXdvdfsDescriptorOffset = 0x10000;
inline constexpr uint64_t kMaxDirectorySize = 64ull << 20;
// Directory bytes held at once along one path of the walk.
inline constexpr uint64_t kMaxDirectoryBytesHeld = 256ull << 20;
inline constexpr int kMaxDirectoryDepth = 32;
inline constexpr size_t kMaxListedEntries = 100000;
inline constexpr uint64_t kMaxImageFileRead = 256ull << 20;

// Finds the volume and lists it. 0: listed with at least one file; 1: the image cannot be
// opened; 2: no volume descriptor at any partition offset; 3: a volume whose walk failed or
// listed no file (the listing then holds what the walk gathered).
int FindXdvdfsVolume(const std::filesystem::path& image, IsoListing& listing);

// Reads one listed file whole into `bytes`; false when it is over 256 MiB, reaches past the end
// of the image or cannot be read.
bool ReadImageFile(const std::filesystem::path& image, const IsoFile& file,
                   std::vector<uint8_t>& bytes);

// The CRC-32 of zip and zlib; `crc` is the value a previous call returned, 0 to start.
uint32_t Crc32(const void* data, size_t length, uint32_t crc);

// The title id of an XEX2 header's execution info; 0 when there is none.
uint32_t ReadXexTitleId(const std::vector<uint8_t>& executable);

// Whether a converted entry name may stand in a listing (not empty, "." or "..", no control
// byte, none of < > : " / \ | ? *, not ending in a blank or a dot).
bool IsAcceptableEntryName(const std::string& utf8_name);

}  // namespace launcher
