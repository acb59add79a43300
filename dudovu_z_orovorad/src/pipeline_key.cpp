/*
 * Converts a pipeline key to and from a fixed little-endian byte layout, which is how it is stored
 * inside a PipelineRecord. Bytes and FromBytes mirror each other field by field, so a change to
 * one needs the same change in the other. The record functions build on them but leave the two
 * shader fields out. Hashing and comparison do not use this layout: they work on the key's own
 * memory.
 */
#include <cstring>

#include <xxhash.h>

#include "dudovu_z_orovorad/src/pipelines.h"
#include "dudovu_z_orovorad/src/storage.h"

namespace dudovu_z_orovorad {

namespace {

// Byte offsets of the fields that are wider than a byte or come in groups.
constexpr size_t kColorFormats = 16;
// The four 2-byte colour formats from 16 end here.
constexpr size_t kDepthFormat = 24;
constexpr size_t kCounts = 26;  // target count to stencil write mask: 13 bytes
constexpr size_t kFrontStencil = 39;
constexpr size_t kBackStencil = 43;
// The back stencil ends at 47. Bytes 47 to 51 belong to no field, and Bytes leaves them zero.
constexpr size_t kDepthBias = 52;
constexpr size_t kSlopeBias = 56;
// Four records of 8 bytes, ending at 92.
constexpr size_t kBlend = 60;

// Writes the low byte first whatever the host's byte order, so 0x1234 in two bytes becomes 34 12.
void Put(uint8_t* at, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t Get(const uint8_t* at, size_t size) {
  uint64_t value = 0;
  // The byte is widened before the shift, because a shift of 32 or more would overflow an int.
  for (size_t i = 0; i < size; ++i) value |= uint64_t(at[i]) << (8 * i);
  return value;
}

void PutStencil(uint8_t* at, const PipelineKey::Stencil& s) {
  at[0] = s.fail;
  at[1] = s.depth_fail;
  at[2] = s.pass;
  at[3] = s.function;
}
PipelineKey::Stencil GetStencil(const uint8_t* at) { return {at[0], at[1], at[2], at[3]}; }

}  // namespace

std::array<uint8_t, PipelineKey::kSize> PipelineKey::Bytes() const {
  // Zero-filled first, so the unused bytes are the same for every key.
  std::array<uint8_t, kSize> b{};
  Put(&b[0], vertex_shader, 8);
  Put(&b[8], pixel_shader, 8);
  for (size_t i = 0; i < 4; ++i) Put(&b[kColorFormats + 2 * i], color_formats[i], 2);
  Put(&b[kDepthFormat], depth_format, 2);
  // This order is part of the stored layout and must match the pointer list in FromBytes.
  const uint8_t counts[13] = {color_target_count,
                              sample_count,
                              topology,
                              cull_mode,
                              front_counter_clockwise,
                              wireframe,
                              depth_clip,
                              depth_enable,
                              depth_write,
                              depth_function,
                              stencil_enable,
                              stencil_read_mask,
                              stencil_write_mask};
  std::memcpy(&b[kCounts], counts, sizeof(counts));
  PutStencil(&b[kFrontStencil], front_stencil);
  PutStencil(&b[kBackStencil], back_stencil);
  // A negative bias is stored as two's complement: -1 becomes FF FF FF FF, and FromBytes casts it
  // back.
  Put(&b[kDepthBias], static_cast<uint32_t>(depth_bias), 4);
  uint32_t slope = 0;
  // The float travels as its bit pattern, which keeps it exact: 1.0 is 0x3F800000, stored as 00 00
  // 80 3F.
  std::memcpy(&slope, &slope_scaled_depth_bias, 4);
  Put(&b[kSlopeBias], slope, 4);
  for (size_t i = 0; i < 4; ++i) {
    const Blend& r = blend[i];
    const uint8_t record[8] = {r.enable,          r.source,       r.destination,
                               r.operation,       r.source_alpha, r.destination_alpha,
                               r.alpha_operation, r.write_mask};
    std::memcpy(&b[kBlend + 8 * i], record, 8);
  }
  return b;
}

// Reads up to byte 91 of `b`, so the caller must supply at least that much.
PipelineKey PipelineKey::FromBytes(const uint8_t* b) {
  PipelineKey key;
  key.vertex_shader = Get(&b[0], 8);
  key.pixel_shader = Get(&b[8], 8);
  for (size_t i = 0; i < 4; ++i) {
    key.color_formats[i] = static_cast<uint16_t>(Get(&b[kColorFormats + 2 * i], 2));
  }
  key.depth_format = static_cast<uint16_t>(Get(&b[kDepthFormat], 2));
  uint8_t* const counts[13] = {&key.color_target_count,
                               &key.sample_count,
                               &key.topology,
                               &key.cull_mode,
                               &key.front_counter_clockwise,
                               &key.wireframe,
                               &key.depth_clip,
                               &key.depth_enable,
                               &key.depth_write,
                               &key.depth_function,
                               &key.stencil_enable,
                               &key.stencil_read_mask,
                               &key.stencil_write_mask};
  for (size_t i = 0; i < 13; ++i) *counts[i] = b[kCounts + i];
  key.front_stencil = GetStencil(&b[kFrontStencil]);
  key.back_stencil = GetStencil(&b[kBackStencil]);
  key.depth_bias = static_cast<int32_t>(static_cast<uint32_t>(Get(&b[kDepthBias], 4)));
  const uint32_t slope = static_cast<uint32_t>(Get(&b[kSlopeBias], 4));
  std::memcpy(&key.slope_scaled_depth_bias, &slope, 4);
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t* r = &b[kBlend + 8 * i];
    key.blend[i] = {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]};
  }
  return key;
}

// Whatever the record holds in its shader fields is dropped. A caller that needs a complete key
// sets both hashes itself.
PipelineKey PipelineKey::FromRecord(const PipelineRecord& record) {
  PipelineKey key = FromBytes(record.bytes.data() + PipelineRecord::kKeyOffset);
  key.vertex_shader = 0;
  key.pixel_shader = 0;
  return key;
}

void PipelineKey::ToRecord(PipelineRecord& record) const {
  const auto b = Bytes();
  std::memcpy(record.bytes.data() + PipelineRecord::kKeyOffset, b.data(), kSize);
  // Has to follow the copy, which has just written this key's shader hashes into the record.
  record.ClearShaderSlots();
}

uint64_t PipelineKeyHash(const PipelineKey& key) { return XXH3_64bits(&key, sizeof(key)); }

bool operator==(const PipelineKey& a, const PipelineKey& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

}  // namespace dudovu_z_orovorad
