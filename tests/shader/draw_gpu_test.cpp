// Translated vertex and pixel shaders drawn on the software driver into real targets: vertex
// data and indices from guest memory, positions through the vertex epilogue, interpolators into
// pixel registers, and pixel output with kill, alpha test, exponent bias, gamma and float24
// depth, read back from RGBA32F and D32 targets.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "tests/shader/draw_harness.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::DrawResult;
using shader_test::DrawRunner;
using shader_test::DrawSetup;
using shader_test::TranslateWords;
using Float4 = std::array<float, 4>;

// Both bases count dwords, the unit runner.Write takes for its position, while the shader
// constants get byte addresses: vertices start at byte 0x4000 and indices at byte 0x2000. Indices
// have 0x800 dwords of room before they would run into vertex 0.
constexpr uint32_t kVertexBase = 0x1000;  // dwords; 8 dwords per vertex: position, colour
constexpr uint32_t kIndexBase = 0x800;    // dwords
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// SetUint(0, ...) replaces the whole flags word, so a test that sets its own flags there must OR
// this in again. A function field of zero means "never", which would discard every pixel of the
// draw.
constexpr uint32_t kAlphaAlways = 7u << 16;  // alpha test function "always"

uint32_t F(float v) { return std::bit_cast<uint32_t>(v); }

// Vertex shader: r1 = position, r2 = colour of vertex r0.x; oPos = r1, o0 = r2; with a point
// outputs mask, oPts = c0 on those components.
std::vector<uint32_t> VertexProgram(std::string_view point_outputs = "") {
  Program p(3);
  // The position in the program is taken before each group of instructions is added, so that the
  // Exec clauses below can say where their group starts. Their counts and sequence strings must
  // match what was added, one letter per instruction: "f" for a fetch, "a" for an ALU operation.
  const uint32_t fetches = p.Here();
  p.Add(VertexFetch({.dest = 1, .src = 0, .constant = 0, .format = 38, .stride = 8}));
  // Same fetch constant and stride as the position, but four dwords further on: vertex n has its
  // position in dwords 8n to 8n+3 and its colour in 8n+4 to 8n+7, the order in which Vertex() lays
  // them out.
  p.Add(VertexFetch({.dest = 2, .src = 0, .constant = 0, .format = 38, .stride = 8, .offset = 4}));
  const uint32_t position = p.Here();
  p.Add(ExportMove(62, R(1)));
  const bool points = !point_outputs.empty();
  if (points) {
    // This export has to follow the position export directly, because one Exec clause runs both
    // with a count of 2.
    p.Add(ExportMove(63, C(0), point_outputs));
  }
  const uint32_t interpolator = p.Here();
  p.Add(ExportMove(0, R(2)));
  p.AddCf(Exec({.address = fetches, .count = 2, .sequence = "ff"}));
  // Each export needs its Alloc before the Exec that performs it: type 1 here for the position and
  // point outputs, type 2 below for the interpolator.
  p.AddCf(Alloc(1, 1));
  p.AddCf(Exec({.address = position, .count = points ? 2u : 1u, .sequence = points ? "aa" : "a"}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = interpolator, .count = 1, .sequence = "a"}));
  return p.Words();
}

uint64_t VertexModification(uint32_t registers, uint32_t host_type = 0) {
  // The register count sits at bit 17 here but at bit 32 in a pixel modification, where vertex
  // modifications hold the host vertex type. The two kinds of value must not be exchanged.
  return 1u | uint64_t(registers) << 17 | uint64_t(host_type) << 32;  // interpolator 0
}

uint64_t PixelModification(uint32_t registers, uint32_t depth_stencil_mode = 0) {
  // Bit 0 selects interpolator 0 as in VertexModification, so the vertex output and the pixel
  // input agree. The register count must cover the highest register the program touches, for
  // example 3 for a program that uses r2.
  return 1u | uint64_t(registers) << 32 | uint64_t(depth_stencil_mode) << 46;
}

// Pixel shader: oC0 = r0 (interpolator 0), or c0 when `from_constant`; a leading kill_gt of
// c1 against c2 when `kill`.
std::vector<uint32_t> PixelProgram(bool from_constant, bool kill = false) {
  Program p(1);
  const uint32_t at = p.Here();
  uint32_t count = 1;
  if (kill) {
    // One component with c1 greater than c2 is enough to kill the pixel. The colour export still
    // follows, so the kill has to hold until the end of the shader.
    p.Add(Alu({.vector_op = 25, .src1 = C(1), .src2 = C(2)}));
    ++count;
  }
  p.Add(ExportMove(0, from_constant ? C(0) : R(0)));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = count, .sequence = kill ? "aa" : "a"}));
  return p.Words();
}

SpirvShaderTranslator::Features DrawFeatures(bool uint32_indices = true) {
  SpirvShaderTranslator::Features features(false);
  features.module_version = 0x10500;
  features.storage_buffer_limit = 0xFFFFFFFF;
  features.uint32_indices = uint32_indices;
  return features;
}

std::vector<uint32_t> Translated(const SpirvShaderTranslator::Features& features, ShaderType type,
                                 const std::vector<uint32_t>& words, uint64_t modification) {
  const auto module = TranslateWords(features, type, words, modification);
  // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns a
  // value. After a failure the words are still returned and the caller goes on to draw with them.
  EXPECT_TRUE(module.valid);
  return module.words;
}

// A vertex: position and colour.
std::vector<uint32_t> Vertex(Float4 position, Float4 colour) {
  return {F(position[0]), F(position[1]), F(position[2]), F(position[3]),
          F(colour[0]),   F(colour[1]),   F(colour[2]),   F(colour[3])};
}

