// The system constants of a draw: the 536-byte image the translated shaders read, rewritten from
// the guest registers, the primitive processing result and the host's state.

#include "dudovu_z_orovorad/src/draw_constants.h"

#include <bit>
#include <cstring>
#include <map>
#include <memory>

#include <gtest/gtest.h>

namespace dudovu_z_orovorad {
namespace {

namespace reg = rex::graphics::reg;
using Processor = rex::graphics::PrimitiveProcessor;
using IndexKind = Processor::IndexBufferKind;

// Texture facts from a table: slot -> {swizzle, signs, resolved}.
class TableTextures : public TextureFacts {
 public:
  // One row of the table, filled in by each test that uses textures and handed back unchanged by
  // the two queries below.
  struct Entry {
    uint32_t swizzle;
    uint8_t signs;
    bool resolved;
  };
  std::map<uint32_t, Entry> entries;
  // Remembers which fetch constant pointer came with a slot, so a test can check the address and
  // not just the values. It is mutable because the queries are const.
  mutable std::map<uint32_t, const uint32_t*> fetch_seen;

  void SwizzleFor(uint32_t slot, const uint32_t* fetch, uint32_t& swizzle,
                  uint8_t& signs) const override {
    fetch_seen[slot] = fetch;
    // at() throws for a slot missing from the table, so asking about a slot the test did not list
    // fails the test instead of returning a made-up swizzle.
    const Entry e = entries.at(slot);
    swizzle = e.swizzle;
    signs = e.signs;
  }
  bool ReadsResolvedTexture(uint32_t slot, const uint32_t*) const override {
    return entries.at(slot).resolved;
  }
};

// Reads by byte offset, not by field name, so a field that moves within the struct is caught. The
// memcpy avoids reading the struct through a pointer of another type.
uint32_t WordAt(const XeSystemConstants& c, size_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&c) + offset, 4);
  return v;
}
float FloatAt(const XeSystemConstants& c, size_t offset) {
  return std::bit_cast<float>(WordAt(c, offset));
}
uint8_t ByteAt(const XeSystemConstants& c, size_t offset) {
  return reinterpret_cast<const uint8_t*>(&c)[offset];
}

// Holds one constants image for a whole test. Fill rewrites that same image each time, so what an
// earlier Fill left behind stays visible; several tests below depend on this to tell fields that
// are kept from fields that are reset.
class SystemConstants : public ::testing::Test {
 protected:
  SystemConstants() {
    // Starts from all zero bytes, so a field that nothing writes reads as 0.
    std::memset(constants_.get(), 0, sizeof(XeSystemConstants));
    processed_.guest_primitive_type = Processor::kTriangleList;
    processed_.host_primitive_type = Processor::kTriangleList;
    processed_.host_vertex_shader_type = Processor::kVertexShaderOrdinary;
    processed_.index_buffer_type = IndexKind::kAuto;
    // The inputs point at the fixture's own registers, processing result and textures, so a test
    // changes those objects directly and the next Fill sees the change without rewiring.
    in_.registers = regs_.get();
    in_.processed = &processed_;
    in_.viewport_width = 1280;
    in_.viewport_height = 720;
    in_.textures = &textures_;
  }
  rex::graphics::GpuRegisters& R() { return *regs_; }
  // Returns a reference to the shared image, not a copy: a reference kept from one call shows the
  // values of the next call too.
  const XeSystemConstants& Fill() {
    FillSystemConstants(in_, *constants_);
    return *constants_;
  }
  // Bits 16-18 of the flags hold the alpha comparison in the guest's numbering, 0 to 7.
  uint32_t AlphaFunction() const { return (constants_->flags >> 16) & 7; }

  std::unique_ptr<rex::graphics::GpuRegisters> regs_ =
      std::make_unique<rex::graphics::GpuRegisters>();
  Processor::ProcessedDraw processed_{};
  TableTextures textures_;
  DrawConstantsInputs in_;
  std::unique_ptr<XeSystemConstants> constants_ = std::make_unique<XeSystemConstants>();
};

