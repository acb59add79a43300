#pragma once
// The console executable's XEX2 header in place of the SDK runtime's module loader: the fields
// the runtime needs (entry point, image base and size, title id, file format) and the loading
// of an unencrypted base file that is stored raw or with runs of zeros left out.

#include <cstdint>
#include <span>
#include <vector>

namespace rex::memory {
class Memory;
}  // namespace rex::memory

namespace rex {

inline constexpr uint32_t kXexKeyEntryPoint = 0x00010100u;
inline constexpr uint32_t kXexKeyImageBaseAddress = 0x00010201u;
inline constexpr uint32_t kXexKeyDefaultStackSize = 0x00020200u;
inline constexpr uint32_t kXexKeyExecutionInfo = 0x00040006u;
inline constexpr uint32_t kXexKeyFileFormatInfo = 0x000003FFu;

enum class XexEncryption : uint16_t { kNone = 0, kNormal = 1 };
enum class XexCompression : uint16_t { kNone = 0, kBasic = 1, kNormal = 2, kDelta = 3 };

struct XexBlock {
  uint32_t data_size;  // bytes taken from the file
  uint32_t zero_size;  // zero bytes that follow in the image
};

struct XexHeader {
  uint32_t module_flags = 0;
  uint32_t header_size = 0;  // the base file starts here
  uint32_t security_offset = 0;
  uint32_t entry_point = 0;
  uint32_t image_base = 0;
  uint32_t image_size = 0;
  uint32_t default_stack_size = 0;
  uint32_t title_id = 0;
  uint32_t media_id = 0;
  uint32_t version = 0;
  XexEncryption encryption = XexEncryption::kNone;
  XexCompression compression = XexCompression::kNone;
  std::vector<XexBlock> blocks;  // basic compression only
};

// Parses the header of a whole XEX2 file. X_STATUS_SUCCESS, or X_STATUS_INVALID_IMAGE_FORMAT
// for a header that is truncated or malformed (bad magic, tables or records past the end,
// missing required fields), X_STATUS_NOT_SUPPORTED for an encrypted or compressed base file.
// Never reads outside `file`. `error` names what was wrong.
uint32_t ParseXexHeader(std::span<const uint8_t> file, XexHeader& out, const char** error);

// Copies the base file into guest memory at the image base (the image range is zeroed first).
// The header must have come from ParseXexHeader of the same bytes. X_STATUS_INVALID_IMAGE_FORMAT
// when the data does not fit the image or the file.
uint32_t LoadXexImageData(std::span<const uint8_t> file, const XexHeader& header,
                          memory::Memory& memory, const char** error);

}  // namespace rex
