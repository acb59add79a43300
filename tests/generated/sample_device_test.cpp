// The sample title's drawing: its shaders are the microcode the assembler makes of their
// listings, and its frames, run on the runtime through the real device-call wrappers, give the
// renderer's state tracker the state of a textured triangle drawn, resolved and presented.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <xxhash.h>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "dudovu_z_orovorad/src/pipeline_list.h"
#include "dudovu_z_orovorad/src/renderer.h"
#include "dudovu_z_orovorad/src/state.h"
#include "generated/default/larkmoor_config.h"
#include "generated/default/sample_frames.h"
#include "generated/default/sample_shaders.h"
#include "platform/runtime/kernel.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/string_buffer.h"
#include "platform/runtime/xthread.h"
#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "sdk/src/graphics/pipeline/texture/layout.h"
#include "src/startup.h"
#include "tests/generated/sample_runtime.h"
#include "tests/shader/xenos_asm.h"

namespace {

namespace fs = std::filesystem;
namespace dzo = dudovu_z_orovorad;
using namespace xenos_asm;

std::vector<uint32_t> AssembledVertexShader(uint32_t stride, int32_t texcoord_offset) {
  Program p(3);
  const uint32_t fetches = p.Here();
  p.Add(VertexFetch({.dest = 1,
                     .dest_swizzle = "xy01",
                     .constant = 31,
                     .sub_slot = 2,
                     .format = 37,
                     .stride = stride}));
  p.Add(VertexFetch({.dest = 2,
                     .dest_swizzle = "xy01",
                     .constant = 31,
                     .sub_slot = 2,
                     .format = 37,
                     .stride = stride,
                     .offset = texcoord_offset}));
  const uint32_t position = p.Here();
  p.Add(Alu({.vector_op = 0,
             .vector_dest = 62,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(1),
             .src2 = C(0)}));
  const uint32_t interpolator = p.Here();
  p.Add(ExportMove(0, R(2)));
  p.AddCf(Exec({.address = fetches, .count = 2, .sequence = "ff"}));
  p.AddCf(Alloc(1, 1));
  p.AddCf(Exec({.address = position, .count = 1, .sequence = "a"}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = interpolator, .count = 1, .sequence = "a"}));
  return p.Words();
}

std::vector<uint32_t> AssembledPixelShader(uint32_t export_operation = 2) {
  Program p(1);
  const uint32_t at = p.Here();
  p.Add(TextureFetch({.dest = 1,
                      .src = 0,
                      .constant = 0,
                      .mag_filter = 0,
                      .min_filter = 0,
                      .mip_filter = 0,
                      .aniso_filter = 0}));
  p.Add(Alu({.vector_op = export_operation,
             .vector_dest = 0,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(1),
             .src2 = R(1)}));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "fa"}));
  return p.Words();
}

std::vector<uint32_t> Words(const uint32_t* words, uint32_t count) {
  return std::vector<uint32_t>(words, words + count);
}

std::vector<uint32_t> GuestOrder(std::vector<uint32_t> words) {
  for (uint32_t& w : words) w = rex::memory::byte_swap(w);
  return words;
}

// The vertex shader as the sample loads it: the fetches fitted to its four-dword vertices.
std::vector<uint32_t> FittedVertexShader() {
  std::vector<uint32_t> words = Words(kSampleVertexShader, kSampleVertexShaderDwords);
  const uint32_t offsets[2] = {0, kSampleTexcoordOffsetDwords};
  for (int i = 0; i < 2; ++i) {
    uint32_t& w = words[kSampleVertexFetchWords[i]];
    w = (w & ~kSampleFetchStrideOffsetMask) | kSampleVertexStrideDwords | offsets[i] << 8;
  }
  return words;
}

TEST(SampleShaders, AreTheAssembledPrograms) {
  EXPECT_EQ(Words(kSampleVertexShader, kSampleVertexShaderDwords), AssembledVertexShader(5, 3));
  EXPECT_EQ(FittedVertexShader(),
            AssembledVertexShader(kSampleVertexStrideDwords, kSampleTexcoordOffsetDwords));
  EXPECT_EQ(Words(kSamplePixelShader, kSamplePixelShaderDwords), AssembledPixelShader());
  // The variant image's pixel shader: the export through vector operation 30.
  std::vector<uint32_t> unknown = Words(kSamplePixelShader, kSamplePixelShaderDwords);
  unknown[kSampleUnknownAluWord] = kSampleUnknownAluValue;
  EXPECT_EQ(unknown, AssembledPixelShader(30));
}