// A triangle covering the whole target at depth z.
void WriteFullScreen(DrawRunner& runner, uint32_t first_vertex, Float4 colour, float z = 0.5f) {
  std::vector<uint32_t> words;
  // Reaching out to 3 puts the long edge on x + y = 2, which touches the visible square from -1 to
  // 1 only at its corner (1, 1). One triangle thus covers every pixel, without the inner diagonal
  // that two triangles would have.
  const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
  for (const auto& corner : corners) {
    // All three vertices share one colour and one depth, so interpolation gives the same value at
    // every pixel and a test may read back whichever pixel it likes.
    const auto v = Vertex({corner[0], corner[1], z, 1.0f}, colour);
    words.insert(words.end(), v.begin(), v.end());
  }
  runner.Write(kVertexBase + 8 * first_vertex, words);
}

DrawSetup BaseSetup(std::vector<uint32_t> pixel_shader,
                    const SpirvShaderTranslator::Features& features = DrawFeatures(),
                    uint32_t host_type = 0, uint64_t extra_modification = 0,
                    std::string_view point_outputs = "") {
  DrawSetup setup;
  // Three registers: r0 holds the vertex index, r1 the position and r2 the colour. The extra
  // modification bits are ORed in, so they must not overlap the fields VertexModification fills.
  setup.vertex_shader = Translated(features, ShaderType::Vertex, VertexProgram(point_outputs),
                                   VertexModification(3, host_type) | extra_modification);
  setup.pixel_shader = std::move(pixel_shader);
  // The dword base becomes the byte address 0x4000, with the two low bits set as part of the fetch
  // constant word.
  setup.constants.fetch[0] = kVertexBase << 2 | 3;
  setup.constants.fetch[1] = 0;
  // Three consecutive floats at byte offsets 124, 128 and 132. A scale of 1 leaves x, y and z as
  // the guest shader wrote them, so tests can state positions directly in device coordinates.
  for (uint32_t k = 0; k < 3; ++k) setup.constants.system.SetFloat(124 + 4 * k, 1.0f);  // ndc_scale
  setup.constants.system.SetUint(0, kAlphaAlways);
  // One factor per render target, at offsets 288, 292, 296 and 300. They multiply the output
  // colour, so 1 keeps it unchanged; the exponent bias test replaces the first of them.
  for (uint32_t n = 0; n < 4; ++n) setup.constants.system.SetFloat(288 + 4 * n, 1.0f);  // bias
  // The tests recognise a pixel that was not drawn by this value, so a colour that is expected to
  // be drawn must differ from it in at least one component that is compared.
  setup.clear = {0.25f, 0.25f, 0.25f, 0.25f};
  return setup;
}

void ExpectEverywhere(const DrawResult& result, const DrawSetup& setup, Float4 expected,
                      const std::string& what) {
  // The fatal checks stop at the first wrong pixel, which keeps a bad draw from reporting hundreds
  // of failures. They leave only this helper: the calling test goes on with its next case.
  ASSERT_TRUE(result.ok) << what;
  for (uint32_t y = 0; y < setup.height; ++y) {
    for (uint32_t x = 0; x < setup.width; ++x) {
      const Float4& got = result.At(x, y, setup.width);
      for (int k = 0; k < 4; ++k) {
        ASSERT_FLOAT_EQ(got[k], expected[k]) << what << " at " << x << "," << y << " c" << k;
      }
    }
  }
}

TEST(TranslatedDraw, VertexDataReachesThePixelRegisters) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  // The values -2 and 8 lie outside 0 to 1 on purpose: they come back intact only if nothing
  // between vertex fetch and the float target clamps the colour.
  WriteFullScreen(runner, 0, {0.5f, -2.0f, 8.0f, 1.0f});
  DrawSetup setup = BaseSetup(
      Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(false), PixelModification(1)));
  ExpectEverywhere(runner.Draw(setup), setup, {0.5f, -2.0f, 8.0f, 1.0f}, "plain draw");
}

TEST(TranslatedDraw, IndicesLoadedFromGuestMemoryWithEndianBaseMaskAndClamp) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  // Guest vertices 0-2 are red, 5-7 green: only correctly loaded indices draw green.
  WriteFullScreen(runner, 0, {1, 0, 0, 1});
  // Vertex 5 starts at dword 0x1000 + 40, leaving vertices 3 and 4 unwritten. If the index buffer
  // were ignored, the draw would take vertices 0 to 2 and turn out red.
  WriteFullScreen(runner, 5, {0, 1, 0, 1});
  struct Case {
    std::string name;
    uint32_t endian;
    std::vector<uint32_t> indices;
    int32_t base = 0;
    uint32_t max = 0xFFFFFF;
  };
  // Each of these swaps undoes itself, so the function that describes how the shader reads an
  // index also produces the stored form. Index 5 is stored as 0x00000500 for endian 1, 0x05000000
  // for endian 2 and 0x00050000 for endian 3.
  auto swap = [](uint32_t v, uint32_t endian) {
    switch (endian) {
      case 1:
        return (v & 0x00FF00FF) << 8 | (v >> 8 & 0x00FF00FF);
      case 2:
        return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
      case 3:
        return v << 16 | v >> 16;
      default:
        return v;
    }
  };
  // Every case must end up at vertices 5, 6 and 7: a base of 4 turns 1, 2, 3 into them, the mask
  // reduces 0x01000005 to 5, and a maximum of 7 pulls index 100 down to 7. The clamp case also
  // uses endian 2, so clamping before the swap would give a different result.
  const std::vector<Case> cases = {
      {"endian 0", 0, {5, 6, 7}},
      {"endian 1", 1, {5, 6, 7}},
      {"endian 2", 2, {5, 6, 7}},
      {"endian 3", 3, {5, 6, 7}},
      {"base index", 0, {1, 2, 3}, 4},
      {"24-bit mask", 0, {0x01000005, 0x01000006, 0x01000007}},
      {"clamp to the maximum", 2, {5, 6, 100}, 0, 7},
  };
  // The one test that turns uint32_indices off. BaseSetup must get the same features, because it
  // is the vertex module that loads the indices.
  const auto features = DrawFeatures(false);
  const auto pixel =
      Translated(features, ShaderType::Pixel, PixelProgram(false), PixelModification(1));
  for (const Case& c : cases) {
    std::vector<uint32_t> stored;
    for (uint32_t index : c.indices) stored.push_back(swap(index, c.endian));
    runner.Write(kIndexBase, stored);
    DrawSetup setup = BaseSetup(pixel, features);
    setup.constants.system.SetUint(0, 0x1 | kAlphaAlways);  // indices from memory
    // A byte address, unlike the dword position given to runner.Write above.
    setup.constants.system.SetUint(4, kIndexBase * 4);
    setup.constants.system.SetUint(8, c.endian);
    setup.constants.system.SetUint(16, uint32_t(c.base));
    setup.constants.system.SetUint(500, c.max);
    ExpectEverywhere(runner.Draw(setup), setup, {0, 1, 0, 1}, c.name);
  }
}

