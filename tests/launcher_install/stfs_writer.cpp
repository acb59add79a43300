/*
 * Builds content package headers and installed header files in memory and writes them to disk.
 * Numbers and UTF-16 text go high byte first into a zero-filled buffer at fixed offsets. The
 * buffer starts out large enough for the fixed fields and is resized to the requested length only
 * at the end, so a test can ask for a header that breaks off anywhere.
 */
#include "stfs_writer.h"

#include <algorithm>
#include <fstream>

namespace install_test {
namespace {

// High byte first: 0x5A3C17E2 is stored as 5A 3C 17 E2.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void PutText(std::vector<uint8_t>& out, size_t at, size_t field, const std::u16string& text) {
  // `field` counts bytes, so 128 of them take at most 64 code units. Longer text is cut, and text
  // that fills the field has no terminator.
  for (size_t i = 0; i < text.size() && 2 * i + 1 < field; ++i) {
    out[at + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
    out[at + 2 * i + 1] = static_cast<uint8_t>(text[i]);
  }
}

void PutBytes(std::vector<uint8_t>& out, size_t at, const std::vector<uint8_t>& bytes) {
  // Nothing is clamped here; the buffer must already have room for all the bytes.
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::vector<uint8_t> PackageBytes(const PackageSpec& spec) {
  std::vector<uint8_t> out(std::max<size_t>(spec.file_size, 0x971A), 0);
  std::copy(spec.magic.begin(), spec.magic.end(), out.begin());
  Put32(out, 0x344, spec.content_type);
  // The 64-bit size is split, with the upper half first.
  Put32(out, 0x34C, static_cast<uint32_t>(spec.content_size >> 32));
  Put32(out, 0x350, static_cast<uint32_t>(spec.content_size));
  Put32(out, 0x360, spec.title_id);
  for (size_t slot = 0; slot < spec.display_names.size() && slot < 18; ++slot) {
    PutText(out, 0x411 + 128 * slot, 128, spec.display_names[slot]);
  }
  PutText(out, 0x1691, 128, spec.title_name);
  // The size fields are independent of the real picture lengths, so a test can make them disagree.
  Put32(out, 0x1712, spec.thumbnail_size);
  Put32(out, 0x1716, spec.title_thumbnail_size);
  PutBytes(out, 0x171A, spec.thumbnail);
  PutBytes(out, 0x571A, spec.title_thumbnail);
  out.resize(spec.file_size);
  return out;
}

void WritePackage(const std::filesystem::path& path, const PackageSpec& spec) {
  WriteBytes(path, PackageBytes(spec));
}

void WriteInstalledHeader(const std::filesystem::path& path, const std::u16string& name,
                          size_t file_size) {
  // 264 is the 8 leading bytes plus the 256 of the name.
  std::vector<uint8_t> out(std::max<size_t>(file_size, 264), 0);
  PutText(out, 8, 256, name);
  out.resize(file_size);
  WriteBytes(path, out);
}

std::vector<uint8_t> FakePng(size_t size, uint8_t fill) {
  std::vector<uint8_t> out(size, fill);
  const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // A size below 8 gets only the beginning of the signature.
  std::copy(signature, signature + std::min<size_t>(8, size), out.begin());
  return out;
}

}  // namespace install_test