std::string Listing(rex::graphics::ShaderType type, const std::vector<uint32_t>& words) {
  rex::graphics::SpirvShader shader(type, XXH3_64bits(words.data(), words.size() * 4), words.data(),
                                    words.size(), false);
  rex::string::StringBuffer buffer;
  shader.AnalyzeUcode(buffer);
  return shader.disassembly();
}

TEST(SampleShaders, DisassembleToTheirListings) {
  EXPECT_EQ(Listing(rex::graphics::ShaderType::Vertex,
                    Words(kSampleVertexShader, kSampleVertexShaderDwords)),
            "/*    0.0 */       exec\n"
            "/*    3   */          vfetch_full r1.xy01, r0.x, vf0, DataFormat=FMT_32_32_FLOAT, "
            "Stride=5\n"
            "/*    4   */          vfetch_full r2.xy01, r0.x, vf0, Offset=3, "
            "DataFormat=FMT_32_32_FLOAT, Stride=5\n"
            "/*    0.1 */       alloc position\n"
            "/*    1.0 */       exec\n"
            "/*    5   */          add oPos, r1, c0\n"
            "/*    1.1 */       alloc interpolators\n"
            "/*    2.0 */       exece\n"
            "/*    6   */          max o0, r2, r2\n"
            "/*    2.1 */       cnop\n");
  EXPECT_EQ(Listing(rex::graphics::ShaderType::Pixel,
                    Words(kSamplePixelShader, kSamplePixelShaderDwords)),
            "/*    0.0 */       alloc colors\n"
            "/*    0.1 */       exece\n"
            "/*    1   */          tfetch2D r1, r0.xy, tf0, MagFilter=point, MinFilter=point, "
            "MipFilter=point, AnisoFilter=disabled\n"
            "/*    2   */          max oC0, r1, r1\n");
}

// The profile's shader file among the sample's assets: both containers, in chunks the pipeline
// tools decompress, as the image stores them (big-endian words).
TEST(SampleShaders, LieInTheProfilesShaderFile) {
  dzo::GameShaders shaders;
  ASSERT_TRUE(shaders.Load(LARKMOOR_SAMPLE_ASSETS_DIR, larkmoor::RendererProfile()));
  ASSERT_EQ(shaders.containers().size(), 2u);
  EXPECT_EQ(shaders.containers()[0].stage, 0);
  EXPECT_EQ(shaders.containers()[0].microcode,
            GuestOrder(Words(kSampleVertexShader, kSampleVertexShaderDwords)));
  EXPECT_EQ(shaders.containers()[1].stage, 1);
  EXPECT_EQ(shaders.containers()[1].microcode,
            GuestOrder(Words(kSamplePixelShader, kSamplePixelShaderDwords)));
}

// --- The frames through the device-call wrappers ---

struct SeenCall {
  uint8_t call;
  std::vector<uint32_t> registers;  // the tracker's register file after the call
  std::vector<uint32_t> vertex_program, pixel_program;
  uint64_t vertex_hash = 0;
};

std::vector<SeenCall>& Seen() {
  static std::vector<SeenCall> seen;
  return seen;
}

void Observe(const dzo::TrackedCall& call, const dzo::StateTracker& tracker) {
  // The first frames whole; of the repeated ones only the calls themselves.
  SeenCall seen{call.call, {}, {}, {}};
  if (Seen().size() < 64) {
    seen.registers.assign(tracker.Registers(), tracker.Registers() + dzo::kRegisterCount);
    if (const auto* vs = tracker.vertex_program()) {
      seen.vertex_program = vs->words;
      seen.vertex_hash = vs->hash;
    }
    if (const auto* ps = tracker.pixel_program()) seen.pixel_program = ps->words;
  }
  Seen().push_back(std::move(seen));
}