// Gives nearly every input a distinct value, fills once, and compares the raw image at fixed
// offsets. A swapped pair or a shifted field then shows up as a wrong number at a known place.
TEST_F(SystemConstants, EveryWrittenFieldLandsAtItsOffset) {
  R()[reg::VGT_DRAW_INITIATOR] = (3u << 16) | (1u << 11) | Processor::kPointList;
  // Only the low 24 bits survive: 0xAB123456 is expected back as 0x123456 at offset 20.
  R()[reg::VGT_MULTI_PRIM_IB_RESET_INDX] = 0xAB123456;
  R()[reg::VGT_INDX_OFFSET] = static_cast<uint32_t>(-7);
  R()[reg::VGT_MIN_VTX_INDX] = 11;
  R()[reg::VGT_MAX_VTX_INDX] = 0xFFFFFF;
  R()[reg::PA_CL_VTE_CNTL] = 0x700 | 0x3F;  // bits 8-10 and the viewport enables below them
  R()[reg::RB_SURFACE_INFO] = 2u << 16;
  R()[reg::RB_DEPTH_INFO] = 1u << 16;
  // Alpha test on with function 3, plus alpha to mask with offsets 0x9C. The function lands in
  // flag bits 16-17, and the mask word at 276 becomes 0x9C with 0x100 added as its enable bit.
  R()[reg::RB_COLORCONTROL] = (1u << 3) | 3 | (1u << 4) | (0x9Cu << 24);
  R().SetFloat(reg::RB_ALPHA_REF, 0.25f);
  R()[reg::RB_COLOR_INFO] = (1u << 16) | (2u << 20);    // gamma, bias 2
  R()[reg::RB_COLOR2_INFO] = (1u << 16) | (63u << 20);  // gamma, bias -1
  R()[reg::RB_COLOR3_INFO] = 0x3Eu << 20;               // bias -2
  // Point sizes are in eighths: 80 / 8 = 10 is the maximum in the high half, and 4 / 8 = 0.5 the
  // minimum in the low half.
  R()[reg::PA_SU_POINT_MINMAX] = (80u << 16) | 4;       // 10 and 0.5
  R()[reg::PA_SU_POINT_SIZE] = (24u << 16) | 16;        // 3 and 2
  processed_.guest_primitive_type = Processor::kPointList;
  processed_.host_vertex_shader_type = Processor::kVertexShaderOrdinary;
  processed_.index_buffer_type = IndexKind::kGuest;
  processed_.guest_index_base = 0x01234560;
  processed_.host_index_endian = 2;
  processed_.line_loop_closing_index = 77;
  processed_.host_primitive_reset_enabled = true;
  in_.ndc_scale[0] = 1.5f, in_.ndc_scale[1] = -2.0f, in_.ndc_scale[2] = 0.5f;
  in_.ndc_offset[0] = 0.25f, in_.ndc_offset[1] = -0.75f, in_.ndc_offset[2] = 0.125f;
  in_.viewport_width = 4;
  // The factor from diameter to NDC radius is one over the viewport size, so a zero height would
  // divide by zero. The expected factors are 1 / 4 = 0.25 and 1 / 1 = 1.
  in_.viewport_height = 0;
  in_.polygonal = false;
  // The first slot, the last slot and an odd one between them cover both ends of the per-slot
  // arrays and the upper half of a swizzle word.
  in_.used_texture_mask = (1u << 0) | (1u << 5) | (1u << 31);
  textures_.entries = {
      {0, {0xABC, 0x12, true}}, {5, {0x123, 0x34, false}}, {31, {0xFED, 0x56, true}}};
  in_.render_scale[0] = 2.0f, in_.render_scale[1] = 4.0f;
  in_.target_scale[0] = 0.5f, in_.target_scale[1] = 8.0f;
  // 96 bytes from offset 28 end just before offset 124, where the NDC scale begins. The pattern
  // must come through Fill unchanged.
  std::memset(reinterpret_cast<uint8_t*>(constants_.get()) + 28, 0xEE, 96);  // clip planes
  const XeSystemConstants& c = Fill();

  // From the low end: guest index load, 32-bit indices, primitive reset, the three vertex format
  // bits copied in place, the surface register's 2 at bit 13, the depth register's 1 at bit 15,
  // alpha function 3 at bit 16, and gamma for colour targets 0 and 2 at bits 19 and 21. Bits 11
  // and 12 stay clear for a point list that is not polygonal.
  const uint32_t flags = (1u << 1) | (1u << 2) | (1u << 3) | 0x700 | (2u << 13) | (1u << 15) |
                         (3u << 16) | (1u << 19) | (1u << 21);
  EXPECT_EQ(WordAt(c, 0), flags);
  EXPECT_EQ(WordAt(c, 4), 0x01234560u);
  EXPECT_EQ(WordAt(c, 8), 2u);
  EXPECT_EQ(WordAt(c, 12), 77u);
  EXPECT_EQ(static_cast<int32_t>(WordAt(c, 16)), -7);
  EXPECT_EQ(WordAt(c, 20), 0x123456u);
  EXPECT_EQ(WordAt(c, 24), 0u);
  EXPECT_EQ(ByteAt(c, 28), 0xEE);  // the clip planes are not written
  EXPECT_EQ(ByteAt(c, 123), 0xEE);
  EXPECT_EQ(FloatAt(c, 124), 1.5f);
  EXPECT_EQ(FloatAt(c, 128), -2.0f);
  EXPECT_EQ(FloatAt(c, 132), 0.5f);
  // The smallest point diameter sits between the NDC scale and the NDC offset, and the largest
  // follows the offset at 152, so each three-float vector fills out to four floats.
  EXPECT_EQ(FloatAt(c, 136), 0.5f);
  EXPECT_EQ(FloatAt(c, 140), 0.25f);
  EXPECT_EQ(FloatAt(c, 144), -0.75f);
  EXPECT_EQ(FloatAt(c, 148), 0.125f);
  EXPECT_EQ(FloatAt(c, 152), 10.0f);
  // The high half of the point size register comes first: 24 / 8 = 3, then 16 / 8 = 2 from the low
  // half.
  EXPECT_EQ(FloatAt(c, 156), 3.0f);
  EXPECT_EQ(FloatAt(c, 160), 2.0f);
  EXPECT_EQ(FloatAt(c, 164), 0.25f);
  EXPECT_EQ(FloatAt(c, 168), 1.0f);  // a zero height counts as 1
  // Slots 0 and 31 are resolved textures and the render scale is not 1, so both are marked; slot 5
  // is used but not resolved.
  EXPECT_EQ(WordAt(c, 172), (1u << 0) | (1u << 31));
  EXPECT_EQ(ByteAt(c, 176 + 0), 0x12);
  EXPECT_EQ(ByteAt(c, 176 + 5), 0x34);
  EXPECT_EQ(ByteAt(c, 176 + 31), 0x56);
  EXPECT_EQ(WordAt(c, 208 + 0), 0xABCu);
  // Two 12-bit swizzles share a word, the odd slot in the upper one: slot 5 is word 5 / 2 = 2,
  // shifted by 12, and slot 31 is word 15.
  EXPECT_EQ(WordAt(c, 208 + 4 * 2), 0x123u << 12);
  EXPECT_EQ(WordAt(c, 208 + 4 * 15), 0xFEDu << 12);
  EXPECT_EQ(FloatAt(c, 272), 0.25f);
  EXPECT_EQ(WordAt(c, 276), 0x19Cu);
  EXPECT_EQ(FloatAt(c, 288), 4.0f);
  EXPECT_EQ(FloatAt(c, 292), 1.0f);
  EXPECT_EQ(FloatAt(c, 296), 0.5f);
  EXPECT_EQ(FloatAt(c, 300), 0.25f);
  EXPECT_EQ(WordAt(c, 496), 11u);
  EXPECT_EQ(WordAt(c, 500), 0xFFFFFFu);
  // The render scale is followed by its reciprocals, 1 / 2 and 1 / 4. For the target scale only
  // the reciprocals are checked: 1 / 0.5 = 2 and 1 / 8 = 0.125.
  EXPECT_EQ(FloatAt(c, 512), 2.0f);
  EXPECT_EQ(FloatAt(c, 516), 4.0f);
  EXPECT_EQ(FloatAt(c, 520), 0.5f);
  EXPECT_EQ(FloatAt(c, 524), 0.25f);
  EXPECT_EQ(FloatAt(c, 528), 2.0f);
  EXPECT_EQ(FloatAt(c, 532), 0.125f);
  // The slots' fetch constants are the six words of each slot.
  EXPECT_EQ(textures_.fetch_seen.at(5), &R().values[0x4800 + 30]);
}

