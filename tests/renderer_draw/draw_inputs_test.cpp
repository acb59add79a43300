// What a draw derives from the guest state before it asks the caches: polygonal primitives,
// the shader modifications, packed float constants, the host viewport and scissor, and the
// lookup-table slots.

#include "dudovu_z_orovorad/src/draw_inputs.h"

#include <bit>
#include <cstring>
#include <memory>
#include <set>

#include <gtest/gtest.h>

namespace dudovu_z_orovorad {
namespace {

namespace reg = rex::graphics::reg;

TEST(Polygonal, PrimitiveTypesAndTessellation) {
  auto regs = std::make_unique<rex::graphics::GpuRegisters>();
  const std::set<uint32_t> polygonal = {4, 5, 6, 7, 13, 14, 15};
  for (uint32_t type = 0; type < 64; ++type) {
    for (uint32_t path : {0u, 1u}) {
      (*regs)[reg::VGT_DRAW_INITIATOR] = type | (0x55u << 6);
      (*regs)[reg::VGT_OUTPUT_PATH_CNTL] = path;
      const bool expected = (type == 17 || type == 18) ? path == 1 : polygonal.count(type) != 0;
      EXPECT_EQ(IsPolygonal(*regs), expected) << type << " path " << path;
    }
  }
}

TEST(Modifications, VertexBitsComeFromTheirSources) {
  const uint64_t defaults = ~0ull;  // every bit the draw may keep is set
  const uint64_t m = VertexModification(defaults, 0x1234F, true, 0xFFFF3FFF);
  EXPECT_EQ(m & 0xFFFF, 0x234Fu);      // the mask, cut to 16 bits
  EXPECT_EQ((m >> 16) & 1, 1u);        // point output
  EXPECT_EQ((m >> 17) & 0xFF, 0xFFu);  // register count from the defaults
  EXPECT_EQ((m >> 25) & 0x1F, 0u);     // zero
  EXPECT_EQ((m >> 30) & 3, 0u);        // PA_CL_CLIP_CNTL bits 14-15
  EXPECT_EQ((m >> 32) & 0xF, 0xFu);    // host vertex shader type
  EXPECT_EQ((m >> 36) & 3, 0u);        // zero
  EXPECT_EQ(m >> 38, ~0ull >> 38);     // the defaults' high bits
  EXPECT_EQ((VertexModification(0, 0, false, 2u << 14) >> 30) & 3, 2u);
  // As the translator builds its default: register count << 17 | vertex shader type << 32.
  const uint64_t translator_default = (5ull << 17) | (9ull << 32);
  EXPECT_EQ(VertexModification(translator_default, 3, false, 0), translator_default | 3);
}

TEST(Modifications, PixelBitsComeFromTheirSources) {
  const uint64_t m = PixelModification(~0ull, 0xF0F0, 0xFF00, 9, true, 1);
  EXPECT_EQ(m & 0xFFFF, 0xF0F0u);
  EXPECT_EQ((m >> 16) & 0xFFFF, 0xFF00u);
  EXPECT_EQ((m >> 32) & 0xFF, 0xFFu);
  EXPECT_EQ((m >> 40) & 1, 1u);
  EXPECT_EQ((m >> 41) & 0xF, 9u);
  EXPECT_EQ((m >> 45) & 1, 1u);
  EXPECT_EQ((m >> 46) & 7, 1u);
  EXPECT_EQ(m >> 49, ~0ull >> 49);
  // Without parameter generation its six bits stay zero, even for point lists.
  const uint64_t none = PixelModification(0, 1, 0, kNoParameterGeneration, true, 0);
  EXPECT_EQ((none >> 40) & 0x3F, 0u);
  EXPECT_EQ(none, 1u);
}

TEST(Modifications, CentroidMaskOnlyWithMsaa) {
  auto regs = std::make_unique<rex::graphics::GpuRegisters>();
  auto& r = *regs;
  r[reg::SQ_INTERPOLATOR_CNTL] = 0x00F00000;  // interpolators 4-7 not centroid
  struct Case {
    uint32_t msaa, misc;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0}, {2, 0, 0x00FF}, {2, 1 << 2, 0}, {2, 2 << 2, 0x000F}, {1, 3 << 2, 0x000F}};
  for (const Case& k : cases) {
    r[reg::RB_SURFACE_INFO] = k.msaa << 16;
    r[reg::SQ_CONTEXT_MISC] = k.misc;
    EXPECT_EQ(CentroidMask(r, 0x00FF), k.expected) << k.msaa << " " << k.misc;
  }
}

TEST(FloatConstants, UsedConstantsArePackedInOrderWithoutGaps) {
  std::vector<uint32_t> registers(256 * 4);
  for (uint32_t i = 0; i < registers.size(); ++i) registers[i] = i;
  std::array<uint64_t, 4> used{};
  used[0] = 0b1'0000'1111;  // constants 0-3 and 8
  used[3] = 1ull << 63;     // constant 255
  std::vector<uint8_t> out(16 * 6, 0xCC);
  std::vector<uint8_t> kept_bytes, kept_registers;
  ConstantPatch patch;
  patch.constant = 2;
  patch.values[0] = 64, patch.values[1] = 32, patch.values[2] = 1.0f / 64,
  patch.values[3] = 0.03125f;
  EXPECT_EQ(
      PackFloatConstants(used, registers.data(), patch, out.data(), &kept_bytes, &kept_registers),
      96u);
  auto word = [&](uint32_t place, uint32_t component) {
    uint32_t v;
    std::memcpy(&v, out.data() + 16 * place + 4 * component, 4);
    return v;
  };
  const uint32_t order[] = {0, 1, 2, 3, 8, 255};
  for (uint32_t place = 0; place < 6; ++place) {
    if (order[place] == 2) continue;
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(word(place, c), 4 * order[place] + c);
  }
  EXPECT_EQ(std::bit_cast<float>(word(2, 0)), 64.0f);
  EXPECT_EQ(std::bit_cast<float>(word(2, 3)), 0.03125f);
  EXPECT_EQ(kept_bytes, out);
  EXPECT_EQ(kept_registers, (std::vector<uint8_t>{0, 1, 2, 3, 8, 255}));
}

TEST(FloatConstants, AllConstantsOfAWordAreOneRun) {
  std::vector<uint32_t> registers(256 * 4, 7);
  std::array<uint64_t, 4> used = {~0ull, 0, ~0ull, 0};
  std::vector<uint8_t> out(16 * 128);
  EXPECT_EQ(PackFloatConstants(used, registers.data(), {}, out.data(), nullptr, nullptr),
            16u * 128);
  EXPECT_EQ(PackFloatConstants({}, registers.data(), {}, out.data(), nullptr, nullptr), 0u);
}

TEST(Viewport, ScaledAndWidened) {
  rex::graphics::draw_util::ViewportInfo v{};
  v.x_offset = 10, v.y_offset = 20, v.width = 100, v.height = 50;
  v.z_min = 0.25f, v.z_max = 0.75f;
  const HostViewport plain = ScaledViewport(v, ScaleOfTarget(2, 3, false, 1280, 720));
  EXPECT_EQ(plain.x, 20);
  EXPECT_EQ(plain.y, 60);
  EXPECT_EQ(plain.width, 200);
  EXPECT_EQ(plain.height, 150);
  EXPECT_EQ(plain.min_depth, 0.25f);
  EXPECT_EQ(plain.max_depth, 0.75f);
  // A widened view keeps the smaller scale and centres the picture on the other axis.
  const ViewportScale widened = ScaleOfTarget(2, 3, true, 1280, 720);
  EXPECT_EQ(widened.scale[0], 2);
  EXPECT_EQ(widened.scale[1], 2);
  EXPECT_EQ(widened.offset[0], 0);
  EXPECT_EQ(widened.offset[1], 360);
  EXPECT_EQ(ScaledViewport(v, widened).y, 400);
  const ViewportScale even = ScaleOfTarget(2, 2, true, 1280, 720);
  EXPECT_EQ(even.offset[1], 0);

  rex::graphics::draw_util::Scissor s{3, 5, 7, 9};
  const HostScissor half = ScaledScissor(s, ScaleOfTarget(1.5f, 0.5f, false, 0, 0));
  EXPECT_EQ(half.left, 5);    // floor(4.5 + 0.5)
  EXPECT_EQ(half.top, 3);     // floor(2.5 + 0.5)
  EXPECT_EQ(half.right, 15);  // floor(15 + 0.5)
  EXPECT_EQ(half.bottom, 7);  // floor(7 + 0.5)
}

TEST(LookupSlots, StayInsideTheirTables) {
  EXPECT_EQ(ShaderLookupSlot(0x1FF, 1), 0u);
  EXPECT_EQ(ShaderLookupSlot(0x100, 0), 0u);
  EXPECT_EQ(ShaderLookupSlot(5, 1), 6u);
  int x = 0;
  std::set<uint32_t> slots;
  for (uint64_t m = 0; m < 4096; ++m) {
    const uint32_t slot = TranslationLookupSlot(&x, m << 17);
    EXPECT_LT(slot, 1024u);
    slots.insert(slot);
  }
  EXPECT_GT(slots.size(), 512u);  // neighbouring modifications spread over the table
}

}  // namespace
}  // namespace dudovu_z_orovorad
