// The pipeline key's 96 bytes and their way into and out of a pipeline record.

#include "dudovu_z_orovorad/src/pipelines.h"

#include <cstring>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "dudovu_z_orovorad/src/storage.h"
#include "tests/renderer_pipelines/pipeline_test_support.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::Bytes;
using pipelines_test::FromHex;

// Gives neighbouring fields different values wherever it can, so that two swapped fields show up
// in the golden bytes. Blend records 1 and 2 keep their defaults, which are zero.
PipelineKey FilledKey() {
  PipelineKey key;
  key.vertex_shader = 0x1122334455667788ull;
  key.pixel_shader = 0x99AABBCCDDEEFF00ull;
  // Numbers are stored low byte first: 0x0403 becomes 03 04.
  key.color_formats = {0x0101, 0x0202, 0, 0x0403};
  key.depth_format = 45;
  key.color_target_count = 3;
  key.sample_count = 4;
  key.topology = 2;
  key.cull_mode = 3;
  key.front_counter_clockwise = 1;
  key.wireframe = 0;
  key.depth_clip = 1;
  key.depth_enable = 1;
  key.depth_write = 1;
  key.depth_function = 4;
  key.stencil_enable = 1;
  key.stencil_read_mask = 0xF0;
  key.stencil_write_mask = 0x0F;
  key.front_stencil = {1, 2, 3, 8};
  key.back_stencil = {4, 5, 6, 7};
  key.depth_bias = -2;
  key.slope_scaled_depth_bias = 1.5f;
  key.blend[0] = {1, 2, 3, 4, 5, 6, 7, 0xF};
  key.blend[3] = {0, 9, 9, 9, 9, 9, 9, 9};
  return key;
}

TEST(PipelineKeyBytes, AFilledKeyHasItsGoldenBytes) {
  const Bytes golden = FromHex(
      "88 77 66 55 44 33 22 11 00 FF EE DD CC BB AA 99"  // host shaders
      "01 01 02 02 00 00 03 04 2D 00"                    // formats
      "03 04 02 03 01 00 01 01 01 04 01 F0 0F"           // counts, rasterizer, depth, stencil
      "01 02 03 08 04 05 06 07 00 00 00 00 00"           // stencil faces, reserved
      "FE FF FF FF 00 00 C0 3F"                          // depth bias -2, slope 1.5
      "01 02 03 04 05 06 07 0F 00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 00 00 09 09 09 09 09 09 09"
      "00 00 00 00");
  // 16 + 10 + 13 + 13 + 8 + 32 + 4 bytes, in the order of the lines above.
  ASSERT_EQ(golden.size(), 96u);
  const auto bytes = FilledKey().Bytes();
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), golden);
  // The hash covers all 96 bytes, reserved ones included, so those must be zero in every key or
  // equal keys would hash differently.
  EXPECT_EQ(PipelineKeyHash(FilledKey()), XXH3_64bits(golden.data(), golden.size()));
  EXPECT_EQ(PipelineKey::FromBytes(golden.data()), FilledKey());
  EXPECT_EQ(PipelineKey::FromBytes(golden.data()).slope_scaled_depth_bias, 1.5f);
  const PipelineKey key = FilledKey();  // the record in memory is the same bytes
  EXPECT_EQ(std::memcmp(&key, golden.data(), 96), 0);
}

TEST(PipelineKeyBytes, RecordsCarryTheKeyWithoutItsHostShaders) {
  PipelineRecord record;
  // Set before ToRecord to show that the key leaves the record's shader hashes alone.
  record.set_vertex(1, 2);
  FilledKey().ToRecord(record);
  EXPECT_EQ(record.vertex_hash(), 1u);
  // The key starts at byte 32 of the record. Its first 16 bytes, the host shaders, are written as
  // zero because they have no meaning in another run.
  for (size_t i = 32; i < 48; ++i) EXPECT_EQ(record.bytes[i], 0) << i;
  // Depth format: 16 bytes of shaders and 8 of colour formats come before it.
  EXPECT_EQ(record.bytes[32 + 24], 45);
  PipelineKey expected = FilledKey();
  expected.vertex_shader = 0;
  expected.pixel_shader = 0;
  EXPECT_EQ(PipelineKey::FromRecord(record), expected);
  PipelineKey other = expected;
  other.blend[2].write_mask = 1;  // a disabled blend record still counts
  EXPECT_FALSE(other == expected);
  EXPECT_NE(PipelineKeyHash(other), PipelineKeyHash(expected));
}

}  // namespace
}  // namespace dudovu_z_orovorad
