// EDRAM render-target emulation executed: translated pixel shaders of the interlock-free build
// draw non-overlapping full-screen triangles at one and four host samples with "xe_edram"
// bound; the buffer read back is compared with the CPU EDRAM model and with values worked out
// by hand for addressing, depth and stencil, the colour formats, blending and keep masks.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "tests/shader/draw_harness.h"
#include "tests/shader/edram_model.h"
#include "tests/shader/edram_support.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"

namespace rex::graphics {
namespace {

using shader_test::DrawRunner;
using shader_test::DrawSetup;
using shader_test::EdramProgram;
using shader_test::EdramState;
using shader_test::Float4;
using shader_test::kEdramWords;

// Dword 0x1000 is byte 0x4000 of guest memory, where each draw puts its three corners.
constexpr uint32_t kVertexBase = 0x1000;  // dwords
// The sample count is stored as its base-2 logarithm from bit 13 of the flags: 0, 1 and 2 for one,
// two and four samples.
constexpr uint32_t kSamples1 = 0, kSamples2 = 1u << 13, kSamples4 = 2u << 13;
// The depth compare function fills bits 24 to 26, so "always" is 7 << 24. A test that wants
// another function has to clear or rebuild this field, as OR onto 7 changes nothing.
constexpr uint32_t kDepthOn = 0x800000, kDepthAlways = 0x7000000, kDepthWrite = 0x8000000,
                   kStencilOn = 0x10000000, kEarlyWrite = 0x20000000;
constexpr uint32_t kAlphaAlways = 7u << 16;

// Gives the bits of a float as a buffer word holds them, for example 0x3FC00000 for 1.5.
uint32_t F(float v) { return std::bit_cast<uint32_t>(v); }

// Describes one draw for both sides of the comparison. The state, colours and depth go to the
// shader and the model alike, but alpha_reference and alpha_to_mask reach only the shader and
// coverage only the model. A test that changes the alpha stage must therefore work out the
// matching coverage by hand.
struct EdramDraw {
  EdramState state;
  EdramProgram program;
  std::array<Float4, 4> colours{};
  float z = 0.5f;
  bool kill = false;
  float depth_out = 0.25f;  // oDepth of a depth-writing shader
  uint32_t width = 8, height = 8;
  std::vector<uint32_t> initial;  // empty: zeros
  uint32_t alpha_to_mask = 0;
  float alpha_reference = 0.0f;
  uint32_t coverage = 0xF;  // the guest samples the model lets through the alpha stage
};

// Runs the same EdramDraw twice, through the GPU in Draw and through the CPU in Model, from
// identical starting words. DrawAndCompare checks the two buffers against each other and returns
// the GPU's, so that tests can add checks against constants that do not depend on the model.
class Edram : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running with a missing device or buffer.
  void SetUp() override { ASSERT_TRUE(runner_.ok()); }

  std::vector<uint32_t> Initial(const EdramDraw& d) const {
    // An empty vector would tell the runner to bind no EDRAM buffer at all, so zeros are spelled
    // out in full.
    return d.initial.empty() ? std::vector<uint32_t>(kEdramWords, 0) : d.initial;
  }