// Bit 1 means the shader loads indices itself, bit 2 that they are 32-bit, bit 3 that the reset
// index applies. Auto-indexed rows expect none of them even with 32-bit and reset requested, and
// the kBuiltinGuest rows expect no reset bit although reset is on.
TEST_F(SystemConstants, IndexFlagsFollowTheIndexSource) {
  struct Case {
    IndexKind kind;
    bool indices32, reset;
    uint32_t vs_type;
    uint32_t flags;  // bits 1-3
  };
  const Case cases[] = {
      {IndexKind::kAuto, true, true, Processor::kVertexShaderOrdinary, 0},
      {IndexKind::kGuest, false, false, Processor::kVertexShaderOrdinary, 0x2},
      {IndexKind::kGuest, true, true, Processor::kVertexShaderOrdinary, 0xE},
      {IndexKind::kConverted, false, true, Processor::kVertexShaderOrdinary, 0xA},
      {IndexKind::kBuiltinAuto, true, true, Processor::kVertexShaderOrdinary, 0},
      {IndexKind::kBuiltinGuest, true, true, Processor::kVertexShaderPointListAsStrips, 0x6},
      {IndexKind::kBuiltinGuest, false, true, Processor::kVertexShaderRectangleListAsStrips, 0x2},
  };
  R()[reg::VGT_MULTI_PRIM_IB_RESET_INDX] = 0xFFFF;
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    R()[reg::VGT_DRAW_INITIATOR] = k.indices32 ? 1u << 11 : 0;
    processed_.index_buffer_type = k.kind;
    processed_.host_primitive_reset_enabled = k.reset;
    processed_.host_vertex_shader_type = k.vs_type;
    processed_.guest_index_base = 0x1000;
    // A marker that has to survive when no indices are loaded: the address is written only along
    // with the load flag.
    constants_->vertex_index_load_address = 0xDEAD;
    const XeSystemConstants& c = Fill();
    EXPECT_EQ(c.flags & 0xE, k.flags);
    EXPECT_EQ(c.vertex_index_load_address, k.flags ? 0x1000u : 0xDEADu);
    // Unlike the address, the reset index goes back to 0 when unused. The row after a reset row
    // would otherwise still show 0xFFFF in the shared image.
    EXPECT_EQ(c.vertex_index_reset, (k.flags & 0x8) ? 0xFFFFu : 0u);
  }
}