TEST(TranslatedDraw, KillTakesEffectAtTheEnd) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  WriteFullScreen(runner, 0, {0, 0, 0, 1});
  const auto pixel =
      Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(true, true), PixelModification(1));
  // One translated module serves both runs and only c1.x changes. With 1.0 the comparison 1.0 >
  // 0.5 holds in x alone and the pixel is killed; with 0.0 it holds in no component.
  for (const bool kill : {false, true}) {
    DrawSetup setup = BaseSetup(pixel);
    setup.pixel_float_constants = {
        {0.75f, 0.5f, 0.25f, 1.0f}, {kill ? 1.0f : 0.0f, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}};
    ExpectEverywhere(runner.Draw(setup), setup,
                     kill ? setup.clear : Float4{0.75f, 0.5f, 0.25f, 1.0f},
                     kill ? "killed" : "kept");
  }
}

TEST(TranslatedDraw, AlphaTestFunctions) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  WriteFullScreen(runner, 0, {0, 0, 0, 1});
  // The colour comes from c0, so each case can choose its alpha through the pixel constants
  // without new vertices or another translation.
  const auto pixel =
      Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(true), PixelModification(1));
  struct Case {
    uint32_t func;
    float alpha;
    bool passes;
  };
  std::vector<Case> cases;
  // Reference 0.5: never, less, equal, less-equal, greater, not equal, greater-equal, always.
  const bool below[8] = {false, true, false, true, false, true, false, true};
  const bool equal[8] = {false, false, true, true, false, false, true, true};
  const bool above[8] = {false, false, false, false, true, true, true, true};
  for (uint32_t func = 0; func < 8; ++func) {
    cases.push_back({func, 0.25f, below[func]});
    cases.push_back({func, 0.5f, equal[func]});
    cases.push_back({func, 0.75f, above[func]});
    // NaN is neither less than, equal to nor greater than the reference, so only "not equal" and
    // "always" let it through. Function 5 is the telling case: building it from "less or greater"
    // would pass the other three alphas but fail here.
    cases.push_back({func, kNaN, func == 5 || func == 7});
  }
  for (const Case& c : cases) {
    DrawSetup setup = BaseSetup(pixel);
    setup.pixel_float_constants = {{0.125f, 0.375f, 0.625f, c.alpha}};
    setup.constants.system.SetUint(0, c.func << 16);
    // The reference value the alpha is compared with. The alphas 0.25, 0.5 and 0.75 lie below, at
    // and above it, matching the three tables.
    setup.constants.system.SetFloat(272, 0.5f);
    const DrawResult result = runner.Draw(setup);
    ASSERT_TRUE(result.ok);
    const Float4& got = result.At(3, 3, setup.width);
    const std::string what =
        "function " + std::to_string(c.func) + " alpha " + std::to_string(c.alpha);
    if (c.passes) {
      EXPECT_FLOAT_EQ(got[0], 0.125f) << what;
    } else {
      EXPECT_FLOAT_EQ(got[0], 0.25f) << what << " (the clear colour)";
    }
  }
}

TEST(TranslatedDraw, ExponentBiasBeforeGammaOfItsOwnTarget) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  WriteFullScreen(runner, 0, {0, 0, 0, 1});
  const auto pixel =
      Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(true), PixelModification(1));
  struct Case {
    std::string name;
    uint32_t flags;
    Float4 expected;
  };
  // Colour (0.6, 0.25, 0.0, 0.3) times 2: gamma clamps 1.2 to 1.0 and keeps 0.0 and alpha.
  const std::vector<Case> cases = {
      {"linear", 0, {1.2f, 0.5f, 0.0f, 0.6f}},
      {"gamma of target 1 only", 0x80000u << 1, {1.2f, 0.5f, 0.0f, 0.6f}},
      {"gamma of target 0", 0x80000u, {1.0f, 0.0f, 0.0f, 0.6f}},
  };
  for (const Case& c : cases) {
    DrawSetup setup = BaseSetup(pixel);
    setup.pixel_float_constants = {{0.6f, 0.25f, 0.0f, 0.3f}};
    setup.constants.system.SetUint(0, c.flags | kAlphaAlways);
    // The bias of target 0 alone. Red shows the order of the steps: 0.6 is doubled to 1.2 and then
    // clamped to 1.0 by gamma, whereas gamma first and doubling afterwards would end above 1.0.
    // Alpha is doubled to 0.6 and gets no gamma.
    setup.constants.system.SetFloat(288, 2.0f);
    const DrawResult result = runner.Draw(setup);
    ASSERT_TRUE(result.ok);
    const Float4& got = result.At(2, 5, setup.width);
    EXPECT_FLOAT_EQ(got[0], c.expected[0]) << c.name;
    // The 0.0 listed for green in the gamma case is never compared. It is enough that the encoded
    // value lies above the linear 0.5.
    if (c.flags == 0x80000u) {
      // 0.5 in gamma lies on the segment above 128/1023; the exact value is not pinned here.
      EXPECT_GT(got[1], 0.5f) << c.name;
    } else {
      EXPECT_FLOAT_EQ(got[1], c.expected[1]) << c.name;
    }
    EXPECT_FLOAT_EQ(got[2], c.expected[2]) << c.name;
    EXPECT_FLOAT_EQ(got[3], c.expected[3]) << c.name;
  }
}