  // The buffer after drawing `d` on the GPU.
  std::vector<uint32_t> Draw(const EdramDraw& d) {
    SpirvShaderTranslator::Features features(false);
    features.module_version = 0x10500;
    features.storage_buffer_limit = 0xFFFFFFFF;
    SpirvShaderTranslator::Settings settings;
    settings.edram_interlock = true;
    settings.host_2x_msaa_no_targets = false;  // two guest samples on a four-sample pass
    shader_test::InterlockFreeTranslator pixel_translator(features, settings);
    auto pixel = shader_test::Analyzed(ShaderType::Pixel, shader_test::EdramPixelWords(d.program));
    const auto pixel_module =
        shader_test::Translate(pixel_translator, *pixel, shader_test::EdramPixelModification());
    const auto vertex_module =
        shader_test::TranslateWords(features, ShaderType::Vertex, shader_test::EdramVertexWords(),
                                    shader_test::EdramVertexModification());
    if (!pixel_module.valid || !vertex_module.valid) {
      ADD_FAILURE() << "translation failed";
      return {};
    }
    // One oversized triangle covers the whole clip square from -1 to 1. A quad of two triangles
    // would have an inner edge, where pixels of a multisampled pass can be shaded twice; here each
    // pixel is shaded once, so no ordering between invocations is needed.
    const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
    std::vector<uint32_t> vertices;
    for (const auto& c : corners) {
      // With w at 1 the perspective division leaves z as it is, and equal z at all corners gives
      // every pixel the same depth.
      for (float v : {c[0], c[1], d.z, 1.0f}) vertices.push_back(F(v));
    }
    runner_.Write(kVertexBase, vertices);

    DrawSetup setup;
    setup.vertex_shader = vertex_module.words;
    setup.pixel_shader = pixel_module.words;
    setup.width = d.width;
    setup.height = d.height;
    // Guest two-sample draws also run on four host samples, so only a logarithm of 0 selects a
    // single-sampled pass.
    setup.samples = d.state.samples_log2() ? 4 : 1;
    setup.edram = Initial(d);
    auto& constants = setup.constants;
    // The dword address sits above the two low bits, which are set to 3: 0x1000 << 2 | 3 is
    // 0x4003. It must name the place the corners were written to.
    constants.fetch[0] = kVertexBase << 2 | 3;
    for (uint32_t k = 0; k < 3; ++k) constants.system.SetFloat(124 + 4 * k, 1.0f);  // ndc_scale
    d.state.Fill(constants.system);
    constants.system.SetFloat(272, d.alpha_reference);
    constants.system.SetUint(276, d.alpha_to_mask);
    // The float constants the shader reads, in their order: c0.., c4 and c5 (kill), c6 (depth).
    for (uint32_t n = 0; n < d.program.targets; ++n) {
      // The constants are packed without gaps, so an unused register takes no slot. With one
      // target, kill and depth, the colour is entry 0, the kill pair entries 1 and 2, and the
      // depth entry 3; another order would feed the shader wrong values.
      setup.pixel_float_constants.push_back(d.colours[n]);
    }
    if (d.program.kill) {
      // The kill value is 1 or 0, on either side of the 0.5 in the next constant. The kill
      // instruction is thus present in both cases and only its outcome changes.
      setup.pixel_float_constants.push_back({d.kill ? 1.0f : 0.0f, 0, 0, 0});
      setup.pixel_float_constants.push_back({0.5f, 0.5f, 0.5f, 0.5f});
    }
    if (d.program.depth) setup.pixel_float_constants.push_back({d.depth_out, 0, 0, 0});
    const auto result = runner_.Draw(setup);
    // This does not stop the test, so a failed draw can return an empty buffer; callers check for
    // that before they index it.
    EXPECT_TRUE(result.ok);
    return result.edram;
  }

  // The buffer the model gives for `d`.
  std::vector<uint32_t> Model(const EdramDraw& d) const {
    std::vector<uint32_t> edram = Initial(d);
    // One bit per target written: one target gives 0b1, four give 0b1111.
    const uint32_t targets = (1u << d.program.targets) - 1;
    // A depth written by the shader replaces the interpolated one, as in the draw itself.
    const float z = d.program.depth ? d.depth_out : d.z;
    for (uint32_t y = 0; y < d.height; ++y) {
      for (uint32_t x = 0; x < d.width; ++x) {
        // The kill constant is the same for the whole draw, so a killed draw must leave the buffer
        // exactly as it began.
        if (d.kill) continue;
        shader_test::ModelPixel(edram, d.state, x, y, z, true, d.colours, targets, d.coverage);
      }
    }
    return edram;
  }

