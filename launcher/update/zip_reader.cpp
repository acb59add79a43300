/*
 * Loads a whole zip file into memory and unpacks single entries from it. Open finds the end record
 * by searching backwards, then walks the central directory into the entry list; Extract later goes
 * from an entry to its local header, unpacks the data and compares its checksum. Extract reads the
 * bytes that the last Open loaded, so an entry is only of use with the archive it was listed from.
 * Offsets and lengths from the file are added in 64 bits and compared with the file's bounds
 * before they are followed.
 */
#include "launcher/update/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "launcher/install/disc_image.h"
#include "launcher/update/raw_inflate.h"

namespace launcher {
namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndSize = 22;
constexpr uint64_t kCentralSize = 46;
constexpr uint64_t kLocalSize = 30;
constexpr uint64_t kLongestTail = kEndSize + 65535;
// InflateRaw reports its output length as an int, so sizes from 2^31 on are refused before
// unpacking.
constexpr uint64_t kEntryLimit = 1ull << 31;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  data.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) return false;
  return true;
}

}  // namespace

bool ZipReader::Open(const std::filesystem::path& path, std::string& error) {
  entries_.clear();
  data_.clear();
  if (!ReadWholeFile(path, data_)) {
    error = "cannot open the archive";
    return false;
  }
  const uint64_t size = data_.size();
  if (size < kEndSize) {
    error = "not a zip archive";
    return false;
  }
  // The end record nearest to the end of the file, within the largest comment's reach.
  uint64_t end = 0;
  bool found = false;
  // d is the distance from the end of the file. It starts at 22, the record without a comment, so
  // the 22 bytes read from the record below lie inside the file.
  for (uint64_t d = kEndSize; d <= std::min(kLongestTail, size); ++d) {
    if (Le32(data_.data() + size - d) == kEndSignature) {
      end = size - d;
      found = true;
      break;
    }
  }
  if (!found) {
    error = "not a zip archive";
    return false;
  }
  const uint8_t* record = data_.data() + end;
  const uint16_t count = Le16(record + 10);
  const uint32_t directory_size = Le32(record + 12);
  const uint32_t directory_offset = Le32(record + 16);
  // All-ones fields are the zip format's sign that the real value stands in a ZIP64 record. The
  // sum also has to stay at or before the end record, which then bounds the walk.
  if (directory_offset == 0xFFFFFFFFu || count == 0xFFFF ||
      uint64_t{directory_offset} + directory_size > end) {
    error = "unsupported zip archive (ZIP64)";
    return false;
  }
  uint64_t at = directory_offset;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + kCentralSize > end || Le32(data_.data() + at) != kCentralSignature) {
      error = "damaged zip archive";
      return false;
    }
    const uint8_t* h = data_.data() + at;
    const uint16_t name_length = Le16(h + 28);
    if (at + kCentralSize + name_length > end) {
      error = "damaged zip archive";
      return false;
    }
    Entry entry;
    entry.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_length);
    entry.method = Le16(h + 10);
    entry.crc32 = Le32(h + 16);
    const uint32_t compressed = Le32(h + 20);
    const uint32_t uncompressed = Le32(h + 24);
    const uint32_t offset = Le32(h + 42);
    if ((h[8] & 1) != 0 || compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu ||
        offset == 0xFFFFFFFFu) {
      error = "unsupported zip entry (encrypted or ZIP64): " + entry.name;
      return false;
    }
    entry.compressed_size = compressed;
    entry.uncompressed_size = uncompressed;
    entry.local_header_offset = offset;
    entries_.push_back(std::move(entry));
    // The extra field and the comment follow the name; their lengths are added unchecked here
    // because the next round tests `at` against `end` before reading.
    at += kCentralSize + name_length + Le16(h + 30) + Le16(h + 32);
  }
  return true;
}

bool ZipReader::Extract(const Entry& entry, std::vector<uint8_t>& bytes, std::string& error) const {
  const uint64_t size = data_.size();
  const uint64_t local = entry.local_header_offset;
  if (local + kLocalSize > size || Le32(data_.data() + local) != kLocalSignature) {
    error = "damaged zip archive: " + entry.name;
    return false;
  }
  const uint8_t* h = data_.data() + local;
  // The local header carries its own name and extra lengths, which may differ from the central
  // directory's, so the data's start is worked out from these.
  const uint64_t start = local + kLocalSize + Le16(h + 26) + Le16(h + 28);
  if (start + entry.compressed_size > size || entry.compressed_size >= kEntryLimit ||
      entry.uncompressed_size >= kEntryLimit) {
    error = "damaged zip archive: " + entry.name;
    return false;
  }
  bytes.assign(static_cast<size_t>(entry.uncompressed_size), 0);
  if (entry.method == 8) {
    // An empty entry can still be stored as a deflate stream. The spare byte gives the decoder a
    // real output address, and the length test then demands that nothing was produced.
    uint8_t scratch = 0;
    uint8_t* out = bytes.empty() ? &scratch : bytes.data();
    const size_t capacity = bytes.empty() ? 1 : bytes.size();
    const int produced =
        InflateRaw(data_.data() + start, static_cast<size_t>(entry.compressed_size), out, capacity);
    if (produced < 0 || static_cast<uint64_t>(produced) != entry.uncompressed_size) {
      error = "damaged zip archive: " + entry.name;
      return false;
    }
  } else if (entry.method == 0) {
    if (entry.compressed_size != entry.uncompressed_size) {
      error = "damaged zip archive: " + entry.name;
      return false;
    }
    if (!bytes.empty()) std::memcpy(bytes.data(), data_.data() + start, bytes.size());
  } else {
    error = "unsupported compression in " + entry.name;
    return false;
  }
  // The checksum covers the unpacked bytes, so it catches damage that still inflates to the right
  // length; on failure `bytes` keeps the bad contents and the caller must go by the result.
  if (Crc32(bytes.data(), bytes.size(), 0) != entry.crc32) {
    error = "damaged zip archive (CRC): " + entry.name;
    return false;
  }
  return true;
}

}  // namespace launcher