TEST(TranslatedDraw, Float24DepthInARealDepthBuffer) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  // This is 0.5 - 2^-25, one float step below 0.5. Host depth is half the guest depth, so it
  // stands for the guest value 1 - 2^-24, which needs more mantissa bits than float24 has.
  const float just_below_half = std::nextafter(0.5f, 0.0f);
  // The largest float24 below 1.0 is 1 - 2^-21 (20 mantissa bits), stored halved.
  const float largest_below_one_halved = (1.0f - std::ldexp(1.0f, -21)) * 0.5f;
  struct Case {
    uint32_t mode;
    float host_z;
    float expected;
  };
  // Mode 2 truncates and mode 3 rounds to nearest. Host depth 0.25 is guest depth 0.5, exact in
  // float24, so both modes keep it. Guest depth 1 - 2^-24 drops to 1 - 2^-21 when truncated and
  // rises to 1.0, stored as 0.5, when rounded.
  const Case cases[] = {{2, 0.25f, 0.25f},
                        {3, 0.25f, 0.25f},
                        {2, just_below_half, largest_below_one_halved},
                        {3, just_below_half, 0.5f}};
  for (const Case& c : cases) {
    WriteFullScreen(runner, 0, {0, 0, 0, 1}, c.host_z);
    DrawSetup setup = BaseSetup(Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(false),
                                           PixelModification(1, c.mode)));
    setup.depth = true;
    const DrawResult result = runner.Draw(setup);
    ASSERT_TRUE(result.ok);
    // Checked before the read below, which would otherwise index past the end if no depth came
    // back.
    ASSERT_EQ(result.depth.size(), size_t(setup.width) * setup.height);
    // The comparison must be exact. The unconverted input is a single float step from 0.5, and
    // EXPECT_FLOAT_EQ accepts up to four, so it would pass mode 3 even with no conversion at all.
    EXPECT_EQ(result.depth[3 * setup.width + 4], c.expected)
        << "mode " << c.mode << " host z " << c.host_z;
  }
}

// Pixels of the target inside [x0, x1) x [y0, y1) have `inside`, the others the clear colour.
void ExpectBox(const DrawResult& result, const DrawSetup& setup, uint32_t x0, uint32_t y0,
               uint32_t x1, uint32_t y1, Float4 inside, const std::string& what) {
  ASSERT_TRUE(result.ok) << what;
  for (uint32_t y = 0; y < setup.height; ++y) {
    for (uint32_t x = 0; x < setup.width; ++x) {
      // The upper bounds are exclusive, so a box with x0 equal to x1 is empty and the check then
      // demands the clear colour on the whole target. The kill and cull tests rely on this for
      // triangles that must vanish.
      const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      const Float4 expected = in ? inside : setup.clear;
      const Float4& got = result.At(x, y, setup.width);
      for (int k = 0; k < 4; ++k) {
        ASSERT_FLOAT_EQ(got[k], expected[k]) << what << " at " << x << "," << y << " c" << k;
      }
    }
  }
}

TEST(TranslatedDraw, RectangleGetsItsFourthCorner) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  const auto pixel =
      Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(false), PixelModification(1));
  // (0,0), (4,0), (0,2) in pixels from the top left (the layer's viewport has y up in device
  // coordinates): the corner is the first vertex and the fourth corner (4,2) closes a 4 x 2
  // pixel box.
  struct Case {
    std::string name;
    std::array<std::array<float, 2>, 3> guest;
  };
  // The same three points in rotated order, so the right-angled corner comes first, last and in
  // the middle. The shader has to find it from the positions: the fourth corner is the sum of the
  // other two points minus it, here (4,0) + (0,2) - (0,0) = (4,2).
  const Case cases[] = {{"corner first", {{{0, 0}, {4, 0}, {0, 2}}}},
                        {"corner last", {{{4, 0}, {0, 2}, {0, 0}}}},
                        {"corner middle", {{{0, 2}, {0, 0}, {4, 0}}}}};
  for (const Case& c : cases) {
    std::vector<uint32_t> words;
    for (const auto& [x, y] : c.guest) {
      // Converts pixels of the 8 x 8 target to device coordinates: x = 4 becomes 0.0 and y = 2
      // becomes 0.5, with y flipped since rows count downwards.
      const auto v = Vertex({x / 4.0f - 1.0f, 1.0f - y / 4.0f, 0.5f, 1.0f}, {0, 0.5f, 1, 1});
      words.insert(words.end(), v.begin(), v.end());
    }
    runner.Write(kVertexBase, words);
    DrawSetup setup = BaseSetup(pixel, DrawFeatures(), 10);
    setup.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    // Four host vertices are drawn although only three guest vertices were written. The strip's
    // two triangles together form the rectangle.
    setup.vertex_count = 4;
    ExpectBox(runner.Draw(setup), setup, 0, 0, 4, 2, {0, 0.5f, 1, 1}, c.name);
  }
}

TEST(TranslatedDraw, UserClipPlanesClipAndCull) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  WriteFullScreen(runner, 0, {1, 1, 1, 1});
  const auto pixel =
      Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(false), PixelModification(1));
  struct Case {
    std::string name;
    uint64_t modification;
    Float4 plane;
    uint32_t x0, x1;  // drawn columns
  };
  // The first constant enables a single plane; the second makes the planes cull whole triangles
  // instead of cutting them.
  const uint64_t one_plane = 1ull << 25, cull = 1ull << 28;
  // The distance of a vertex is the dot product of plane and position. Plane (1, 0, 0, 0) gives x,
  // so clipping keeps columns 4 to 7. The triangle's x values are -1, 3 and -1: one is positive,
  // so culling keeps all of it. Plane (0, 0, 0, -1) gives -w = -1 at every vertex, and the
  // triangle goes.
  const std::vector<Case> cases = {
      {"clip x >= 0", one_plane, {1, 0, 0, 0}, 4, 8},
      {"clip x <= 0", one_plane, {-1, 0, 0, 0}, 0, 4},
      {"cull: a vertex inside keeps the triangle", one_plane | cull, {1, 0, 0, 0}, 0, 8},
      {"cull: every vertex outside", one_plane | cull, {0, 0, 0, -1}, 0, 0},
  };
  for (const Case& c : cases) {
    DrawSetup setup = BaseSetup(pixel, DrawFeatures(), 0, c.modification);
    for (uint32_t k = 0; k < 4; ++k) setup.constants.system.SetFloat(28 + 4 * k, c.plane[k]);
    // A full-height box when columns are expected, otherwise an empty one.
    ExpectBox(runner.Draw(setup), setup, c.x0, 0, c.x1, c.x1 > c.x0 ? 8 : 0, {1, 1, 1, 1}, c.name);
  }
}