  // Draws and compares the whole buffer with the model.
  std::vector<uint32_t> DrawAndCompare(const EdramDraw& d, const std::string& what) {
    // All 2621440 words are compared, not just those under the triangle, so a write to a wrong
    // address shows up even where no test looks for it.
    const std::vector<uint32_t> got = Draw(d);
    const std::vector<uint32_t> expected = Model(d);
    EXPECT_EQ(got.size(), expected.size()) << what;
    // The loop below indexes both buffers with one counter and needs equal sizes.
    if (got.size() != expected.size()) return got;
    size_t reported = 0, differences = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == expected[i]) continue;
      ++differences;
      // A wrong address or format can spoil thousands of words; the first four are printed and the
      // rest only counted.
      if (reported++ < 4) {
        ADD_FAILURE() << what << ": word " << i << " is 0x" << std::hex << got[i]
                      << ", the model says 0x" << expected[i];
      }
    }
    EXPECT_EQ(differences, 0u) << what;
    return got;
  }

  DrawRunner runner_;
};

// 32_FLOAT colour and a depth test that always passes and writes.
EdramState PlainState(uint32_t samples) {
  // Colour starts at word 128000 and depth at 256000, far enough apart that the small draws here
  // never mix the two. Stencil and early writes are off; tests that need them set the flags
  // themselves.
  EdramState s;
  s.flags = samples | kAlphaAlways | kDepthOn | kDepthAlways | kDepthWrite;
  s.tile_pitch = 2 * 1280;  // two tiles per row (up to 80 pixels at one sample)
  s.rt_base[0] = 100 * 1280;
  s.depth_base = 200 * 1280;
  return s;
}

// Checks where samples land at each sample count, and that a depth range running past the last
// word continues at word 0. The model covers every case; the four-sample cases are also checked at
// addresses worked out by hand.
TEST_F(Edram, FourSamplePixelAddressesAndTheWrapAtTheEnd) {
  struct Case {
    std::string name;
    uint32_t samples;
    uint32_t depth_base;
  };
  const Case cases[] = {{"four samples", kSamples4, 200 * 1280},
                        {"two samples", kSamples2, 200 * 1280},
                        {"one sample", kSamples1, 200 * 1280},
                        {"depth wrapping at the end", kSamples4, kEdramWords - 1280 - 20}};
  for (const Case& c : cases) {
    EdramDraw d;
    d.state = PlainState(c.samples);
    d.state.depth_base = c.depth_base;
    // At four samples, 48 pixels span 96 sample columns. A tile row holds 80, so the draw reaches
    // into the second tile.
    d.width = 48;
    d.colours[0] = {1.5f, 0, 0, 0};
    const auto got = DrawAndCompare(d, c.name);
    if (got.empty() || c.samples != kSamples4) continue;
    // Pixel (41, 3): sample coordinates (82, 6), tile column 2 of the first row of tiles:
    // 1280 + 6 x 80 + 2 = 1762; depth 40 words on (the halves of depth tiles are swapped).
    const uint32_t colour = d.state.rt_base[0] + 1762;
    // In the wrapping case the base is 2621440 - 1300 = 2620140. Adding 1802 gives 2621942, which
    // wraps to word 502.
    const uint32_t depth = (c.depth_base + 1762 + 40) % kEdramWords;
    EXPECT_EQ(got[colour], F(1.5f)) << c.name;
    // Sample 3 lies one column right and one row down, and a row within a tile is 80 words, hence
    // 81 words on.
    EXPECT_EQ(got[colour + 1 + 80], F(1.5f)) << c.name << " sample 3";
    EXPECT_EQ(got[depth], 8388608u << 8) << c.name;  // 0.5 x (2^24 - 1), rounded to even
    EXPECT_EQ(got[(depth + 81) % kEdramWords], 8388608u << 8) << c.name << " sample 3";
  }
}

