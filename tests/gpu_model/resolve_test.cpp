/*
 * Checks how register values become the description of an EDRAM resolve, which copy shader and
 * dispatch size follow from it, which EDRAM tiles it covers, and which memory ranges a shader
 * export writes. The ResolveTest fixture prepares registers and vertices for a resolve that
 * succeeds; a test changes a few of them, calls Resolve and reads the ResolveInfo, or hands it on
 * to GetCopyShader or ComputeEdramTileSpan. Bad input is also judged by the exact log text, so a
 * LogCapture has to exist before the call it watches.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "sdk/src/graphics/util/draw.h"
#include "tests/gpu_model/log_capture.h"

namespace rex::graphics::draw_util {
namespace {

using test::LogCapture;

// The low two bits must be clear, because the fetch constant keeps its type there.
constexpr uint32_t kVertexAddress = 0x1000;
// Lies beyond the 0x4000 bytes of memory_, and resolves are still expected to succeed: only the
// vertices have to be inside that memory.
constexpr uint32_t kDestBase = 0x00100000;

// Puts x in the low and y in the high half, so Pack(1280, 720) is 0x02D00500. The mask keeps a
// large x from spilling into y.
uint32_t Pack(uint32_t x, uint32_t y) { return (x & 0xFFFF) | (y << 16); }

// A 1280-pixel-wide 32-bpp color surface resolved into a k_8_8_8_8 texture; the rectangle's
// three vertices are big-endian floats in a small guest physical memory.
class ResolveTest : public ::testing::Test {
 protected:
  // Tests also call this by hand to get back to the valid starting state between cases. It
  // replaces regs_, so a reference obtained from r() earlier must not be used afterwards.
  void SetUp() override {
    regs_ = std::make_unique<GpuRegisters>();
    memory_.assign(0x4000, 0);
    // The pitch sits in the low bits; the MSAA mode, left at 0 for one sample, starts at bit 16.
    r(reg::RB_SURFACE_INFO) = 1280;
    r(reg::RB_COLOR_INFO) = 0;  // k_8_8_8_8 at tile 0
    r(reg::RB_DEPTH_INFO) = 0;
    r(reg::RB_COPY_CONTROL) = 0;  // color target 0, sample 0, no clears
    r(reg::RB_COPY_DEST_INFO) = uint32_t(TextureFormat::k_8_8_8_8) << 7;
    r(reg::RB_COPY_DEST_PITCH) = Pack(1280, 720);
    r(reg::RB_COPY_DEST_BASE) = kDestBase;
    r(reg::PA_SC_WINDOW_SCISSOR_TL) = Pack(0, 0);
    r(reg::PA_SC_WINDOW_SCISSOR_BR) = Pack(1280, 720);
    // The screen scissor is larger than the window scissor, so by default the window scissor is
    // the one that limits the resolve.
    r(reg::PA_SC_SCREEN_SCISSOR_TL) = Pack(0, 0);
    r(reg::PA_SC_SCREEN_SCISSOR_BR) = Pack(8192, 8192);
    r(reg::SHADER_CONSTANT_FETCH_00_0) = kVertexAddress | 3;  // vertex fetch constant
    r(reg::SHADER_CONSTANT_FETCH_00_1) = (6 << 2) | 2;        // 6 words, 8-in-32 swap
    r(reg::PA_SU_VTX_CNTL) = 1;                               // no half-pixel offset
    Rectangle(0, 0, 1280, 720);
  }

  uint32_t& r(uint32_t index) { return (*regs_)[index]; }

  // Takes three x, y pairs and writes them as 24 bytes from kVertexAddress on. 1280.0f has the
  // bits 0x44A00000 and is stored as 44 A0 00 00, whatever the byte order of the host.
  void Vertices(const float (&xy)[6]) {
    for (uint32_t i = 0; i < 6; ++i) {
      uint32_t bits = std::bit_cast<uint32_t>(xy[i]);
      for (uint32_t b = 0; b < 4; ++b) {
        memory_[kVertexAddress + 4 * i + b] = uint8_t(bits >> (24 - 8 * b));  // big-endian
      }
    }
  }
  // Three corners are enough for an axis-aligned rectangle: top left, top right and bottom left.
  // The fourth follows from them.
  void Rectangle(float left, float top, float right, float bottom) {
    Vertices({left, top, right, top, left, bottom});
  }

  // Uses one scale for both axes and fills info. The return value tells whether the resolve was
  // accepted, so a test should assert it before reading info.
  bool Resolve(ResolveInfo& info, uint32_t scale = 1, ResolveOptions options = {}) {
    return GetResolveInfo(*regs_, memory_, scale, scale, options, info);
  }

  std::unique_ptr<GpuRegisters> regs_;
  std::vector<uint8_t> memory_;
};

TEST_F(ResolveTest, WorkedRectangleIsRoundedOutToMultiplesOf8) {
  // With the half-pixel offset the edges become 4.0, 100.75, 5.75 and 60.5. They turn into 4, 101,
  // 6 and 60, so an edge exactly on a half goes down while 100.75 goes up.
  Vertices({3.5f, 5.25f, 100.25f, 5.25f, 3.5f, 60.0f});
  r(reg::PA_SU_VTX_CNTL) = 0;  // the half-pixel offset of Direct3D 9 applies
  LogCapture log;
  ResolveInfo info;
  ASSERT_TRUE(Resolve(info));
  // x 4..101 and y 6..60 in whole pixels, then 0..104 and 0..64.
  EXPECT_EQ(info.area.x_div_8(), 0u);
  EXPECT_EQ(info.area.y_div_8(), 0u);
  EXPECT_EQ(info.area.width_div_8(), 13u);
  EXPECT_EQ(info.height_div_8, 8u);
  EXPECT_EQ(info.area.scale_x(), 1u);
  EXPECT_EQ(info.area.scale_y(), 1u);
  EXPECT_EQ(info.dest_base, kDestBase);
  EXPECT_EQ(info.copy_dest_extent_start, kDestBase);
  EXPECT_EQ(info.copy_dest_extent_length, texture_layout::TiledExtentBound2D(104, 64, 1280, 2));
  // Pitch and height are stored in units of 32: 1280 / 32 is 40, and 720 / 32 is 22.5, which has
  // to be rounded up to 23.
  EXPECT_EQ(info.dest_layout.pitch_div_32(), 40u);
  EXPECT_EQ(info.dest_layout.height_div_32(), 23u);
  // An EDRAM tile is 80 samples wide at 32 bpp, so 1280 samples take 16 tiles.
  EXPECT_EQ(info.color_edram_info.pitch_tiles(), 16u);
  EXPECT_EQ(info.color_edram_info.format(), 0u);
  EXPECT_FALSE(info.color_edram_info.is_depth());
  EXPECT_EQ(info.depth_edram_info.value, 0u);
  auto lines = log.Lines();
  // A successful resolve logs exactly one trace line, which a LogCapture without a level argument
  // also records.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], fmt::format("trace|Resolve: 0,0 <= x,y < 104,64, k_8_8_8_8 -> k_8_8_8_8 at "
                                  "0x{:08X} (potentially modified memory range 0x{:08X} to "
                                  "0x{:08X})",
                                  kDestBase, kDestBase, kDestBase + info.copy_dest_extent_length));
}

TEST_F(ResolveTest, RectangleIsClampedToTheScissorAndTheEdramOriginIsFound) {
  // The left, right and bottom edges lie outside the scissor and are cut to 168, 1280 and 720. The
  // top edge, 100, is already below the scissor top of 40 and stays.
  Rectangle(-50.0f, 100.0f, 2000.0f, 1000.0f);
  r(reg::PA_SC_WINDOW_SCISSOR_TL) = Pack(168, 40);
  ResolveInfo info;
  ASSERT_TRUE(Resolve(info));
  // 168..1280 x 100..720.
  EXPECT_EQ(info.area.width_div_8(), (1280u - 168) / 8);
  EXPECT_EQ(info.height_div_8, (720u - 96) / 8);  // top 100 rounds down to 96
  // x 168 = 2 tiles and 8 samples; y 100 = 6 tiles and 4 rows.
  EXPECT_EQ(info.area.x_div_8(), 1u);
  EXPECT_EQ(info.area.y_div_8(), 0u);
  // Row 6 of 16 tiles plus column 2 gives tile 98.
  EXPECT_EQ(info.color_edram_info.base_tiles(), 6u * 16 + 2);
  // The destination base is the tile-aligned origin; the range starts at the 32-aligned one.
  EXPECT_EQ(info.dest_layout.x_div_8(), (168u % 32) / 8);
  EXPECT_EQ(info.dest_layout.y_div_8(), (96u % 32) / 8);
  EXPECT_EQ(info.dest_base, kDestBase + texture_layout::TiledByteOffset2D(160, 96, 1280, 2));
  EXPECT_EQ(info.copy_dest_extent_start,
            kDestBase + texture_layout::TiledByteOffset2D(160, 96, 1280, 2));
  uint32_t first, row_length, rows;
  // The first tile is reported twice, as the return value and through first, and both must agree.
  EXPECT_EQ(ComputeEdramTileSpan(info.color_edram_info, info.area, info.height_div_8, first,
                                 row_length, rows),
            6u * 16 + 2);
  EXPECT_EQ(first, 6u * 16 + 2);
  EXPECT_EQ(row_length, 14u);  // columns 2 to 15
  EXPECT_EQ(rows, 39u);        // rows 6 to 44
}

TEST_F(ResolveTest, RejectedResolves) {
  // Each case changes one register of a valid setup, so the single message can only come from that
  // change. The copy command starts at bit 20, the vertex count case asks for 8 words instead of
  // 6, and the MSAA value 3 stands for 1 << 3 = 8 samples.
  struct Case {
    const char* what;
    uint32_t index, value;
    const char* message;
  } cases[] = {
      {"copy command 2", reg::RB_COPY_CONTROL, 2u << 20,
       "error|Unsupported resolve copy command 2. Report the game to Lumetra developers"},
      {"copy command 3", reg::RB_COPY_CONTROL, 3u << 20,
       "error|Unsupported resolve copy command 3. Report the game to Lumetra developers"},
      {"texture fetch type", reg::SHADER_CONSTANT_FETCH_00_0, kVertexAddress | 2,
       "error|Unsupported resolve vertex buffer format"},
      {"vertex count", reg::SHADER_CONSTANT_FETCH_00_1, (8 << 2) | 2,
       "error|Unsupported resolve vertex buffer format"},
      {"8x MSAA", reg::RB_SURFACE_INFO, 1280 | (3u << 16),
       "error|8x MSAA requested by the guest in a resolve, Xenos only supports up to 4x"},
      {"empty scissor", reg::PA_SC_WINDOW_SCISSOR_BR, Pack(0, 0), "error|Resolve region is empty"},
      {"vertices outside memory", reg::SHADER_CONSTANT_FETCH_00_0, 0x1FFFFFF0 | 3,
       "error|Resolve vertex buffer at 0x1FFFFFF0 is outside guest memory"},
  };
  for (const Case& c : cases) {
    // Undoes the register written by the previous case, which would otherwise be rejected again.
    SetUp();
    r(c.index) = c.value;
    LogCapture log;
    ResolveInfo info;
    EXPECT_FALSE(Resolve(info)) << c.what;
    auto lines = log.Lines();
    // One line exactly: a rejected resolve reports its error and must not go on to the trace line
    // of a successful one.
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0], c.message) << c.what;
  }
}

TEST_F(ResolveTest, CorrectedResolvesSucceedWithAMessage) {
  {
    // Wider than the surface pitch (800 rounded down to 8).
    r(reg::RB_SURFACE_INFO) = 803;
    LogCapture log;
    ResolveInfo info;
    ASSERT_TRUE(Resolve(info));
    EXPECT_EQ(info.area.width_div_8(), 100u);
    EXPECT_EQ(log.Lines()[0],
              "error|Resolve region 0 <= x < 1280 is outside the surface pitch 800");
  }
  {
    SetUp();
    // Both scissors have to be raised, or the rectangle would be cut at 720 or 8192 before the
    // height limit is reached.
    r(reg::PA_SC_WINDOW_SCISSOR_BR) = Pack(1280, 16383);
    r(reg::PA_SC_SCREEN_SCISSOR_BR) = Pack(16383, 16383);
    Rectangle(0, 0, 64, 16383);
    LogCapture log;
    ResolveInfo info;
    ASSERT_TRUE(Resolve(info));
    // The bottom edge 16383 is rounded out to 16384 and then cut to 16376, which is 2,047 units of
    // 8.
    EXPECT_EQ(info.height_div_8, 16376u / 8);
    EXPECT_EQ(log.Lines()[0], "error|Resolve region 0 <= y < 16384 is taller than 16376");
  }
  {
    SetUp();
    r(reg::RB_COPY_DEST_INFO) = uint32_t(TextureFormat::k_8_A) << 7;
    // Capturing from warn upwards leaves out the trace line that a successful resolve also writes.
    LogCapture log(spdlog::level::warn);
    ResolveInfo info;
    ASSERT_TRUE(Resolve(info));
    EXPECT_EQ(log.Lines()[0],
              "warning|Resolving to format k_8_A, which is untested - treating like k_8. Report "
              "the game to Lumetra developers!");
    // The substitute format is not written back: dest_info still carries the format the guest
    // asked for.
    EXPECT_EQ((info.dest_info >> 7) & 0x3F, uint32_t(TextureFormat::k_8_A));
  }
  {
    SetUp();
    r(reg::RB_COPY_DEST_INFO) = uint32_t(TextureFormat::k_8_8_8_8_A) << 7;
    LogCapture log(spdlog::level::warn);
    ResolveInfo info;
    ASSERT_TRUE(Resolve(info));
    EXPECT_EQ(log.Lines()[0],
              "warning|Resolving to format k_8_8_8_8_A, which is untested - treating like "
              "k_8_8_8_8. Report the game to Lumetra developers!");
  }
  {
    SetUp();
    r(reg::RB_COPY_DEST_INFO) = uint32_t(TextureFormat::k_DXT1) << 7;
    LogCapture log(spdlog::level::warn);
    ResolveInfo info;
    ASSERT_TRUE(Resolve(info));
    EXPECT_EQ(log.Lines()[0],
              "error|Tried to resolve to format k_DXT1, which is not a ColorFormat");
    EXPECT_EQ(info.dest_base, kDestBase);
    EXPECT_EQ(info.copy_dest_extent_start, kDestBase);
    // The call succeeds, but the length of 0 tells the caller that no destination memory is
    // modified.
    EXPECT_EQ(info.copy_dest_extent_length, 0u);
  }
}

TEST_F(ResolveTest, SampleSelectIsNormalised) {
  // The msaa field is the log2 of the sample count. For color at 2x, 2 and 3 become samples 0 and
  // 1, and 5 becomes 4. In the depth cases a select above 3 is reduced to a single sample: 4 and 6
  // become 0, and 5 becomes 2.
  struct Case {
    uint32_t msaa;
    bool depth;
    uint32_t select, used;
  } cases[] = {
      {0, false, 3, 0}, {1, false, 3, 1}, {1, false, 2, 0}, {1, false, 5, 4},
      {1, true, 4, 0},  {1, false, 1, 1}, {2, false, 7, 6}, {2, true, 4, 0},
      {2, true, 5, 2},  {2, true, 6, 0},  {2, false, 5, 5}, {2, true, 3, 3},
  };
  for (const Case& c : cases) {
    SetUp();
    r(reg::RB_SURFACE_INFO) = 1280 | (c.msaa << 16);
    // The value 4 in the low bits selects depth as the source, where 0 to 3 would select a color
    // target; the sample select starts at bit 4.
    r(reg::RB_COPY_CONTROL) = (c.depth ? 4u : 0u) | (c.select << 4);
    LogCapture log(spdlog::level::warn);
    ResolveInfo info;
    ASSERT_TRUE(Resolve(info));
    EXPECT_EQ(info.dest_layout.sample_select(), c.used) << c.msaa << " " << c.select;
    auto lines = log.Lines();
    // A select that is used unchanged must not produce a warning.
    if (c.used == c.select) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], fmt::format("warning|Incorrect resolve sample selected for {}-sample "
                                      "{}: {}, treating like {}",
                                      1u << c.msaa, c.depth ? "depth" : "color", c.select, c.used));
    }
  }
}

TEST_F(ResolveTest, DepthSource) {
  r(reg::RB_COPY_CONTROL) = 4 | (1 << 9);
  r(reg::RB_DEPTH_INFO) = 0x123 | (1 << 16);  // 20e4 depth at tile 0x123
  // The destination asks for k_8_8_8_8, a set bit 24 and an exponent bias of 3, and all three must
  // be overridden for a depth source. The format follows RB_DEPTH_INFO instead: k_24_8_FLOAT for
  // format 1, k_24_8 for format 0.
  r(reg::RB_COPY_DEST_INFO) = (uint32_t(TextureFormat::k_8_8_8_8) << 7) | (1 << 24) | (3 << 16);
  r(reg::RB_DEPTH_CLEAR) = 0xFFFFFF00;
  ResolveInfo info;
  ASSERT_TRUE(Resolve(info));
  EXPECT_EQ((info.dest_info >> 7) & 0x3F, uint32_t(TextureFormat::k_24_8_FLOAT));
  EXPECT_EQ(info.dest_info & (1 << 24), 0u);
  EXPECT_EQ((info.dest_info >> 16) & 0x3F, 0u);  // no exponent bias for depth
  EXPECT_TRUE(info.depth_edram_info.is_depth());
  EXPECT_EQ(info.depth_edram_info.format(), 1u);
  EXPECT_EQ(info.depth_edram_info.base_tiles(), 0x123u);
  EXPECT_EQ(info.depth_base_tiles, 0x123u);
  // The color side stays zero when depth is the source, and GetCopyShader then takes its region
  // from the depth side.
  EXPECT_EQ(info.color_edram_info.value, 0u);
  EXPECT_EQ(info.color_base_tiles, 0u);
  EXPECT_EQ(info.rb_depth_clear, 0xFFFFFF00u);
  ResolveCopyShaderConstants constants;
  uint32_t gx, gy;
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), ResolveCopyShader::kFast32bpp1x2xMSAA);
  EXPECT_EQ(constants.edram_region, info.depth_edram_info.value);
  // 24-bit integer depth.
  r(reg::RB_DEPTH_INFO) = 0;
  // The same info is filled again, so the format left by the first resolve has to be overwritten.
  ASSERT_TRUE(Resolve(info));
  EXPECT_EQ((info.dest_info >> 7) & 0x3F, uint32_t(TextureFormat::k_24_8));
}

TEST_F(ResolveTest, ColorRegionsAndExponentBias) {
  // A 64-bpp source on target 2 at 4x MSAA: doubled pitch and offset.
  r(reg::RB_COPY_CONTROL) = 2;
  r(reg::RB_COLOR2_INFO) = 100 | (5u << 16);  // k_16_16_16_16
  r(reg::RB_SURFACE_INFO) = 640 | (2u << 16);
  r(reg::PA_SC_WINDOW_SCISSOR_TL) = Pack(40, 16);
  // The exponent bias is a signed 6-bit field at bit 16, so 0x3E is 62 - 64 = -2.
  r(reg::RB_COPY_DEST_INFO) = (uint32_t(TextureFormat::k_16_16_16_16) << 7) | (0x3Eu << 16);
  ResolveInfo info;
  ASSERT_TRUE(Resolve(info));
  // 640 pixels at 4x = 1280 samples = 16 tiles, 32 slots for 64 bpp.
  EXPECT_EQ(info.color_edram_info.pitch_tiles(), 32u);
  EXPECT_TRUE(info.color_edram_info.format_is_64bpp());
  EXPECT_EQ(info.color_edram_info.msaa_samples(), 2u);
  // x 40 = 80 samples = tile 1; y 16 = 32 samples = tile row 2: offset 2 * 16 + 1, doubled.
  EXPECT_EQ(info.color_edram_info.base_tiles(), 100u + 2 * 33);
  EXPECT_EQ(info.color_base_tiles, 100u);
  EXPECT_EQ((info.dest_info >> 16) & 0x3F, 0x3Eu);  // bias -2 kept
  ResolveOptions truncated;
  // With this option 5 is added to the bias of a k_16_16_16_16 source, which multiplies the result
  // by 2^5 = 32.
  truncated.fixed_rgba16_truncated = true;
  ASSERT_TRUE(Resolve(info, 1, truncated));
  EXPECT_EQ((info.dest_info >> 16) & 0x3F, 3u);  // -2 + 5
  r(reg::RB_COPY_DEST_INFO) = (uint32_t(TextureFormat::k_16_16_16_16) << 7) | (30u << 16);
  ASSERT_TRUE(Resolve(info, 1, truncated));
  // 31 is the largest value of the signed 6-bit field. Without the cap at 26, 30 + 5 = 35 would
  // wrap around to -29.
  EXPECT_EQ((info.dest_info >> 16) & 0x3F, 31u);  // min(30, 26) + 5
  // The k_16_16 option does not touch a k_16_16_16_16 source.
  ResolveOptions rg16;
  rg16.fixed_rg16_truncated = true;
  ASSERT_TRUE(Resolve(info, 1, rg16));
  EXPECT_EQ((info.dest_info >> 16) & 0x3F, 30u);
}

TEST_F(ResolveTest, DuplicateSecondPixelAtScaledResolution) {
  // The duplicate needs three things at once: the half-pixel offset, a scale above 1 and the
  // option, which is on by default. Each later resolve in this test takes away one of them and
  // expects the flag to be cleared.
  r(reg::PA_SU_VTX_CNTL) = 0;
  ResolveInfo info;
  ASSERT_TRUE(Resolve(info, 2));
  EXPECT_TRUE(info.color_edram_info.duplicate_second_pixel());
  EXPECT_EQ(info.area.scale_x(), 2u);
  ASSERT_TRUE(Resolve(info, 1));
  EXPECT_FALSE(info.color_edram_info.duplicate_second_pixel());
  ResolveOptions off;
  off.resolve_resolution_scale_fill_half_pixel_offset = false;
  ASSERT_TRUE(Resolve(info, 2, off));
  EXPECT_FALSE(info.color_edram_info.duplicate_second_pixel());
  r(reg::PA_SU_VTX_CNTL) = 1;
  ASSERT_TRUE(Resolve(info, 2));
  EXPECT_FALSE(info.color_edram_info.duplicate_second_pixel());
}

TEST_F(ResolveTest, CopyShaderChoiceAndDispatch) {
  ResolveCopyShaderConstants constants;
  uint32_t gx = 0, gy = 0;
  ResolveInfo info;
  // k_8_8_8_8 to k_8_8_8_8, sample 0, no bias: fast.
  ASSERT_TRUE(Resolve(info));
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), ResolveCopyShader::kFast32bpp1x2xMSAA);
  // One group covers 64 by 8 pixels here, so 1280 x 720 takes 20 by 90 groups.
  EXPECT_EQ(gx, 1280u / 64);
  EXPECT_EQ(gy, 720u / 8);
  EXPECT_EQ(constants.edram_region, info.color_edram_info.value);
  EXPECT_EQ(constants.area, info.area.value);
  EXPECT_EQ(constants.dest_info, info.dest_info);
  EXPECT_EQ(constants.dest_layout, info.dest_layout.value);
  EXPECT_EQ(constants.dest_base, info.dest_base);
  // Sample 0 is still the one selected, but at 4x the samples lie differently in EDRAM, so a
  // separate fast shader is chosen.
  r(reg::RB_SURFACE_INFO) = 1280 | (2u << 16);
  ASSERT_TRUE(Resolve(info));
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), ResolveCopyShader::kFast32bpp4xMSAA);
  // An exponent bias needs the full path.
  r(reg::RB_SURFACE_INFO) = 1280;
  r(reg::RB_COPY_DEST_INFO) = (uint32_t(TextureFormat::k_8_8_8_8) << 7) | (1u << 16);
  ASSERT_TRUE(Resolve(info));
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), ResolveCopyShader::kFull32bpp);
  // A format change too: k_8_8_8_8 into k_8 and into k_16_16_16_16_FLOAT.
  r(reg::RB_COPY_DEST_INFO) = uint32_t(TextureFormat::k_8) << 7;
  ASSERT_TRUE(Resolve(info));
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), ResolveCopyShader::kFull8bpp);
  EXPECT_EQ(gx, 1280u / 64);
  r(reg::RB_COPY_DEST_INFO) = uint32_t(TextureFormat::k_16_16_16_16_FLOAT) << 7;
  ASSERT_TRUE(Resolve(info));
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), ResolveCopyShader::kFull64bpp);
  // Matching 64-bpp formats take the fast 64-bpp shader.
  r(reg::RB_COLOR_INFO) = 7u << 16;  // k_16_16_16_16_FLOAT
  ASSERT_TRUE(Resolve(info));
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), ResolveCopyShader::kFast64bpp1x2xMSAA);
  // Averaging samples needs the full path.
  r(reg::RB_COLOR_INFO) = 0;
  r(reg::RB_COPY_DEST_INFO) = uint32_t(TextureFormat::k_8_8_8_8) << 7;
  // At 1x a select falls back to sample 0, as SampleSelectIsNormalised shows for 3, so 2x is set
  // to keep the averaging select 4 used below.
  r(reg::RB_SURFACE_INFO) = 1280 | (1u << 16);
  r(reg::RB_COPY_CONTROL) = 4u << 4;
  ASSERT_TRUE(Resolve(info));
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), ResolveCopyShader::kFull32bpp);
  // 1,000 pixels at scale 2 with shader 0: ceil(2000 / 64) = 32 groups.
  SetUp();
  Rectangle(0, 0, 1000, 64);
  ASSERT_TRUE(Resolve(info, 2));
  EXPECT_EQ(info.GetCopyShader(2, 2, constants, gx, gy), ResolveCopyShader::kFast32bpp1x2xMSAA);
  EXPECT_EQ(gx, 32u);
  // The height is scaled as well: 64 * 2 / 8 is 16.
  EXPECT_EQ(gy, 16u);
}

TEST_F(ResolveTest, NoCopyShaderForAFormatWithoutOne) {
  ResolveInfo info;
  ASSERT_TRUE(Resolve(info));
  // The format is swapped in after the resolve, by clearing the 6-bit field at bit 7 and setting
  // it anew, so GetCopyShader meets a format it has no shader for.
  info.dest_info = (info.dest_info & ~(0x3Fu << 7)) | (uint32_t(TextureFormat::k_DXT1) << 7);
  // Created after Resolve, so that the trace line of the successful resolve does not come first.
  LogCapture log;
  ResolveCopyShaderConstants constants;
  // Starting from 7 shows that the failing call really writes 0, which leaves nothing to dispatch.
  uint32_t gx = 7, gy = 7;
  EXPECT_EQ(info.GetCopyShader(1, 1, constants, gx, gy), ResolveCopyShader::kNone);
  EXPECT_EQ(gx, 0u);
  EXPECT_EQ(gy, 0u);
  EXPECT_EQ(log.Lines().at(0),
            "error|No resolve copy compute shader for the provided configuration");
}

TEST(ResolveCopyShaderTableTest, Rows) {
  const auto& fast = GetResolveCopyShaderInfo(ResolveCopyShader::kFast64bpp4xMSAA);
  EXPECT_STREQ(fast.name, "Resolve Copy Fast 64bpp 4xMSAA");
  EXPECT_EQ(fast.carried[1], 3u);
  // Group sizes are stored as log2: 5 means 32 pixels wide, and the 4 and 3 below mean 16 by 8.
  EXPECT_EQ(fast.group_width_log2, 5u);
  const auto& full = GetResolveCopyShaderInfo(ResolveCopyShader::kFull128bpp);
  EXPECT_STREQ(full.name, "Resolve Copy Full 128bpp");
  EXPECT_EQ(full.group_width_log2, 4u);
  EXPECT_EQ(full.group_height_log2, 3u);
}

TEST(EdramTileSpanTest, SpansOfRegions) {
  // 1x 32 bpp, pitch 16 tiles, from tile 0: 104 x 64 pixels.
  EdramRegionInfo region{16u};
  // The width in units of 8 starts at bit 5, so 13 is 104 pixels from x 0, y 0. That touches 2
  // tiles of 80 samples and 64 / 16 = 4 rows.
  ResolveAreaInfo area{13u << 5};
  uint32_t first, row_length, rows;
  EXPECT_EQ(ComputeEdramTileSpan(region, area, 8, first, row_length, rows), 0u);
  EXPECT_EQ(row_length, 2u);
  EXPECT_EQ(rows, 4u);
  // 4x MSAA and 64 bpp double the samples per pixel each way.
  region.value = 32u | (2u << 10) | (1u << 28) | (10u << 13);
  // Starts at x 8, y 8 and covers 80 x 16 pixels. Horizontally a pixel counts four times, twice
  // for MSAA and twice for 64 bpp, so x runs from 8 * 4 = 32 to 88 * 4 = 352. Vertically only MSAA
  // counts, so y runs from 16 to 48.
  area.value = 1u | (1u << 4) | (10u << 5);
  // Base tile 10, plus one row of the 32-tile pitch, plus column 0, gives 42.
  EXPECT_EQ(ComputeEdramTileSpan(region, area, 2, first, row_length, rows), 10u + 32 * 1 + 0);
  EXPECT_EQ(row_length, 5u);  // samples 32..352 of 80-sample tiles: 0..4
  EXPECT_EQ(rows, 2u);        // rows 16..48: 1..2
}

TEST(MemExportTest, RangesOfValidStreams) {
  auto regs = std::make_unique<GpuRegisters>();
  // Writes one export stream into a float constant: the base address in dwords goes to word 0, the
  // format to word 2 and the element count to word 3. Word 1 keeps its zero.
  auto stream = [&](uint32_t constant, uint32_t base_dwords, uint32_t format, uint32_t count) {
    uint32_t index = reg::ShaderConstant(constant, 0);
    (*regs)[index] = (1u << 30) | base_dwords;
    (*regs)[index + 2] = (0x4B0u << 20) | (format << 8);
    (*regs)[index + 3] = (0x096u << 23) | count;
  };
  (*regs)[reg::SQ_VS_CONST] = 100;
  (*regs)[reg::SQ_PS_CONST] = 200;
  // This stream and the next share a base address and must end up as one range with the larger
  // size: 64 elements of 4 bytes are 256 bytes, which includes the 64 bytes of this one.
  stream(100 + 3, 0x4000, uint32_t(TextureFormat::k_8_8_8_8), 16);
  stream(100 + 5, 0x4000, uint32_t(TextureFormat::k_8_8_8_8), 64);
  stream(100 + 7, 0x8000, uint32_t(TextureFormat::k_32_32_32_32_FLOAT), 10);
  stream(100 + 9, 0x9000, uint32_t(TextureFormat::k_DXT1), 10);     // not a plain format
  stream(100 + 11, 0xA000, uint32_t(TextureFormat::k_8_A), 4);      // unresearched, used
  stream(100 + 13, 0xB000, uint32_t(TextureFormat::k_8_8_8_8), 0);  // no elements
  stream(100 + 15, 0xC000, uint32_t(TextureFormat::k_8_8_8_8), 4);
  (*regs)[reg::ShaderConstant(100 + 15, 2)] ^= 1u << 31;  // wrong stream tag

  // These numbers are relative to the constant base in SQ_VS_CONST, so 3 means constant 103. The
  // set iterates in ascending order, which fixes the order of the expected ranges.
  std::set<uint32_t> constants = {3, 5, 7, 9, 11, 13, 15};
  ShaderFacts vs;
  vs.memexport_data_written = 1;
  // Stores a pointer, so the set has to outlive vs and the copies made from it below.
  vs.memexport_stream_constants = &constants;
  std::vector<ExportRange> ranges;
  LogCapture log(spdlog::level::warn);
  AddMemExportRanges(*regs, vs, ranges);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].base_address_dwords, 0x4000u);
  EXPECT_EQ(ranges[0].size_bytes, 256u);
  EXPECT_EQ(ranges[1].base_address_dwords, 0x8000u);
  // 10 elements of 16 bytes each.
  EXPECT_EQ(ranges[1].size_bytes, 160u);
  EXPECT_EQ(ranges[2].base_address_dwords, 0xA000u);
  EXPECT_EQ(ranges[2].size_bytes, 4u);
  auto lines = log.Lines();
  // Only the two unusual formats are logged; the stream without elements and the one with the
  // wrong tag are skipped silently.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "error|Unsupported memexport format k_DXT1");
  EXPECT_EQ(lines[1],
            "warning|Memexport done to an unresearched format k_8_A, report the game to Lumetra "
            "developers!");

  // A pixel shader reads from its own constant base; no export data, no ranges.
  ShaderFacts ps = vs;
  // The same constant numbers now count from 200, where no stream was written, so the zeroed
  // constants must be ignored.
  ps.is_pixel_shader = true;
  std::vector<ExportRange> none;
  AddMemExportRanges(*regs, ps, none);
  EXPECT_TRUE(none.empty());
  ShaderFacts quiet = vs;
  // The valid streams are still in place here; with no data written by the shader they must not
  // produce a range.
  quiet.memexport_data_written = 0;
  AddMemExportRanges(*regs, quiet, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace rex::graphics::draw_util