TEST(TranslatedDraw, VertexKillByNaNWOrCullDistance) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  WriteFullScreen(runner, 0, {1, 1, 1, 1});
  const auto pixel =
      Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(false), PixelModification(1));
  struct Case {
    std::string name;
    uint64_t modification;
    float kill;
    bool drawn;
  };
  const uint64_t kill_cull = 1ull << 29;
  // The kill value counts as set when it differs from zero as a number, so -0.0 must keep the
  // vertex even though its bits are not all zero. Both ways of removing the vertex are tried with
  // the same values; the modification bit picks between them.
  const std::vector<Case> cases = {
      {"kept", 0, 0.0f, true},
      {"-0.0 keeps", 0, -0.0f, true},
      {"killed by NaN w", 0, 1.0f, false},
      {"kept with a cull distance", kill_cull, 0.0f, true},
      {"killed by the cull distance", kill_cull, 1.0f, false},
  };
  for (const Case& c : cases) {
    // The "z" mask makes the vertex program export c0.z to the point outputs, which is where the
    // shader picks up the kill value. All three vertices read the same constant, so the triangle
    // is drawn whole or not at all.
    DrawSetup setup = BaseSetup(pixel, DrawFeatures(), 0, c.modification, "z");
    setup.constants.float_constants = {{0, 0, c.kill, 0}};
    ExpectBox(runner.Draw(setup), setup, 0, 0, c.drawn ? 8 : 0, c.drawn ? 8 : 0, {1, 1, 1, 1},
              c.name);
  }
}

TEST(TranslatedDraw, PositionFormatFlags) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  // Guest position (x, y, 0.25, 2) of a full-screen triangle; host depth = z' / w'.
  std::vector<uint32_t> words;
  const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
  for (const auto& corner : corners) {
    const auto v = Vertex({corner[0], corner[1], 0.25f, 2.0f}, {1, 1, 1, 1});
    words.insert(words.end(), v.begin(), v.end());
  }
  runner.Write(kVertexBase, words);
  const auto pixel =
      Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(false), PixelModification(1));
  struct Case {
    uint32_t flags;
    float depth;
  };
  // 0x400: w as it is (else its reciprocal); 0x200: z times w'.
  const Case cases[] = {{0, 0.5f}, {0x400, 0.125f}, {0x400 | 0x200, 0.25f}, {0x200, 0.25f}};
  for (const Case& c : cases) {
    DrawSetup setup = BaseSetup(pixel);
    setup.depth = true;
    setup.constants.system.SetUint(0, c.flags | kAlphaAlways);
    const DrawResult result = runner.Draw(setup);
    ASSERT_TRUE(result.ok);
    // The pixel must be covered in every case. With w' = 2 the triangle shrinks to the corners
    // (-0.5, -0.5), (1.5, -0.5) and (-0.5, 1.5), and the centre of this pixel, at (0.375, 0.375),
    // is still inside.
    EXPECT_FLOAT_EQ(result.depth[2 * setup.width + 5], c.depth) << "flags " << c.flags;
  }
  // 0x100: xy times w'. A box of x in [0, 0.5) drawn with w' = 0.5 (the reciprocal of w = 2)
  // lands at x in [0, 1) without the flag and at [0, 0.5) with it.
  words.clear();
  // Two triangles making one box, drawn as a list of six vertices. Its y range of -1 to 1 fills
  // the height with the flag and reaches beyond the target without it, so only the columns differ
  // between the two runs.
  const float box[6][2] = {{0, -1}, {0.5f, -1}, {0, 1}, {0.5f, -1}, {0.5f, 1}, {0, 1}};
  for (const auto& corner : box) {
    const auto v = Vertex({corner[0], corner[1], 0.25f, 2.0f}, {1, 1, 1, 1});
    words.insert(words.end(), v.begin(), v.end());
  }
  runner.Write(kVertexBase, words);
  for (const bool xy_flag : {false, true}) {
    DrawSetup setup = BaseSetup(pixel);
    setup.vertex_count = 6;
    setup.constants.system.SetUint(0, (xy_flag ? 0x100u : 0u) | kAlphaAlways);
    // Column 4 is x = 0. The right edge is 0.5 / 0.5 = 1.0, column 8, when xy are divided by w'
    // alone, and column 6 when they were multiplied by w' first.
    ExpectBox(runner.Draw(setup), setup, 4, 0, xy_flag ? 6 : 8, 8, {1, 1, 1, 1},
              xy_flag ? "xy times w" : "xy as they are");
  }
}