// Presets the depth word under the triangle, draws at depth 0.5 and checks the stencil byte, the
// depth bits and the colour separately. Stencil may change when the pixel fails, while depth and
// colour may not.
TEST_F(Edram, DepthCompareAndEveryStencilOperation) {
  constexpr uint32_t kStored = 0x00800000;  // depth 0x8000 (below 0.5), stencil 0
  struct Case {
    std::string name;
    uint32_t compare;       // flags bits 24-26
    uint32_t stencil_ops;   // word 1 of the stencil state
    uint32_t stencil_old;   // the stored stencil byte
    uint32_t expected_low;  // the stencil byte after the draw
    bool depth_written;
  };
  // Packs the compare function into bits 0 to 2 and the operations for stencil fail, pass and
  // depth fail into three bits each above it. For example, ops(7, 0, 2, 0) is 7 | 2 << 6 = 0x87.
  auto ops = [](uint32_t compare, uint32_t fail, uint32_t pass, uint32_t depth_fail) {
    return compare | fail << 3 | pass << 6 | depth_fail << 9;
  };
  // Replace stores the reference 0x42 set below. The two failing cases use different increments,
  // both taking 9 to 10, with the other operations chosen so that using the wrong one gives
  // another byte. In the last case 0.5 becomes 8388608, which is not less than the stored 32768.
  const Case cases[] = {
      {"compare 0 fails, keep", 0, ops(7, 0, 2, 0), 5, 5, false},
      {"compare 7 passes, replace", 7, ops(7, 0, 2, 0), 5, 0x42, true},
      {"increment and clamp at 255", 7, ops(7, 0, 3, 0), 255, 255, true},
      {"decrement and clamp at 0", 7, ops(7, 0, 4, 0), 0, 0, true},
      {"increment and wrap at 255", 7, ops(7, 0, 6, 0), 255, 0, true},
      {"decrement and wrap at 0", 7, ops(7, 0, 7, 0), 0, 255, true},
      {"invert", 7, ops(7, 0, 5, 0), 0x0F, 0xF0, true},
      {"zero", 7, ops(7, 0, 1, 0), 0x33, 0, true},
      {"stencil fails: fail operation", 7, ops(0, 6, 2, 0), 9, 10, false},
      {"depth fails: depth-fail operation", 0, ops(7, 0, 2, 3), 9, 10, false},
      {"less than the stored depth fails", 1, ops(7, 0, 2, 0), 3, 3, false},
  };
  for (const Case& c : cases) {
    EdramDraw d;
    d.state = PlainState(kSamples1);
    // The flags are built afresh because PlainState already holds compare function 7, and an OR
    // with a smaller one would leave it at 7.
    d.state.flags =
        kSamples1 | kAlphaAlways | kDepthOn | c.compare << 24 | kDepthWrite | kStencilOn;
    // Both faces alike: which face the triangle shows is not under test here.
    d.state.stencil[0] = d.state.stencil[1] = {0x42 | 0xFF << 8 | 0xFF << 16, c.stencil_ops};
    d.program.targets = 1;
    d.colours[0] = {2.0f, 0, 0, 0};
    d.initial.assign(kEdramWords, 0);
    for (uint32_t y = 0; y < d.height; ++y) {
      for (uint32_t x = 0; x < d.width; ++x) {
        d.initial[shader_test::EdramDepthAddress(d.state, x, y)] = kStored | c.stencil_old;
      }
    }
    const auto got = DrawAndCompare(d, c.name);
    if (got.empty()) continue;
    const uint32_t word = got[shader_test::EdramDepthAddress(d.state, 3, 2)];
    EXPECT_EQ(word & 0xFF, c.expected_low) << c.name;
    // The 24 depth bits lie above the stencil byte: 8388608 is the new 0.5, 0x8000 the preset
    // value that must survive a failed test.
    EXPECT_EQ(word >> 8, c.depth_written ? 8388608u : kStored >> 8) << c.name;
    EXPECT_EQ(got[shader_test::EdramColourAddress(d.state, 0, 3, 2)],
              c.depth_written ? F(2.0f) : 0u)
        << c.name;
  }
}

