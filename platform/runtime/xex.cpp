/*
 * Turns the bytes of an XEX2 file into a loaded guest image in two steps. ParseXexHeader walks the
 * optional header table, checks every offset through Reader and fills an XexHeader.
 * LoadXexImageData then relies on that header to copy the data after header_size to image_base in
 * guest memory. Both report a problem through Fail, which pairs a status with a short text. Sizes
 * and offsets come from the file, so sums that could pass 32 bits are made in 64 bits.
 */
#include "platform/runtime/xex.h"

#include <cstring>

#include "platform/runtime/memory.h"
#include "platform/runtime/xobject.h"

namespace rex {
namespace {

using system::X_STATUS_INVALID_IMAGE_FORMAT;
using system::X_STATUS_NOT_SUPPORTED;
using system::X_STATUS_SUCCESS;

constexpr size_t kFixedHeaderSize = 24;

// Bounds-checked big-endian reads: every offset is checked in 64 bits against the file.
class Reader {
 public:
  // Keeps a view only, so the file bytes must outlive the reader.
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // Subtracts instead of adding offset and length, so no pair of values can wrap around. A zero
  // length exactly at the end of the file passes.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  // Makes no check of its own: the caller must have covered these four bytes with Has. The bytes
  // 82 00 01 00 read as 0x82000100 on a host of either byte order.
  uint32_t U32(uint64_t offset) const {
    const uint8_t* p = bytes_.data() + offset;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  uint16_t U16(uint64_t offset) const {
    const uint8_t* p = bytes_.data() + offset;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Lets a caller pass a null `error` when only the status matters. The texts passed here are string
// literals, so the stored pointer stays valid.
uint32_t Fail(const char** error, const char* what,
              uint32_t status = X_STATUS_INVALID_IMAGE_FORMAT) {
  if (error) *error = what;
  return status;
}

}  // namespace

uint32_t ParseXexHeader(std::span<const uint8_t> file, XexHeader& out, const char** error) {
  // Clears results from an earlier parse. After a failure `out` holds whatever was read up to that
  // point, so use it only on success.
  out = XexHeader{};
  const Reader r(file);
  if (!r.Has(0, kFixedHeaderSize)) return Fail(error, "the file is shorter than the XEX2 header");
  if (std::memcmp(file.data(), "XEX2", 4) != 0) return Fail(error, "the magic is not XEX2");
  out.module_flags = r.U32(4);
  out.header_size = r.U32(8);
  out.security_offset = r.U32(16);
  const uint32_t count = r.U32(20);
  if (out.header_size > file.size() || out.header_size < kFixedHeaderSize) {
    return Fail(error, "the header size lies outside the file");
  }
  // The product is widened first, because a count of 0x20000000 times 8 would wrap to 0 in 32
  // bits. With 3 entries the table ends at 24 + 3 * 8 = 48, which header_size must reach.
  if (!r.Has(kFixedHeaderSize, uint64_t{count} * 8) ||
      kFixedHeaderSize + uint64_t{count} * 8 > out.header_size) {
    return Fail(error, "the optional header table runs past the header");
  }
  bool have_entry = false, have_base = false, have_format = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = kFixedHeaderSize + uint64_t{i} * 8;
    const uint32_t key = r.U32(at);
    const uint32_t value = r.U32(at + 4);
    // The key's low byte is the value's size in words: 0 or 1 means the value is inline,
    // 0xFF a record whose first word is its size, anything else a record of that many words.
    const uint32_t words = key & 0xFF;
    uint64_t record_size = 0;
    if (words > 1) {
      if (words == 0xFF) {
        if (!r.Has(value, 4)) return Fail(error, "an optional header record lies outside the file");
        record_size = r.U32(value);
      } else {
        record_size = uint64_t{words} * 4;
      }
      // Applies to unknown keys too, so a bad record fails the parse even if nothing reads it.
      // Past this point value + record_size fits in 32 bits, so the field offsets below cannot
      // wrap.
      if (!r.Has(value, record_size) || value + record_size > out.header_size) {
        return Fail(error, "an optional header record lies outside the header");
      }
    }
    switch (key) {
      case kXexKeyEntryPoint:
        out.entry_point = value;
        have_entry = true;
        break;
      case kXexKeyImageBaseAddress:
        out.image_base = value;
        have_base = true;
        break;
      case kXexKeyDefaultStackSize:
        out.default_stack_size = value;
        break;
      case kXexKeyExecutionInfo:
        // The low byte of this key is 6, so its record is 6 * 4 = 24 bytes and covers the reads up
        // to offset 12 + 4.
        if (record_size < 24) return Fail(error, "the execution info is too short");
        out.media_id = r.U32(value);
        out.version = r.U32(value + 4);
        out.title_id = r.U32(value + 12);
        break;
      case kXexKeyFileFormatInfo: {
        if (record_size < 8) return Fail(error, "the file format info is too short");
        out.encryption = static_cast<XexEncryption>(r.U16(value + 4));
        out.compression = static_cast<XexCompression>(r.U16(value + 6));
        if (out.compression == XexCompression::kBasic) {
          // Block pairs start after the 8 fixed bytes. A record of 24 bytes gives (24 - 8) / 8 = 2
          // blocks, and a tail shorter than 8 bytes is ignored.
          for (uint64_t b = value + 8; b + 8 <= value + record_size; b += 8) {
            out.blocks.push_back(XexBlock{r.U32(b), r.U32(b + 4)});
          }
        }
        have_format = true;
        break;
      }
      default:
        break;
    }
  }
  // Required keys are checked after the loop because the table may list them in any order.
  if (!have_entry) return Fail(error, "the entry point is missing");
  if (!have_format) return Fail(error, "the file format info is missing");
  if (!r.Has(out.security_offset, 8) || out.security_offset + uint64_t{8} > out.header_size) {
    return Fail(error, "the security info lies outside the header");
  }
  out.image_size = r.U32(out.security_offset + 4);
  if (!have_base) return Fail(error, "the image base is missing");
  // An image may end exactly at 4 GiB: base 0x82000000 with size 0x7E000000 passes, and one byte
  // more fails.
  if (out.image_size == 0 || uint64_t{out.image_base} + out.image_size > 0x100000000ull) {
    return Fail(error, "the image does not fit the guest address space");
  }
  // The unsupported formats are refused only after the checks above, so X_STATUS_NOT_SUPPORTED
  // means that those passed. The entry point has not been checked yet at this stage.
  if (out.encryption != XexEncryption::kNone) {
    return Fail(error, "the base file is encrypted", X_STATUS_NOT_SUPPORTED);
  }
  if (out.compression != XexCompression::kNone && out.compression != XexCompression::kBasic) {
    return Fail(error, "the base file is compressed", X_STATUS_NOT_SUPPORTED);
  }
  // The first test keeps the subtraction from going below zero. For base 0x82000000 and size
  // 0x10000 the last valid entry point is 0x8200FFFF.
  if (out.entry_point < out.image_base ||
      out.entry_point - uint64_t{out.image_base} >= out.image_size) {
    return Fail(error, "the entry point lies outside the image");
  }
  return X_STATUS_SUCCESS;
}

uint32_t LoadXexImageData(std::span<const uint8_t> file, const XexHeader& header,
                          memory::Memory& memory, const char** error) {
  // Needed before subspan, whose behaviour is undefined for an offset past the end.
  if (header.header_size > file.size()) return Fail(error, "the header size lies outside the file");
  const std::span<const uint8_t> data = file.subspan(header.header_size);
  uint8_t* image = memory.TranslateVirtual(header.image_base);
  if (header.compression == XexCompression::kNone) {
    if (data.size() > header.image_size)
      return Fail(error, "the base file is larger than the image");
    // A raw base file may be shorter than the image, and the rest then stays zero.
    std::memset(image, 0, header.image_size);
    std::memcpy(image, data.data(), data.size());
    return X_STATUS_SUCCESS;
  }
  // Check every block against the file and the image before writing anything.
  uint64_t source = 0;
  uint64_t dest = 0;
  for (const XexBlock& block : header.blocks) {
    // Both sums are 64-bit, so large block sizes cannot wrap back into range. File bytes left over
    // after the last block are accepted.
    source += block.data_size;
    dest += uint64_t{block.data_size} + block.zero_size;
    if (source > data.size()) return Fail(error, "a data block runs past the end of the file");
    if (dest > header.image_size) return Fail(error, "the data blocks are larger than the image");
  }
  std::memset(image, 0, header.image_size);
  source = 0;
  dest = 0;
  for (const XexBlock& block : header.blocks) {
    // Zero runs need no write because the image was cleared above. Blocks {0x100, 0x50} and {0x80,
    // 0} copy to image offsets 0 and 0x150, from data offsets 0 and 0x100.
    std::memcpy(image + dest, data.data() + source, block.data_size);
    source += block.data_size;
    dest += uint64_t{block.data_size} + block.zero_size;
  }
  return X_STATUS_SUCCESS;
}

}  // namespace rex