TEST(TranslatedDraw, ParameterGeneration) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  // Pixel shader: oC0 = r1 + (-0.0), the generated parameters (register 1 of 2) with the sign
  // of a zero kept.
  Program p(1);
  const uint32_t at = p.Here();
  // An addition of -0.0 is the one that changes nothing: -0.0 + -0.0 stays -0.0, while adding +0.0
  // would turn a negative zero into a positive one.
  p.Add(Alu({.vector_op = 0,
             .vector_dest = 0,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(1),
             .src2 = C(0)}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1, .sequence = "a"}));
  // These two bits switch the generation on and direct it to register 1. That is why the
  // modification below asks for two registers, although only r1 is read.
  const uint64_t param_gen = 1ull << 40 | 1ull << 41;
  // The sign of a zero is kept only where the module asks for it.
  SpirvShaderTranslator::Features features = DrawFeatures();
  features.keep_signed_zero_inf_nan = true;
  const auto pixel =
      Translated(features, ShaderType::Pixel, p.Words(), PixelModification(2) | param_gen);
  struct Case {
    std::string name;
    uint32_t flags;
    bool reversed;  // the other winding
    float x, z;
  };
  const std::vector<Case> cases = {{"front", 0, false, 5, 0.0f},
                                   {"other winding without the flag", 0, true, 5, 0.0f},
                                   // The driver may drop the sign of a zero in the arithmetic of
                                   // the output, so only the value is compared.
                                   {"negative zero z", 0x1000, false, 5, -0.0f}};
  float front_x[2] = {0, 0};
  for (const Case& c : cases) {
    std::vector<uint32_t> words;
    const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
    for (int i = 0; i < 3; ++i) {
      // Taking the corners backwards reverses the winding but covers the same pixels, so one read
      // position serves both.
      const auto& corner = corners[c.reversed ? 2 - i : i];
      const auto v = Vertex({corner[0], corner[1], 0.5f, 1.0f}, {0, 0, 0, 1});
      words.insert(words.end(), v.begin(), v.end());
    }
    runner.Write(kVertexBase, words);
    DrawSetup setup = BaseSetup(pixel);
    setup.pixel_float_constants = {{-0.0f, -0.0f, -0.0f, -0.0f}};
    setup.constants.system.SetUint(0, c.flags | kAlphaAlways);
    const DrawResult result = runner.Draw(setup);
    ASSERT_TRUE(result.ok);
    const Float4& got = result.At(5, 3, setup.width);
    // The generated x and y are whole pixel positions, 5 and 3 for the pixel that was read, not
    // the centres 5.5 and 3.5.
    EXPECT_EQ(got[0], c.x) << c.name;
    EXPECT_EQ(got[1], 3.0f) << c.name;
    // -0.0 compares equal to 0.0, so the negative zero case accepts either sign here.
    EXPECT_EQ(got[2], c.z) << c.name;
    EXPECT_EQ(got[3], 0.0f) << c.name;
  }
  // With the back-face flag one of the two windings is the back face and gets a negative x.
  for (const bool reversed : {false, true}) {
    std::vector<uint32_t> words;
    const float corners[3][2] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
    for (int i = 0; i < 3; ++i) {
      const auto& corner = corners[reversed ? 2 - i : i];
      const auto v = Vertex({corner[0], corner[1], 0.5f, 1.0f}, {0, 0, 0, 1});
      words.insert(words.end(), v.begin(), v.end());
    }
    runner.Write(kVertexBase, words);
    DrawSetup setup = BaseSetup(pixel);
    setup.pixel_float_constants = {{-0.0f, -0.0f, -0.0f, -0.0f}};
    setup.constants.system.SetUint(0, 0x800 | kAlphaAlways);
    const DrawResult result = runner.Draw(setup);
    ASSERT_TRUE(result.ok);
    front_x[reversed] = result.At(5, 3, setup.width)[0];
  }
  // Taking the smaller and the larger value leaves open which winding is the front. The pair still
  // fails if the flag has no effect, since both results would then be 5.
  EXPECT_EQ(std::min(front_x[0], front_x[1]), -5.0f);
  EXPECT_EQ(std::max(front_x[0], front_x[1]), 5.0f);
}

TEST(TranslatedDraw, PointSpriteFromTheConstantDiameter) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  // A single guest point. All four host vertices of the sprite must come from it, each moved to
  // its own corner.
  const auto v = Vertex({0.25f, 0.0f, 0.5f, 1.0f}, {1, 0.5f, 0.25f, 1});
  runner.Write(kVertexBase, v);
  DrawSetup setup = BaseSetup(
      Translated(DrawFeatures(), ShaderType::Pixel, PixelProgram(false), PixelModification(1)),
      DrawFeatures(), 9);
  setup.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  setup.vertex_count = 4;
  // Diameter 2 x 4 times 0.25: a radius of 0.5 by 1.0 in normalized device coordinates.
  setup.constants.system.SetFloat(156, 2.0f);
  setup.constants.system.SetFloat(160, 4.0f);
  setup.constants.system.SetFloat(164, 0.25f);
  setup.constants.system.SetFloat(168, 0.25f);
  // The centre x = 0.25 is the column edge 5, and a radius of 0.5 is two columns, giving 3 to 7.
  // Vertically the radius of 1.0 around 0 fills all eight rows.
  ExpectBox(runner.Draw(setup), setup, 3, 0, 7, 8, {1, 0.5f, 0.25f, 1}, "point sprite");
}

}  // namespace
}  // namespace rex::graphics

namespace rex::graphics {
namespace {

using shader_test::SamplerSetting;
using shader_test::TextureImage;

// Pixel shader: r2 = c0 (the coordinates), r1 = the fetch of r2, oC0 = r1.
std::vector<uint32_t> TexturePixelProgram(TextureFetchArgs fetch) {
  // The destination and source are set here whatever the caller passed, because the instructions
  // around the fetch depend on r1 and r2.
  fetch.dest = 1;
  fetch.src = 2;
  Program p(1);
  const uint32_t at = p.Here();
  // A fetch takes its coordinates from a register, so the constant is copied to r2 first: the
  // operation gets c0 as both operands and returns it unchanged.
  p.Add(Alu({.vector_op = 2, .vector_dest = 2, .vector_mask = "xyzw", .src1 = C(0), .src2 = C(0)}));
  p.Add(TextureFetch(fetch));
  p.Add(ExportMove(0, R(1)));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 3, .sequence = "afa"}));
  return p.Words();
}

// The tests fill this struct by position, so fields must keep their order and new ones belong at
// the end. Several neighbours share a type, and a swap would compile without complaint.
struct TextureDraw {
  TextureFetchArgs fetch;
  Float4 coordinates;
  std::vector<TextureImage> textures;
  bool linear = false;
  // Fetch constant 0 words 2 (size), 3, 4 and 5.
  uint32_t size_word = 0, word3 = 0, word4 = 0, word5 = 0;
  // Two bits per result component, x lowest: 0 unsigned, 1 signed, 2 biased, 3 gamma. For example,
  // 0x55 makes all four signed.
  uint32_t signs = 0;           // sign modes of fetch constant 0
  // Three bits per component, x lowest: 0 | 1 << 3 | 2 << 6 | 3 << 9 = 0x688. Selectors 4 and 5
  // stand for the constants 0 and 1.
  uint32_t swizzle = 0x688;     // identity selectors
  bool swizzled_views = false;  // the host views swizzle: the shader leaves the selectors alone
};