// A depth written before a kill could not be taken back, so early writes are only asked for when
// the shader has no kill instruction. The killed case shows that passing the early test alone
// changes nothing in the buffer.
TEST_F(Edram, EarlyTestDefersTheWritesOfAShaderThatMayKill) {
  struct Case {
    std::string name;
    bool kill_instruction, kill, early_write;
  };
  const Case cases[] = {{"may kill, kept", true, false, false},
                        {"may kill, killed", true, true, false},
                        {"no kill, written at once", false, false, true},
                        {"no kill, deferred", false, false, false}};
  for (const Case& c : cases) {
    EdramDraw d;
    d.state = PlainState(kSamples4);
    if (c.early_write) d.state.flags |= kEarlyWrite;
    d.program.kill = c.kill_instruction;
    d.kill = c.kill;
    d.colours[0] = {3.0f, 0, 0, 0};
    const auto got = DrawAndCompare(d, c.name);
    if (got.empty()) continue;
    // Depth began at zero, so zero after a killed draw means the deferred write never happened.
    EXPECT_EQ(got[shader_test::EdramDepthAddress(d.state, 1, 1)], c.kill ? 0u : 8388608u << 8)
        << c.name;
  }
}

// Each case pairs alpha settings for the shader with the coverage the model is told to use.
// Samples dropped by the alpha stage must lose their depth as well as their colour, which the
// comparison of the whole buffer shows.
TEST_F(Edram, AlphaTestAndAlphaToCoverageClearSamplesAndTheirDeferredWrites) {
  struct Case {
    std::string name;
    uint32_t samples;
    uint32_t alpha_func;
    float alpha;
    uint32_t alpha_to_mask;  // bit 8 alone: on, every dither offset 0
    uint32_t coverage;
  };
  // Alpha is compared with the reference 0.5, so function 4 lets 1.0 through. A NaN fails every
  // ordered comparison and passes only not-equal. The coverage cases use function 7 to keep the
  // alpha test out of the way; at one sample, alpha 0.25 is kept with offset 3 while 0.99 is
  // dropped with offset 0.
  const Case cases[] = {
      {"alpha test never", kSamples4, 0, 1.0f, 0, 0},
      {"alpha test greater passes", kSamples4, 4, 1.0f, 0, 0xF},
      {"alpha test NaN fails less", kSamples4, 1, std::nanf(""), 0, 0},
      {"alpha test NaN passes not-equal", kSamples4, 5, std::nanf(""), 0, 0xF},
      // Four-sample thresholds 0.75, 0.25, 0.5, 1.0: alpha 0.5 keeps guest samples 1 and 2.
      {"coverage 0.5 at four samples", kSamples4, 7, 0.5f, 0x100, 0b0110},
      {"coverage 0.2 at four samples", kSamples4, 7, 0.2f, 0x100, 0},
      {"coverage dither offset 3 at one sample", kSamples1, 7, 0.25f, 0xFF, 1},
      {"coverage offset 0 at one sample", kSamples1, 7, 0.99f, 0x100, 0},
  };
  for (const Case& c : cases) {
    EdramDraw d;
    d.state = PlainState(c.samples);
    // The mask removes all three function bits first; otherwise the 7 from PlainState would hide
    // the case's function.
    d.state.flags = (d.state.flags & ~kAlphaAlways) | c.alpha_func << 16;
    d.colours[0] = {5.0f, 0, 0, c.alpha};
    d.alpha_reference = 0.5f;
    d.alpha_to_mask = c.alpha_to_mask;
    d.coverage = c.coverage;
    DrawAndCompare(d, c.name);
  }
}

