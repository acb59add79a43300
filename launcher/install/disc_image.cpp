/*
 * Locates an XDVDFS volume in a disc image and turns its on-disc directory trees into a flat list
 * of paths with absolute byte offsets. The volume search checks each candidate partition for a
 * descriptor and starts a recursive walk at the root directory it names; one walk state is shared
 * by all levels, and its failure flag ends them all. Offsets and sizes from the image are checked
 * against its length before anything is read there. Listed files can then be read whole by offset,
 * while the checksum and the title id work on bytes already in memory.
 */
#include "launcher/install/disc_image.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "platform/os/file_io.h"

namespace launcher {
namespace {

constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";
// The text without its terminating 0, which the image does not hold.
constexpr size_t kMagicSize = 20;
// Fixed part of a directory entry: two 2-byte subtree fields, 4-byte sector, 4-byte size, one
// attribute byte and one name-length byte. The name follows directly.
constexpr size_t kEntryHeader = 14;
constexpr uint64_t kReadRequest = 64ull << 20;

uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Little32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t Big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The returned file may be closed; callers test is_open() before using it.
larkmoor::os::InputFile OpenImage(const std::filesystem::path& image, uint64_t& size) {
  larkmoor::os::InputFile file =
      larkmoor::os::InputFile::Open(image, larkmoor::os::AccessPattern::kRandom);
  size = 0;
  // A size the system cannot tell counts as 0, so nothing fits in the image.
  if (file.is_open() && !file.Size(size)) size = 0;
  return file;
}

// Reads `size` bytes at `offset` in requests of at most 64 MiB, each delivering every byte.
bool ReadExactly(larkmoor::os::InputFile& file, uint64_t offset, uint8_t* out, uint64_t size) {
  if (!file.Seek(offset)) return false;
  while (size > 0) {
    const size_t request = static_cast<size_t>(size < kReadRequest ? size : kReadRequest);
    size_t read = 0;
    if (!file.Read(out, request, read) || read != request) return false;
    out += request;
    size -= request;
  }
  return true;
}

// One directory the walk is inside of, for telling a subdirectory that loops back.
struct Ancestor {
  uint32_t sector;
  uint32_t size;
};

// Shared by every level of one walk. The pointers own nothing, so the file and the listing must
// outlive it.
struct WalkState {
  larkmoor::os::InputFile* file = nullptr;
  uint64_t image_size = 0;
  IsoListing* listing = nullptr;
  uint64_t partition = 0;
  bool failed = false;
  std::vector<Ancestor> path;  // the directories being read, root first
  uint64_t bytes_held = 0;     // their buffers together
};

// Turns Latin-1 into UTF-8, so a name can grow to twice its length: byte 0xE9 becomes 0xC3 0xA9.
std::string ConvertName(const uint8_t* bytes, size_t length) {
  std::string name;
  name.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = bytes[i];
    if (byte < 0x80) {
      name += static_cast<char>(byte);
    } else {  // Latin-1
      name += static_cast<char>(0xC0 | (byte >> 6));
      name += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return name;
}

// A directory is a binary tree of entries inside one buffer. An explicit stack follows the
// subtrees, and only subdirectories recurse. A failure leaves the entries gathered so far in the
// listing.
void ReadXdvdfsDirectory(WalkState& walk, uint32_t sector, uint32_t size, const std::string& prefix,
                         int depth) {
  if (size == 0) return;
  auto fail = [&] { walk.failed = true; };
  if (depth > kMaxDirectoryDepth || size > kMaxDirectorySize) return fail();
  // Computed in 64 bits, since a 32-bit sector number times 2048 does not fit in 32.
  const uint64_t start = walk.partition + uint64_t{sector} * kXdvdfsSector;
  if (start + size > walk.image_size) return fail();
  // A subdirectory standing on a directory it lies inside would be read again one level deeper
  // until the depth limit: it fails at once instead.
  for (const Ancestor& above : walk.path) {
    if (above.sector == sector && above.size == size) return fail();
  }
  // Each parent's buffer stays allocated while its subdirectories are read, so the sizes along the
  // path add up.
  if (walk.bytes_held + size > kMaxDirectoryBytesHeld) return fail();

  std::vector<uint8_t> data;
  try {
    data.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return fail();
  }
  if (!ReadExactly(*walk.file, start, data.data(), size)) return fail();
  walk.path.push_back({sector, size});
  walk.bytes_held += size;

  std::vector<uint32_t> stack{0};
  // Entry offsets are multiples of 4 (subtree fields count 4-byte units): one flag each.
  std::vector<bool> taken(size / 4 + 1, false);
  IsoListing& listing = *walk.listing;
  while (!stack.empty() && !walk.failed) {
    const uint32_t o = stack.back();
    stack.pop_back();
    // An entry reached a second time is skipped without failing, which ends loops among subtree
    // fields. Offsets beyond the flags fall to the size check that follows.
    if (o / 4 < taken.size()) {
      if (taken[o / 4]) continue;
      taken[o / 4] = true;
    }
    if (uint64_t{o} + kEntryHeader > size) {
      fail();
      break;
    }
    const uint8_t* entry = data.data() + o;
    const uint16_t left = Little16(entry);
    const uint16_t right = Little16(entry + 2);
    if (left == 0xFFFF && right == 0xFFFF) continue;  // filler
    const uint32_t first_sector = Little32(entry + 4);
    const uint32_t entry_size = Little32(entry + 8);
    const bool is_directory = (entry[12] & 0x10) != 0;
    const size_t name_length = entry[13];
    if (uint64_t{o} + kEntryHeader + name_length > size) {
      fail();
      break;
    }
    const std::string name = ConvertName(entry + kEntryHeader, name_length);
    if (!IsAcceptableEntryName(name) ||
        listing.directories.size() + listing.files.size() > kMaxListedEntries) {
      fail();
      break;
    }
    // The fields count 4-byte units, so 6 means byte 24. A 0 means no subtree, as offset 0 is the
    // root entry itself.
    if (left != 0) stack.push_back(uint32_t{left} * 4);
    if (right != 0) stack.push_back(uint32_t{right} * 4);
    std::string path = prefix + name;
    if (is_directory) {
      listing.directories.push_back(path);
      // Recursing at once lists the contents directly after their directory, before the siblings
      // still on the stack.
      ReadXdvdfsDirectory(walk, first_sector, entry_size, path + "/", depth + 1);
    } else {
      const uint64_t offset = walk.partition + uint64_t{first_sector} * kXdvdfsSector;
      if (offset + entry_size > walk.image_size) {
        fail();
        break;
      }
      listing.files.push_back({std::move(path), offset, entry_size});
      listing.total_size += entry_size;
    }
  }
  // Also reached after a failure inside the loop; the earlier returns all come before the push, so
  // the two stay balanced.
  walk.path.pop_back();
  walk.bytes_held -= size;
}

// The slicing-by-8 tables of the reflected polynomial 0xEDB88320: table 0 is the classic
// byte-wise table, table k advances a byte k further.
struct CrcTables {
  std::array<std::array<uint32_t, 256>, 8> t{};
  constexpr CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Eight steps, one per bit. For 128, seven shifts leave 1, and the eighth yields the
      // polynomial itself.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};
constexpr CrcTables kCrc;

}  // namespace

bool IsAcceptableEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // The control-byte test comes first because strchr would also match a 0 byte, finding the
    // string's terminator.
    if (byte < 0x20 || std::strchr("<>:\"/\\|?*", c)) return false;
  }
  return name.back() != ' ' && name.back() != '.';
}

int FindXdvdfsVolume(const std::filesystem::path& image, IsoListing& listing) {
  listing = IsoListing{};
  uint64_t image_size = 0;
  larkmoor::os::InputFile file = OpenImage(image, image_size);
  if (!file.is_open()) return 1;
  std::array<uint8_t, kXdvdfsSector> descriptor{};
  for (const uint64_t partition : kXdvdfsPartitions) {
    // For partition 0 the image needs at least 65,536 + 2,048 = 67,584 bytes.
    if (partition + kXdvdfsDescriptorOffset + kXdvdfsSector > image_size) continue;
    if (!ReadExactly(file, partition + kXdvdfsDescriptorOffset, descriptor.data(),
                     descriptor.size())) {
      continue;
    }
    // The magic must stand at both ends of the sector, at bytes 0 and 2,028. The root directory's
    // sector and size follow the first one, at bytes 20 and 24.
    if (std::memcmp(descriptor.data(), kMagic, kMagicSize) != 0 ||
        std::memcmp(descriptor.data() + kXdvdfsSector - kMagicSize, kMagic, kMagicSize) != 0) {
      continue;
    }
    // The first descriptor found is the volume, whatever its walk gives.
    listing.partition = partition;
    WalkState walk;
    walk.file = &file;
    walk.image_size = image_size;
    walk.listing = &listing;
    walk.partition = partition;
    ReadXdvdfsDirectory(walk, Little32(descriptor.data() + 20), Little32(descriptor.data() + 24),
                        "", 0);
    return walk.failed || listing.files.empty() ? 3 : 0;
  }
  return 2;
}

bool ReadImageFile(const std::filesystem::path& image, const IsoFile& file,
                   std::vector<uint8_t>& bytes) {
  uint64_t image_size = 0;
  larkmoor::os::InputFile input = OpenImage(image, image_size);
  if (!input.is_open()) return false;
  // Tested before the resize, so an oversized entry allocates nothing.
  if (file.size > kMaxImageFileRead) return false;
  bytes.resize(static_cast<size_t>(file.size));
  // Subtracting instead of adding keeps a huge offset from wrapping around. `bytes` is already
  // resized here, so its contents mean nothing when the result is false.
  if (file.offset > image_size || file.size > image_size - file.offset) return false;
  if (file.size == 0) return true;
  return ReadExactly(input, file.offset, bytes.data(), file.size);
}

// Inverting on entry undoes the inversion of the previous result, which lets calls be chained. For
// "123456789" starting from 0, the first loop takes eight bytes, the second takes one, and the
// result is 0xCBF43926.
uint32_t Crc32(const void* data, size_t length, uint32_t crc) {
  if (length == 0) return crc;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
  const auto& t = kCrc.t;
  while (length >= 8) {
    const uint32_t low =
        c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    // The first byte has seven more behind it in the block and so uses table 7; the last uses
    // table 0.
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    length -= 8;
  }
  while (length-- > 0) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

// Header entries of 8 bytes, a key and a value, start at byte 24, their count standing at byte 20.
// For the key looked for, the value is the offset of a record with the title id at byte 12. Any
// bound that fails gives 0.
uint32_t ReadXexTitleId(const std::vector<uint8_t>& data) {
  if (data.size() < 24 || std::memcmp(data.data(), "XEX2", 4) != 0) return 0;
  const uint32_t count = Big32(data.data() + 20);
  // The 64-bit index keeps 24 + 8 * i from wrapping, and the size check ends the loop when the
  // count claims more entries than the data holds.
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = 24 + 8 * i;
    if (at + 8 > data.size()) return 0;
    if (Big32(data.data() + at) != 0x00040006u) continue;
    const uint64_t record = Big32(data.data() + at + 4);
    if (record + 16 > data.size()) return 0;
    return Big32(data.data() + record + 12);
  }
  return 0;
}

}  // namespace launcher