Float4 DrawTexture(DrawRunner& runner, const TextureDraw& d) {
  WriteFullScreen(runner, 0, {0, 0, 0, 1});
  SpirvShaderTranslator::Features features = DrawFeatures();
  features.swizzled_views = d.swizzled_views;
  // Translated() would return the words alone; the disassembly is needed below to find the
  // samplers.
  const auto module = TranslateWords(features, ShaderType::Pixel, TexturePixelProgram(d.fetch),
                                     PixelModification(3));
  EXPECT_TRUE(module.valid);
  DrawSetup setup = BaseSetup(module.words);
  setup.width = setup.height = 2;
  setup.pixel_float_constants = {d.coordinates};
  setup.constants.fetch[2] = d.size_word;
  setup.constants.fetch[3] = d.word3;
  setup.constants.fetch[4] = d.word4;
  setup.constants.fetch[5] = d.word5;
  setup.constants.system.SetUint(176, d.signs);
  setup.constants.system.SetUint(208, d.swizzle);
  setup.textures = d.textures;
  // Every sampler the translation made.
  for (const std::string& line : shader_test::LinesWith(module.disassembly, "OpName %xe_sampler")) {
    // The name is what stands between the first and the last quote of the OpName line. Reading it
    // from the module saves each test from knowing which sampler names its filter settings lead
    // to.
    const size_t start = line.find('"') + 1;
    setup.samplers.push_back({line.substr(start, line.rfind('"') - start), d.linear});
  }
  const DrawResult result = runner.Draw(setup);
  EXPECT_TRUE(result.ok);
  // A failed draw gives zeros instead of reading a pixel that may not be there. The failure itself
  // is already recorded above.
  return result.ok ? result.At(1, 1, setup.width) : Float4{};
}

// A 2D-array image (or cube) whose texel (x, layer) holds (x, layer, 0.5, 1).
TextureImage Ramp(const std::string& name, uint32_t width, uint32_t layers,
                  gfx::ResourceDimension dimension = gfx::RESOURCE_DIM_TEX_2D_ARRAY) {
  TextureImage image{name, dimension, width, 1, layers, {}};
  for (uint32_t layer = 0; layer < layers; ++layer) {
    for (uint32_t x = 0; x < width; ++x) {
      // Texels go in layer by layer, x running fastest. Storing the coordinates as the colour lets
      // a test read off which texel was fetched: red is x and green is the layer.
      image.texels.insert(image.texels.end(), {float(x), float(layer), 0.5f, 1.0f});
    }
  }
  return image;
}

TEST(TranslatedTextureDraw, UnnormalizedCoordinatesCarryTheSmallOffset) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  const TextureFetchArgs fetch{.unnormalized = true,
                               .mag_filter = 0,
                               .min_filter = 0,
                               .mip_filter = 0,
                               .use_computed_lod = false};
  // 15.9995 + 3/2048 lies in texel 16, 15.998 + 3/2048 still in texel 15.
  for (const auto& [x, texel] : {std::pair{15.9995f, 16.0f}, std::pair{15.998f, 15.0f}}) {
    // The 31 is the size word: the width of 32 is stored less one. The unsigned and the signed
    // view hold the same ramp, so the result depends on the coordinate alone.
    const Float4 got =
        DrawTexture(runner, {fetch,
                             {x, 0.5f, 0, 0},
                             {Ramp("xe_texture0_2d_u", 32, 1), Ramp("xe_texture0_2d_s", 32, 1)},
                             false,
                             31});
    EXPECT_EQ(got[0], texel) << "x " << x;
  }
}

TEST(TranslatedTextureDraw, CubeFacesFromZ) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  const TextureFetchArgs fetch{
      .mag_filter = 0, .min_filter = 0, .mip_filter = 0, .use_computed_lod = false, .dimension = 3};
  // The face must stay within 0 to 5: 5.7 gives the last face, -1 is raised to 0 and 2.2 gives 2.
  // Faces are one texel wide, so the other two coordinates cannot affect the layer that green
  // reports.
  for (const auto& [z, face] :
       {std::pair{5.7f, 5.0f}, std::pair{-1.0f, 0.0f}, std::pair{2.2f, 2.0f}}) {
    const Float4 got =
        DrawTexture(runner, {fetch,
                             {1.5f, 1.5f, z, 0},
                             {Ramp("xe_texture0_cube_u", 1, 6, gfx::RESOURCE_DIM_TEX_CUBE),
                              Ramp("xe_texture0_cube_s", 1, 6, gfx::RESOURCE_DIM_TEX_CUBE)}});
    EXPECT_EQ(got[1], face) << "z " << z;
  }
}