// The draw's depth is 0.5 plus the offset. In the 20e4 format 0.5 has exponent 14 and no mantissa,
// giving 0xE00000, and 0.75 adds the top mantissa bit, giving 0xE80000. As unorm, 0.75 x 16777215
// is 12582911.25, stored as 12582911; 0.5 + 0.75 is clamped to 1.
TEST_F(Edram, Float24DepthAndPolygonOffset) {
  struct Case {
    std::string name;
    bool float24;
    float offset;
    uint32_t expected;  // the depth bits of the stored word
  };
  const Case cases[] = {{"20e4 at 0.5", true, 0.0f, 0xE00000},
                        {"20e4 at 0.75", true, 0.25f, 0xE80000},
                        {"unorm with offset 0.25", false, 0.25f, 12582911},
                        {"offset clamped at 1", false, 0.75f, 0xFFFFFF}};
  for (const Case& c : cases) {
    EdramDraw d;
    d.state = PlainState(kSamples1);
    // Bit 15 of the flags switches the stored depth from 24-bit unorm to 20e4 float.
    if (c.float24) d.state.flags |= 0x8000;
    d.state.poly_offset[0] = d.state.poly_offset[1] = c.offset;
    d.colours[0] = {6.0f, 0, 0, 0};
    const auto got = DrawAndCompare(d, c.name);
    if (got.empty()) continue;
    EXPECT_EQ(got[shader_test::EdramDepthAddress(d.state, 4, 4)] >> 8, c.expected) << c.name;
  }
}

// The triangle lies at 0.5 while the shader writes 0.25, so a test that used the interpolated
// depth would store 8388608 instead. 0.25 x 16777215 is 4194303.75, which rounds to 4194304.
TEST_F(Edram, ShaderDepthIsTestedLate) {
  EdramDraw d;
  d.state = PlainState(kSamples4);
  d.program.depth = true;
  d.depth_out = 0.25f;
  d.colours[0] = {4.0f, 0, 0, 0};
  const auto got = DrawAndCompare(d, "late test");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[shader_test::EdramDepthAddress(d.state, 5, 5)], 4194304u << 8);  // 0.25
}

// Packing is tested by plain draws, unpacking by blends that multiply the source by zero and write
// the stored colour back. An expected word of 0 means that only the model checks it.
TEST_F(Edram, ColourFormatsPackAndUnpack) {
  struct Case {
    std::string name;
    uint32_t format;
    Float4 colour;
    uint32_t expected0, expected1;
    uint32_t blend = 0x00010001;  // none; else destination x one (the stored colour again)
    uint32_t stored0 = 0, stored1 = 0;
  };
  constexpr uint32_t kKeepDestination = 0x01000100;  // zero x source + one x destination
  // In 16_16, 32 maps to 32767 and -32 to -32767, so the pair is 0x80017FFF. A stored 0x8000 reads
  // as -32 too and therefore comes back as 0x8001. In 2_10_10_10_FLOAT, 40 exceeds the largest
  // value and saturates to 0x3FF per channel, while alpha 0.6 x 3 = 1.8 rounds to 2 in the top
  // bits.
  const Case cases[] = {
      {"16_16 at 32 and -32", 0x64, {32.0f, -32.0f, 0, 0}, 0x80017FFF, 0},
      {"16_16 NaN packs to 0", 0x64, {std::nanf(""), 1.0f, 0, 0}, 0x04000000, 0},
      {"16_16 stored 0x8000 unpacks to -32", 0x64, {}, 0x80018001, 0, kKeepDestination, 0x80008000},
      {"8_8_8_8 at 0.5", 0x60, {0.5f, 0.5f, 0.5f, 0.5f}, 0x80808080, 0},
      {"8_8_8_8 unpacks 128 to 0.50196", 0x60, {}, 0x80808080, 0, kKeepDestination, 0x80808080},
      {"8_8_8_8_GAMMA", 0x61, {0.25f, 0.5f, 1.0f, 0.5f}, 0, 0},
      {"2_10_10_10", 0x62, {1.0f, 0.5f, 0.0f, 0.6f}, 0, 0},
      {"2_10_10_10_FLOAT at 40 with alpha 0.6", 0x43, {40.0f, 40.0f, 40.0f, 0.6f}, 0xBFFFFFFF, 0},
      {"2_10_10_10_FLOAT round trip", 0x43, {}, 0x80C06040, 0, kKeepDestination, 0x80C06040},
      {"16_16_16_16 both words", 0x75, {1.0f, -1.0f, 32.0f, 0.5f}, 0xFC000400, 0x02007FFF},
      {"16_16_FLOAT", 0x06, {0.5f, -2.0f, 0, 0}, 0xC0003800, 0},
      {"16_16_16_16_FLOAT both words", 0x17, {1.0f, 2.0f, -0.5f, 70000.0f}, 0x40003C00, 0x7BFFB800},
      {"32_32_FLOAT both words", 0x1F, {1.25f, -3.0f, 0, 0}, 0x3FA00000, 0xC0400000},
      {"32_FLOAT", 0x0E, {-7.5f, 1, 1, 1}, 0xC0F00000, 0},
  };
  for (const Case& c : cases) {
    EdramDraw d;
    d.state = PlainState(kSamples1);
    d.state.rt_format[0] = c.format;
    d.state.rt_blend[0] = c.blend;
    d.state.clamp[0] = {-32.0f, -32.0f, 32.0f, 32.0f};
    d.colours[0] = c.colour;
    // Without blending the old contents have no part in the result, so only the blend cases fill
    // the target first.
    if (c.blend != 0x00010001) {
      d.initial.assign(kEdramWords, 0);
      for (uint32_t y = 0; y < d.height; ++y) {
        for (uint32_t x = 0; x < d.width; ++x) {
          const uint32_t a = shader_test::EdramColourAddress(d.state, 0, x, y);
          d.initial[a] = c.stored0;
          // Among the formats used here, bit 0x10 is set for exactly those that take two words per
          // sample.
          if (c.format & 0x10) d.initial[a + 1] = c.stored1;
        }
      }
    }
    const auto got = DrawAndCompare(d, c.name);
    if (got.empty()) continue;
    const uint32_t a = shader_test::EdramColourAddress(d.state, 0, 2, 6);
    if (c.expected0) {
      EXPECT_EQ(got[a], c.expected0) << c.name;
    }
    if (c.expected1) {
      EXPECT_EQ(got[a + 1], c.expected1) << c.name;
    }
  }
}