float F(uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(SampleFrames, DrawTheTexturedTriangleThroughTheDeviceLibrary) {
  auto runtime = sample_test::LoadSample(fs::current_path() / "sample_frames_user");
  ASSERT_TRUE(runtime);

  // The tracker alone watches, with its register file mirrored.
  dzo::CallParts parts = dzo::DefaultCallParts();
  parts.trace_initialize = [](const dzo::Profile&) { return false; };
  parts.observer_initialize = [](const dzo::Profile&, rex::system::IGraphicsSystem*) {
    return true;
  };
  parts.observer_call = Observe;
  parts.observer_frame_end = [](uint32_t) {};
  parts.renderer_initialize = [](const dzo::Profile&, rex::system::IGraphicsSystem*,
                                 rex::ui::Window*, const fs::path&) { return false; };
  dzo::SetCallParts(parts);
  dzo::Initialize(larkmoor::RendererProfile(), nullptr, nullptr, {});

  const uint32_t result = sample_test::RunSample(*runtime);
  EXPECT_EQ(result, 0u) << std::hex << "failed checks " << result;
  dzo::SetCallParts(dzo::DefaultCallParts());

  // Every frame: the targets, the clear (ClearF runs inside Clear and is not an outer call),
  // the shaders, the texture, the stream, the constant, the draw, the resolve, the present.
  const std::vector<uint8_t> frame = {6, 7, 8, 18, 19, 23, 21, 24, 1, 10, 38};
  const auto& seen = Seen();
  ASSERT_EQ(seen.size(), frame.size() * (kSampleFrames + kSampleRepeatedFrames));
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].call, frame[i % frame.size()]) << "call " << i;
  }
  EXPECT_EQ(dzo::FrameNumber(), kSampleFrames + kSampleRepeatedFrames);

  const uint32_t* draw_registers = nullptr;
  for (uint32_t f = 0; f < kSampleFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const SeenCall& clear = seen[f * frame.size() + 2];
    const uint32_t argb = kSampleClearColors[f];
    EXPECT_EQ(clear.registers[0x231E], argb);         // RB_COLOR_CLEAR
    EXPECT_EQ(clear.registers[0x231D], 0xFFFFFF00u);  // depth 1.0, stencil 0
    const SeenCall& draw = seen[f * frame.size() + 8];
    const uint32_t* r = draw.registers.data();
    draw_registers = r;
    EXPECT_EQ(r[0x2000], kSampleWidth);                                // RB_SURFACE_INFO: pitch
    EXPECT_EQ(r[0x2001], 0u);                                          // colour at tile 0, 8_8_8_8
    EXPECT_EQ(r[0x2002], (kSampleWidth / 80) * (kSampleHeight / 16));  // depth after it
    EXPECT_EQ(r[0x2208], 4u);                                          // colour and depth drawn
    EXPECT_EQ(r[0x2104], 0xFu);                                        // RB_COLOR_MASK
    EXPECT_EQ(r[0x21FC], 4u | 2u << 6 | 3u << 16);  // triangle list, auto-indexed, 3 vertices
    EXPECT_EQ(F(r[0x4000]), kSampleOffsets[f][0]);  // c0
    EXPECT_EQ(F(r[0x4001]), kSampleOffsets[f][1]);
    EXPECT_EQ(F(r[0x2110]), kSampleWidth / 2.0f);      // viewport x offset
    EXPECT_EQ(F(r[0x2111]), -(kSampleHeight / 2.0f));  // y scale
    // The programs: the fitted vertex shader, which differs from its container, and the pixel
    // shader, both in guest byte order.
    EXPECT_EQ(draw.vertex_program, GuestOrder(FittedVertexShader()));
    EXPECT_NE(draw.vertex_program,
              GuestOrder(Words(kSampleVertexShader, kSampleVertexShaderDwords)));
    EXPECT_EQ(draw.vertex_hash, XXH3_64bits(draw.vertex_program.data(), 4 * 21));
    EXPECT_EQ(draw.pixel_program, GuestOrder(Words(kSamplePixelShader, kSamplePixelShaderDwords)));
  }
  ASSERT_NE(draw_registers, nullptr);

  // Vertex fetch constant 95: the triangle's buffer, 8-in-32, 48 bytes.
  const uint32_t vf0 = draw_registers[0x48BE], vf1 = draw_registers[0x48BF];
  EXPECT_EQ(vf0 & 3, 3u);
  EXPECT_EQ(vf1, 48u | 2u);
  const uint8_t* physical = runtime->memory()->physical_membase();
  for (uint32_t v = 0; v < 3; ++v) {
    const float expected[4] = {kSampleTriangle[v].x, kSampleTriangle[v].y, kSampleTriangle[v].u,
                               kSampleTriangle[v].v};
    for (uint32_t k = 0; k < 4; ++k) {
      uint32_t word;
      std::memcpy(&word, physical + (vf0 & 0x1FFFFFFC) + 16 * v + 4 * k, 4);
      EXPECT_EQ(F(rex::memory::byte_swap(word)), expected[k]) << "vertex " << v << " " << k;
    }
  }

  // Texture fetch constant 0: a tiled 64 x 64 k_8_8_8_8 texture whose quadrants hold the four
  // colours where the GPU's tiling puts them.
  const uint32_t* t = &draw_registers[0x4800];
  EXPECT_EQ(t[0] & 3, 2u);
  EXPECT_EQ(t[0] >> 31, 1u);  // tiled
  EXPECT_EQ(t[1] & 0x3F, kSampleTextureFormat);
  EXPECT_EQ(t[2], 63u | 63u << 13);
  EXPECT_EQ(t[5] >> 9 & 3, 1u);  // 2D
  const uint32_t texels = t[1] & 0x1FFFF000u;
  for (uint32_t quadrant = 0; quadrant < 4; ++quadrant) {
    for (const uint32_t inside : {1u, 17u, 30u}) {
      const uint32_t x = inside + (quadrant & 1) * 32, y = inside + (quadrant >> 1) * 32;
      uint32_t word;
      std::memcpy(&word,
                  physical + texels +
                      rex::graphics::texture_layout::TiledByteOffset2D(
                          static_cast<int32_t>(x), static_cast<int32_t>(y), 64, 2),
                  4);
      EXPECT_EQ(rex::memory::byte_swap(word), SampleTexelValue(kSampleQuadrantColors[quadrant]))
          << "texel " << x << ", " << y;
    }
  }

  // The resolve: colour target 0 into the front buffer, as k_8_8_8_8, then drawing again.
  const uint32_t* resolve = seen[kSampleFrames * frame.size() - 2].registers.data();
  EXPECT_EQ(resolve[0x2318] & 7, 0u);  // RB_COPY_CONTROL: target 0
  EXPECT_EQ(resolve[0x231A], kSampleHeight << 16 | kSampleWidth);
  EXPECT_EQ(resolve[0x231B], 2u | kSampleTextureFormat << 7);  // RB_COPY_DEST_INFO
  EXPECT_NE(resolve[0x2319], 0u);
  EXPECT_EQ(resolve[0x2208], 4u);
}