// Bit 11 marks polygons and bit 12 lines. Type 16 counts as a line with output path 1 but not with
// path 2, so the primitive number alone does not decide it.
TEST_F(SystemConstants, PrimitiveAndSurfaceFlags) {
  struct Case {
    uint32_t primitive, output_path;
    bool polygonal;
    uint32_t expected;  // bits 11-12
  };
  const Case cases[] = {
      {4, 0, true, 1u << 11},   {2, 0, false, 1u << 12},  {3, 0, false, 1u << 12},
      {12, 0, false, 1u << 12}, {21, 0, false, 1u << 12}, {16, 1, false, 1u << 12},
      {16, 2, false, 0},        {1, 0, false, 0},         {17, 1, true, 1u << 11},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.primitive);
    processed_.guest_primitive_type = k.primitive;
    R()[reg::VGT_OUTPUT_PATH_CNTL] = k.output_path;
    in_.polygonal = k.polygonal;
    EXPECT_EQ(Fill().flags & (3u << 11), k.expected);
  }
}

// Blending cannot drop samples, so where depth is written the alpha test is tightened to keep only
// alpha of at least one half. Functions 4 and 6 keep their kind and take the larger of their
// reference and 0.5; with the test off, the function otherwise reads as 7, always.
TEST_F(SystemConstants, AlphaToCoverageByBlendingRaisesTheAlphaTest) {
  struct Case {
    bool blend, writes_depth, test_on;
    uint32_t function;
    float reference;
    uint32_t expected_function;
    float expected_reference;
  };
  const Case cases[] = {
      {true, true, false, 0, 0.1f, 6, 0.5f},     // no test: greater or equal one half
      {true, true, true, 4, 0.25f, 4, 0.5f},     // greater: raised to one half
      {true, true, true, 6, 0.75f, 6, 0.75f},    // greater or equal above one half stays
      {true, true, true, 1, 0.25f, 1, 0.25f},    // less: unchanged
      {true, true, true, 7, 0.25f, 6, 0.5f},     // always: greater or equal one half
      {true, false, false, 0, 0.25f, 7, 0.25f},  // no depth written: unchanged
      {false, true, false, 0, 0.25f, 7, 0.25f},  // dithered: unchanged
      {false, true, true, 3, 0.25f, 3, 0.25f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.blend << k.writes_depth << k.test_on << k.function);
    R()[reg::RB_COLORCONTROL] = (k.test_on ? 1u << 3 : 0) | k.function | (1u << 4) | (0x55u << 24);
    R().SetFloat(reg::RB_ALPHA_REF, k.reference);
    in_.alpha_to_coverage_blend = k.blend;
    in_.writes_depth = k.writes_depth;
    const XeSystemConstants& c = Fill();
    EXPECT_EQ(AlphaFunction(), k.expected_function);
    EXPECT_EQ(c.alpha_test_reference, k.expected_reference);
    // The shader's dither is off whenever the blend does the coverage.
    EXPECT_EQ(c.alpha_to_mask, k.blend ? 0u : 0x155u);
  }
  // Without the alpha to mask bit the word is 0 even though the shader's dither is permitted here.
  R()[reg::RB_COLORCONTROL] = 0;
  in_.alpha_to_coverage_blend = false;
  EXPECT_EQ(Fill().alpha_to_mask, 0u);
}