// Varies one factor at a time against a fixed factor of 1, then each operation with fixed factors.
// The expected results come from the model alone, so the stored and source values are fractions
// the format holds exactly.
TEST_F(Edram, EveryBlendFactorAndOperation) {
  // 16_16_16_16_FLOAT keeps these values exactly: destination (0.25, 0.5, 0.75, 0.5).
  const Float4 source = {0.5f, 0.25f, 1.0f, 0.75f};
  const auto stored = shader_test::PackColour({0.25f, 0.5f, 0.75f, 0.5f}, 0x17);
  struct Case {
    std::string name;
    uint32_t blend;
    uint32_t format = 0x17;
  };
  std::vector<Case> cases;
  // Colour takes the low half and alpha the high half, each with the source factor at bit 0, the
  // operation at bit 5 and the destination factor at bit 8. Thus word(1, 0, 1, 1, 0, 1) is
  // 0x01010101.
  auto word = [](uint32_t sf, uint32_t op, uint32_t df, uint32_t asf, uint32_t aop, uint32_t adf) {
    return sf | op << 5 | df << 8 | asf << 16 | aop << 21 | adf << 24;
  };
  for (uint32_t factor = 0; factor <= 17; ++factor) {
    cases.push_back({"source factor " + std::to_string(factor), word(factor, 0, 1, factor, 0, 1)});
    cases.push_back(
        {"destination factor " + std::to_string(factor), word(1, 0, factor, 1, 0, factor)});
  }
  for (uint32_t op = 0; op <= 7; ++op) {
    cases.push_back({"operation " + std::to_string(op), word(6, op, 7, 4, op, 10)});
  }
  // The clamp bits act while blending: 16_16_16_16 clamps source and terms to [-1, 1] here.
  cases.push_back({"fixed-point clamp while blending", word(1, 0, 1, 1, 0, 1), 0x75});
  for (const Case& c : cases) {
    EdramDraw d;
    d.state = PlainState(kSamples4);
    d.state.rt_format[0] = c.format;
    d.state.rt_blend[0] = c.blend;
    d.state.blend_constant = {0.125f, 0.25f, 0.5f, 0.25f};
    d.state.clamp[0] = {-1.0f, -1.0f, 1.0f, 1.0f};
    d.colours[0] = source;
    d.initial.assign(kEdramWords, 0);
    const auto packed =
        c.format == 0x17 ? stored : shader_test::PackColour({0.25f, 0.5f, 0.75f, 0.5f}, c.format);
    for (uint32_t y = 0; y < d.height; ++y) {
      for (uint32_t x = 0; x < d.width; ++x) {
        // Every sample needs its own stored colour, as each is blended separately. Both formats
        // used here fill two words per sample.
        for (uint32_t s = 0; s < 4; ++s) {
          const uint32_t a = shader_test::EdramColourAddress(d.state, 0, x, y) +
                             shader_test::EdramSampleOffset(s, true);
          d.initial[a] = packed.first;
          d.initial[a + 1] = packed.second;
        }
      }
    }
    // 3.0 and -3.0 lie outside the clamp range and must become 1 and -1 before they are blended;
    // 0.5 stays as it is.
    if (c.format == 0x75) d.colours[0] = {3.0f, -3.0f, 0.5f, 2.0f};
    DrawAndCompare(d, c.name);
  }
}

