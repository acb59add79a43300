#pragma once
// Writes small XEX2 executables: the sample title's default.xex at build time, and the test
// fixtures of the runtime's loader. Big-endian, unencrypted; the base file raw or with runs
// of zeros left out (the "basic" format).

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace larkmoor::xex {

struct XexSpec {
  uint32_t entry_point = 0x82000000;
  uint32_t image_base = 0x82000000;
  uint32_t image_size = 0x10000;
  uint32_t title_id = 0x5A3C17E2;
  uint32_t stack_size = 0;   // 0: no default stack size header
  uint16_t encryption = 0;   // 0 none, 1 normal
  uint16_t compression = 0;  // 0 none, 1 basic, 2 normal
  // The image's leading bytes; with basic compression, the rest of the image is a zero run.
  std::vector<uint8_t> data;
};

// Where the builder put each field, for tests that cut files apart.
struct XexLayout {
  uint32_t optional_count_offset = 20;
  uint32_t optional_table_offset = 24;
  uint32_t execution_info_offset = 0;
  uint32_t file_format_offset = 0;
  uint32_t security_offset = 0;
  uint32_t header_size = 0;
};

inline void PutBig32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 24);
  out[at + 1] = static_cast<uint8_t>(value >> 16);
  out[at + 2] = static_cast<uint8_t>(value >> 8);
  out[at + 3] = static_cast<uint8_t>(value);
}

inline std::vector<uint8_t> BuildXex(const XexSpec& spec, XexLayout* layout = nullptr) {
  std::vector<std::pair<uint32_t, uint32_t>> optional = {{0x00010100u, spec.entry_point},
                                                         {0x00010201u, spec.image_base}};
  if (spec.stack_size) optional.push_back({0x00020200u, spec.stack_size});
  const uint32_t table_end = 24 + 8 * static_cast<uint32_t>(optional.size() + 2);
  XexLayout where;
  where.execution_info_offset = table_end;
  where.file_format_offset = where.execution_info_offset + 24;
  const bool basic = spec.compression == 1;
  const uint32_t format_size = basic ? 16 : 8;
  where.security_offset = where.file_format_offset + format_size;
  where.header_size = (where.security_offset + 0x180 + 0xFFF) & ~0xFFFu;
  optional.push_back({0x00040006u, where.execution_info_offset});
  optional.push_back({0x000003FFu, where.file_format_offset});

  std::vector<uint8_t> out(where.header_size, 0);
  std::memcpy(out.data(), "XEX2", 4);
  PutBig32(out, 8, where.header_size);
  PutBig32(out, 16, where.security_offset);
  PutBig32(out, 20, static_cast<uint32_t>(optional.size()));
  for (size_t i = 0; i < optional.size(); ++i) {
    PutBig32(out, 24 + 8 * i, optional[i].first);
    PutBig32(out, 28 + 8 * i, optional[i].second);
  }
  // Execution info: media id, version, base version, title id, then platform bytes.
  PutBig32(out, where.execution_info_offset + 4, 0x00010000u);
  PutBig32(out, where.execution_info_offset + 12, spec.title_id);
  // File format info: its size, encryption, compression, then the basic format's one block.
  PutBig32(out, where.file_format_offset, format_size);
  out[where.file_format_offset + 4] = static_cast<uint8_t>(spec.encryption >> 8);
  out[where.file_format_offset + 5] = static_cast<uint8_t>(spec.encryption);
  out[where.file_format_offset + 6] = static_cast<uint8_t>(spec.compression >> 8);
  out[where.file_format_offset + 7] = static_cast<uint8_t>(spec.compression);
  if (basic) {
    const uint32_t data_size = static_cast<uint32_t>(spec.data.size());
    PutBig32(out, where.file_format_offset + 8, data_size);
    PutBig32(out, where.file_format_offset + 12, spec.image_size - data_size);
  }
  // Security info: its size and the image size.
  PutBig32(out, where.security_offset, 0x180);
  PutBig32(out, where.security_offset + 4, spec.image_size);
  out.insert(out.end(), spec.data.begin(), spec.data.end());
  if (layout) *layout = where;
  return out;
}

}  // namespace larkmoor::xex