TEST(TranslatedTextureDraw, StackedLayersBlendedAndPointSampled) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  std::vector<TextureImage> textures = {Ramp("xe_texture0_2d_u", 1, 8),
                                        Ramp("xe_texture0_2d_s", 1, 8)};
  // The true 3D views exist too; a stacked texture never reads them.
  for (const char* name : {"xe_texture0_3d_u", "xe_texture0_3d_s"}) {
    // The value 9 lies outside the layer range of 0 to 7, so a read from these views would show up
    // at once.
    textures.push_back({name, gfx::RESOURCE_DIM_TEX_3D, 1, 1, 1, {9, 9, 9, 9}});
  }
  const uint32_t size = 7u << 26;  // 1 x 1, 8 layers
  TextureFetchArgs linear{.mag_filter = 0,
                          .min_filter = 0,
                          .mip_filter = 0,
                          .vol_mag_filter = 1,
                          .vol_min_filter = 1,
                          .use_computed_lod = false,
                          .dimension = 2};
  TextureFetchArgs point = linear;
  // Only the filter between layers changes; the filters within a layer are point sampling in both
  // draws.
  point.vol_mag_filter = point.vol_min_filter = 0;
  const float layer = 0.5f * 8.0f + 0.00146484375f;  // z times the layers plus the offset
  const Float4 blended =
      DrawTexture(runner, {linear, {0.5f, 0.5f, 0.5f, 0}, textures, false, size});
  // The layer position is 4.00146. Layer centres lie at halves, so blending starts from 3.50146:
  // layers 3 and 4 mixed with weight 0.50146, which in this ramp gives that same number.
  EXPECT_FLOAT_EQ(blended[1], 3.0f + (layer - 0.5f - 3.0f));
  // Without the small offset the blend would be exactly 3.5.
  EXPECT_GT(blended[1], 3.5f);
  const Float4 pointed = DrawTexture(runner, {point, {0.5f, 0.5f, 0.5f, 0}, textures, false, size});
  // Point sampling takes the whole part of 4.00146, with no half subtracted.
  EXPECT_EQ(pointed[1], 4.0f);
}

TEST(TranslatedTextureDraw, SignModesSwizzlesAndExponentAdjust) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  // The two views differ in every component, so each result shows which of them was read.
  const std::vector<TextureImage> textures = {
      {"xe_texture0_2d_u", gfx::RESOURCE_DIM_TEX_2D_ARRAY, 1, 1, 1, {0.25f, 0.5f, 0.0f, 1.0f}},
      {"xe_texture0_2d_s", gfx::RESOURCE_DIM_TEX_2D_ARRAY, 1, 1, 1, {-0.5f, -0.75f, 0.3f, 0.4f}}};
  const TextureFetchArgs fetch{
      .mag_filter = 0, .min_filter = 0, .mip_filter = 0, .use_computed_lod = false};
  struct Case {
    std::string name;
    uint32_t signs;
    uint32_t swizzle;
    uint32_t word3, word4;
    Float4 expected;
  };
  const uint32_t identity = 0x688;
  // Selectors: x from w, y constant 1, z constant 0, w from x.
  const uint32_t constants = 3 | 5 << 3 | 4 << 6 | 0 << 9;
  // Biased means 2 * value - 1, so an unsigned 0.0 becomes -1.0. Modes belong to the result
  // component, not to the selected source: in the second case w reads the source x with mode 0 and
  // stays 0.25, where the mode 2 of x would give -0.5. Exponent adjust is a signed six-bit field,
  // so 0x3F is -1 and halves.
  const std::vector<Case> cases = {
      {"modes 0 1 2 3", 0 | 1 << 2 | 2 << 4 | 3 << 6, identity, 0, 0, {0.25f, -0.75f, -1.0f, 1.0f}},
      {"constant selectors with mode 2",
       2 | 2 << 2 | 2 << 4 | 0 << 6,
       constants,
       0,
       0,
       {1.0f, 1.0f, -1.0f, 0.25f}},
      {"a LOD bias does not scale",
       0,
       identity,
       0,
       0x3FFu << 12 & (31u << 12),
       {0.25f, 0.5f, 0.0f, 1.0f}},
      {"exponent adjust 1 doubles", 0, identity, 1u << 13, 0, {0.5f, 1.0f, 0.0f, 2.0f}},
      {"exponent adjust -1 halves", 0, identity, 0x3Fu << 13, 0, {0.125f, 0.25f, 0.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    const Float4 got = DrawTexture(
        runner,
        {fetch, {0.5f, 0.5f, 0, 0}, textures, false, 0, c.word3, c.word4, 0, c.signs, c.swizzle});
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got[k], c.expected[k]) << c.name << " c" << k;
  }
}

TEST(TranslatedTextureDraw, SwizzledViewsLeaveTheSelectorsToTheHost) {
  DrawRunner runner;
  ASSERT_TRUE(runner.ok());
  // The views stand for host views that already applied the swizzle.
  const std::vector<TextureImage> textures = {
      {"xe_texture0_2d_u", gfx::RESOURCE_DIM_TEX_2D_ARRAY, 1, 1, 1, {0.25f, 0.5f, 0.0f, 1.0f}},
      {"xe_texture0_2d_s", gfx::RESOURCE_DIM_TEX_2D_ARRAY, 1, 1, 1, {-0.5f, -0.75f, 0.3f, 0.4f}}};
  const TextureFetchArgs fetch{
      .mag_filter = 0, .min_filter = 0, .mip_filter = 0, .use_computed_lod = false};
  const uint32_t reversed = 3 | 2 << 3 | 1 << 6 | 0 << 9;  // wzyx: ignored with swizzled views
  struct Case {
    std::string name;
    uint32_t signs;
    bool swizzled_views;
    Float4 expected;
  };
  // With swizzled views the reversed selectors must have no effect, so the first three results
  // keep the order of the views. The last case turns the setting off, and the shader itself
  // reverses (0.25, 0.5, 0.0, 1.0) to (1.0, 0.0, 0.5, 0.25).
  const Case cases[] = {
      {"swizzled views: unsigned, signed, biased, gamma",
       0 | 1 << 2 | 2 << 4 | 3 << 6,
       true,
       {0.25f, -0.75f, -1.0f, 1.0f}},
      {"swizzled views: every component signed", 0x55, true, {-0.5f, -0.75f, 0.3f, 0.4f}},
      {"swizzled views: unsigned only", 0, true, {0.25f, 0.5f, 0.0f, 1.0f}},
      {"the shader swizzles without them", 0, false, {1.0f, 0.0f, 0.5f, 0.25f}},
  };
  for (const Case& c : cases) {
    TextureDraw d{fetch, {0.5f, 0.5f, 0, 0}, textures, false, 0, 0, 0, 0, c.signs, reversed};
    d.swizzled_views = c.swizzled_views;
    const Float4 got = DrawTexture(runner, d);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(got[k], c.expected[k]) << c.name << " c" << k;
  }
}

}  // namespace
}  // namespace rex::graphics