// A set mask bit keeps the stored bit. With 0x0000FFFF, storing -1.0 (0xBF800000) over 0x12345678
// gives 0xBF805678. In the two-word case the masks differ, so using the first for both words would
// show.
TEST_F(Edram, KeepMasksMergeEachWordAndAllOnesLeavesTheTarget) {
  struct Case {
    std::string name;
    uint32_t targets;
    uint32_t format;
    uint32_t keep0, keep1;
  };
  const Case cases[] = {{"all kept", 1, 0x0E, 0xFFFFFFFF, 0xFFFFFFFF},
                        {"low half kept", 1, 0x0E, 0x0000FFFF, 0},
                        {"64-bit words each under their own mask", 1, 0x1F, 0xFF00FF00, 0x00FFFF00},
                        {"target 3 of four", 4, 0x0E, 0xF0F0F0F0, 0}};
  for (const Case& c : cases) {
    EdramDraw d;
    d.state = PlainState(kSamples4);
    d.program.targets = c.targets;
    for (uint32_t n = 0; n < 4; ++n) {
      // The targets start 10 tiles apart and the 8 x 8 draw stays within the first tile of each,
      // so they do not overlap.
      d.state.rt_base[n] = (100 + 10 * n) * 1280;
      d.state.rt_format[n] = c.format;
      // Each target gets its own red value, from -1 to -4, so swapped targets are noticed.
      d.colours[n] = {-1.0f - float(n), 2.5f, 0, 0};
    }
    // Only the last target drawn gets the mask; with four targets the first three are written
    // without it.
    const uint32_t last = c.targets - 1;
    d.state.keep[last][0] = c.keep0;
    d.state.keep[last][1] = c.keep1;
    // The pattern fills the whole buffer, so kept bits can be told from cleared ones.
    d.initial.assign(kEdramWords, 0x12345678);
    const auto got = DrawAndCompare(d, c.name);
    // Only the fully kept case has a result that needs no merging, so it is checked here without
    // the model.
    if (got.empty() || c.keep0 != 0xFFFFFFFF) continue;
    for (uint32_t y = 0; y < d.height; ++y) {
      for (uint32_t x = 0; x < d.width; ++x) {
        EXPECT_EQ(got[shader_test::EdramColourAddress(d.state, last, x, y)], 0x12345678u);
      }
    }
  }
}

}  // namespace
}  // namespace rex::graphics