// The renderer's records of the frames: the capture turns the sample's calls into a clear, a
// draw, a resolve at the profile's scene resolve site and a present per frame, each with the
// surfaces, programs, colours and texture words the renderer executes them with.
std::vector<dzo::RenderCommand>& Records() {
  static std::vector<dzo::RenderCommand> records;
  return records;
}
dzo::RenderThread& Ring() {
  static dzo::RenderThread ring;
  return ring;
}

TEST(SampleFrames, GiveTheRendererItsRecords) {
  auto runtime = sample_test::LoadSample(fs::current_path() / "sample_records_user");
  ASSERT_TRUE(runtime);
  dzo::CallParts parts = dzo::DefaultCallParts();
  parts.trace_initialize = [](const dzo::Profile&) { return false; };
  parts.observer_initialize = [](const dzo::Profile&, rex::system::IGraphicsSystem*) {
    return false;
  };
  parts.renderer_initialize = [](const dzo::Profile& profile, rex::system::IGraphicsSystem*,
                                 rex::ui::Window*, const fs::path&) {
    // The records, executed at once on the guest's thread: kept for the test.
    Ring().Start(false, [](dzo::RenderCommand* r) { Records().push_back(*r); }, {});
    dzo::renderer::CaptureSetup setup;
    setup.profile = &profile;
    setup.ring = &Ring();
    setup.has_device = true;
    dzo::renderer::SetUpCapture(setup);
    return true;
  };
  dzo::SetCallParts(parts);
  dzo::Initialize(larkmoor::RendererProfile(), nullptr, nullptr, {});
  const uint32_t result = sample_test::RunSample(*runtime);
  EXPECT_EQ(result, 0u) << std::hex << "failed checks " << result;
  dzo::renderer::SetUpCapture({});
  dzo::SetCallParts(dzo::DefaultCallParts());

  const std::vector<uint8_t> frame = {dzo::kRecordClear, dzo::kRecordDraw, dzo::kRecordResolve,
                                      dzo::kRecordPresent, dzo::kRecordFrameEnd};
  const auto& records = Records();
  ASSERT_EQ(records.size(), frame.size() * (kSampleFrames + kSampleRepeatedFrames));
  for (size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].kind, frame[i % frame.size()]) << "record " << i;
  }
  const dzo::GuestSurface color = records[1].surfaces[0];
  const dzo::GuestSurface depth = records[1].surfaces[4];
  EXPECT_EQ(color.surface_info, kSampleWidth);
  EXPECT_EQ(color.width, kSampleWidth);
  EXPECT_EQ(color.height, kSampleHeight);
  EXPECT_FALSE(color.is_depth);
  EXPECT_TRUE(depth.is_depth);
  EXPECT_EQ(depth.target_info, (kSampleWidth / 80) * (kSampleHeight / 16));
  EXPECT_EQ(depth.width, kSampleWidth);

  for (uint32_t f = 0; f < kSampleFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const dzo::RenderCommand* r = &records[f * frame.size()];
    // The clear of target 0 and depth and stencil, in the frame's colour as floats.
    EXPECT_EQ(r[0].args[1], 0x31u);
    EXPECT_EQ(r[0].surfaces[0], color);
    EXPECT_EQ(r[0].surfaces[4], depth);
    EXPECT_EQ(r[0].float_arg, 1.0);
    ASSERT_TRUE(r[0].has_clear_color);
    const uint32_t argb = kSampleClearColors[f];
    const uint32_t shifts[4] = {16, 8, 0, 24};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(F(r[0].clear_color[k]), static_cast<float>(argb >> shifts[k] & 0xFF) / 255.0f);
    }
    // The draw: DrawVertices into the bound targets with the loaded programs.
    EXPECT_EQ(r[1].call, 1);
    EXPECT_EQ(r[1].surfaces[0], color);
    EXPECT_EQ(r[1].surfaces[4], depth);
    ASSERT_NE(r[1].vertex_program, nullptr);
    ASSERT_NE(r[1].pixel_program, nullptr);
    EXPECT_EQ(r[1].vertex_program->words, GuestOrder(FittedVertexShader()));
    EXPECT_EQ(r[1].pixel_program->words,
              GuestOrder(Words(kSamplePixelShader, kSamplePixelShaderDwords)));
    EXPECT_EQ(r[1].copy_count, 0u);
    // The resolve of target 0 into the front buffer, at the scene resolve site.
    EXPECT_EQ(r[2].surfaces[0], color);
    EXPECT_EQ(r[2].caller, 0x824AE0D0u);
    EXPECT_TRUE(r[2].scene_resolve);
    EXPECT_EQ(r[2].copy_dest_info, 2u | kSampleTextureFormat << 7);
    ASSERT_TRUE(r[2].has_texture);
    EXPECT_EQ(r[2].texture[2], (kSampleWidth - 1) | (kSampleHeight - 1) << 13);
    EXPECT_EQ(r[2].texture[1] & 0x3F, kSampleTextureFormat);
    // The present of that front buffer; the frame's end.
    ASSERT_TRUE(r[3].has_texture);
    EXPECT_TRUE(std::equal(r[3].texture, r[3].texture + 6, r[2].texture));
    EXPECT_EQ(r[4].frame, f + 1);
    EXPECT_EQ(r[4].record_count, frame.size());
  }
  // The first draw carries all the state the shadows and packets gave; a draw of a repeated
  // frame only what changed since the draw before it.
  EXPECT_FALSE(records[1].registers.empty());
  const size_t last = (kSampleFrames + kSampleRepeatedFrames - 1) * frame.size() + 1;
  EXPECT_LT(records[last].registers.size(), records[1].registers.size());
}

}  // namespace