TEST_F(SystemConstants, ExponentBiasIsASignedSixBitPowerOfTwo) {
  // Covers both ends of the signed range: 31 gives 2^31, while 32 wraps to -32 and gives 2^-32.
  const std::pair<uint32_t, float> cases[] = {
      {0, 1.0f}, {63, 0.5f}, {1, 2.0f}, {31, 2147483648.0f}, {32, 1.0f / 4294967296.0f}};
  for (const auto& [bits, expected] : cases) {
    R()[reg::RB_COLOR1_INFO] = (bits << 20) | 0xF000F;  // other fields do not leak in
    EXPECT_EQ(Fill().color_exp_bias[1], expected) << bits;
  }
}

// The first Fill sees a point list and writes 16 / 8 = 2, 8 / 8 = 1, 1 / 2 and 1 / 8. The second
// sees triangles and must leave all of these alone.
TEST_F(SystemConstants, PointFieldsStayAsTheLastPointListLeftThem) {
  processed_.guest_primitive_type = Processor::kPointList;
  R()[reg::PA_SU_POINT_MINMAX] = (16u << 16) | 8;
  R()[reg::PA_SU_POINT_SIZE] = (8u << 16) | 8;
  in_.viewport_width = 2;
  in_.viewport_height = 8;
  Fill();
  processed_.guest_primitive_type = Processor::kTriangleList;
  // If this were read, the maximum would become 65535 / 8 = 8191.875 instead of 2.
  R()[reg::PA_SU_POINT_MINMAX] = 0xFFFFFFFF;
  R()[reg::PA_SU_POINT_SIZE] = 0xFFFFFFFF;
  in_.viewport_width = 100;
  const XeSystemConstants& c = Fill();
  EXPECT_EQ(c.point_vertex_diameter_min, 1.0f);
  EXPECT_EQ(c.point_vertex_diameter_max, 2.0f);
  EXPECT_EQ(c.point_constant_diameter[0], 1.0f);
  EXPECT_EQ(c.point_constant_diameter[1], 1.0f);
  EXPECT_EQ(c.point_screen_diameter_to_ndc_radius[0], 0.5f);
  EXPECT_EQ(c.point_screen_diameter_to_ndc_radius[1], 0.125f);
}

TEST_F(SystemConstants, UnusedSlotsKeepTheirSwizzlesAndSigns) {
  textures_.entries = {{2, {0x111, 1, false}}, {3, {0x222, 2, false}}};
  in_.used_texture_mask = 0b1100;
  Fill();
  // Slot 2 leaves the table as well as the mask, so a query for it would throw.
  textures_.entries = {{3, {0x333, 3, false}}};
  in_.used_texture_mask = 0b1000;
  const XeSystemConstants& c = Fill();
  // Slots 2 and 3 share this word, so writing slot 3's upper half has to preserve slot 2's lower
  // half.
  EXPECT_EQ(c.texture_swizzles[1], 0x111u | (0x333u << 12));
  EXPECT_EQ(c.texture_swizzled_signs[2], 1);
  EXPECT_EQ(c.texture_swizzled_signs[3], 3);
}

TEST_F(SystemConstants, ResolvedTexturesAreMarkedOnlyAtAnotherRenderScale) {
  textures_.entries = {{4, {0, 0, true}}, {6, {0, 0, false}}};
  in_.used_texture_mask = (1u << 4) | (1u << 6);
  EXPECT_EQ(Fill().textures_resolution_scaled, 0u);
  // A scale on one axis is enough to mark the resolved texture in slot 4. Slot 6 stays clear
  // because it is not resolved.
  in_.render_scale[1] = 1.5f;
  EXPECT_EQ(Fill().textures_resolution_scaled, 1u << 4);
  in_.render_scale[1] = 1.0f;
  EXPECT_EQ(Fill().textures_resolution_scaled, 0u);  // cleared again
}

}  // namespace
}  // namespace dudovu_z_orovorad
