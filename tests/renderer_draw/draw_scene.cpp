/*
 * Builds a small guest world in which a test can issue one draw and check the resulting pixels.
 * Create makes the device, guest memory and zeroed registers, starts the draw path on them, then
 * adds a colour target, register defaults and two programs. A test next writes vertices, perhaps
 * indices, and calls SetDraw before DrawOnce; Pixels or LeftHalfIs reads the target back. The draw
 * path keeps pointers into the scene's registers and memory, so these are changed in place and not
 * replaced.
 */
#include "tests/renderer_draw/draw_scene.h"

#include <bit>
#include <cstring>
#include <string>

#include <xxhash.h>

#include "sdk/src/graphics/register_file.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_pipelines/shader_programs.h"
#include "tests/shader/xenos_asm.h"

namespace draw_test {

namespace reg = rex::graphics::reg;
namespace dzo = dudovu_z_orovorad;
using namespace xenos_asm;

namespace {

uint32_t F(float v) { return std::bit_cast<uint32_t>(v); }
// Reverses the four bytes: 1.0f is 0x3F800000 and becomes 0x0000803F, which a little-endian host
// stores in guest byte order.
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

}  // namespace

// A negative constant exports r0, the interpolated vertex colour; any other value exports that
// float constant.
std::vector<uint32_t> PixelProgram(int constant) {
  Program p(1);
  // Taken before the first Add, so the exec clause below starts at that instruction.
  const uint32_t at = p.Here();
  p.Add(ExportMove(0, constant < 0 ? R(0) : C(static_cast<uint32_t>(constant))));
  p.AddCf(Alloc(2, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1, .sequence = "a"}));
  return ToGuestOrder(p.Words());
}

// c8 lies apart from c0 to c3, so the colour comes out right only if the constants are uploaded to
// the places where the translated shader reads them.
std::vector<uint32_t> PixelProgramReadingFiveConstants() {
  Program p(1);
  const uint32_t at = p.Here();
  // mul (vector op 1) into r1 three times, then add (op 0) into the export.
  p.Add(Alu({.vector_op = 1, .vector_dest = 1, .vector_mask = "xyzw", .src1 = C(0), .src2 = C(1)}));
  // Reads the r1 written by the instruction before it, so the three multiplications must stay in
  // this order.
  p.Add(Alu({.vector_op = 1, .vector_dest = 1, .vector_mask = "xyzw", .src1 = R(1), .src2 = C(2)}));
  p.Add(Alu({.vector_op = 1, .vector_dest = 1, .vector_mask = "xyzw", .src1 = R(1), .src2 = C(3)}));
  p.Add(Alu({.vector_op = 0,
             .vector_dest = 0,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = C(8),
             .src2 = R(1)}));
  p.AddCf(Alloc(2, 1));
  // The count and the sequence letters both cover the four instructions added above; adding
  // another means changing both.
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 4, .sequence = "aaaa"}));
  return ToGuestOrder(p.Words());
}

dzo::StateTracker::Program MakeProgram(std::vector<uint32_t> words) {
  dzo::StateTracker::Program program;
  program.address = 0x1000;
  // Hashed before the move below, which leaves words without its contents. Programs made here
  // share one address, so the hash is what distinguishes two different ones.
  program.hash = XXH3_64bits(words.data(), words.size() * 4);
  program.words = std::move(words);
  return program;
}

bool DrawScene::CreateDevice() {
  if (!renderer_test::CreateTestDevice(device)) return false;
  memory = rex::memory::Memory::Create();
  if (!memory) return false;
  // Sized once, before StartPath hands out the data pointer; later code only writes elements.
  registers.assign(rex::graphics::GpuRegisters::kRegisterCount, 0);
  resolved.Initialize(device.render_device.get(), 1, 1);
  return true;
}

// Needs CreateDevice first. The scale of 1 makes one guest pixel one host pixel, so tests can
// compare exact positions.
bool DrawScene::StartPath() {
  const float scale[2] = {1, 1};
  return path.Initialize(device, registers.data(), memory.get(), &resolved, scale, {});
}

bool DrawScene::Create() {
  if (!CreateDevice() || !StartPath()) return false;
  // DrawOnce issues a single draw, with no later frame to show what a pipeline still being built
  // would have left out.
  path.inputs.wait_for_pipeline = true;
  path.inputs.output_size[0] = 1280;
  path.inputs.output_size[1] = 720;

  gfx::TextureDesc desc;
  desc.name = "test colour target";
  desc.type = gfx::RESOURCE_DIM_TEX_2D;
  desc.width = kSize;
  desc.height = kSize;
  desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  color_texture = device.render_device->CreateTexture(desc);
  if (!color_texture) return false;
  color.texture = color_texture;
  color.target_view = color_texture->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  color.shader_view = color_texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  color.sample_count = 1;
  color.guest_width = color.guest_height = kSize;
  color.host_width = color.host_height = kSize;
  color.host_format = gfx::TEX_FORMAT_RGBA8_UNORM;
  color.scale_x = color.scale_y = 1;
  // Points into this object, so a scene must not be copied or moved after Create. Slots 0-3 are
  // for colour, slot 4 for depth.
  targets[0] = &color;
  // Has to follow StartPath and the view set above, since it uses both.
  Clear();

  auto& r = registers;
  r[reg::RB_MODECONTROL] = 4;
  r[reg::RB_SURFACE_INFO] = kSize;
  r[reg::RB_COLOR_MASK] = 0xF;
  r[reg::RB_COLORCONTROL] = 7;
  r[reg::RB_BLENDCONTROL0] = 1 | (1u << 16);  // source one, destination zero: no blending
  r[reg::VGT_MAX_VTX_INDX] = 0xFFFFFF;        // vertex indices are clamped to the range
  r[reg::SQ_PROGRAM_CNTL] = 3 | (1u << 8);
  r[reg::PA_CL_VTE_CNTL] = 0x3F;
  // Maps x from -1, 0 and 1 to columns 0, 16 and 32. The negative y scale puts y = 1 at row 0, the
  // top.
  SetFloat(reg::PA_CL_VPORT_XSCALE, kSize / 2.0f);
  SetFloat(reg::PA_CL_VPORT_XOFFSET, kSize / 2.0f);
  SetFloat(reg::PA_CL_VPORT_YSCALE, -(kSize / 2.0f));
  SetFloat(reg::PA_CL_VPORT_YOFFSET, kSize / 2.0f);
  // The default vertex z of 0.5 becomes 0.5 * 0.5 + 0.5 = 0.75, in front of a depth target cleared
  // to 1.
  SetFloat(reg::PA_CL_VPORT_ZSCALE, 0.5f);
  SetFloat(reg::PA_CL_VPORT_ZOFFSET, 0.5f);
  r[reg::PA_SU_VTX_CNTL] = 1;  // pixel centres at integers: no half-pixel offset
  r[reg::PA_SC_WINDOW_SCISSOR_TL] = 0x80000000u;
  r[reg::PA_SC_WINDOW_SCISSOR_BR] = (kSize << 16) | kSize;
  r[reg::PA_SC_SCREEN_SCISSOR_TL] = 0;
  r[reg::PA_SC_SCREEN_SCISSOR_BR] = (kSize << 16) | kSize;
  // Vertex fetch constant 0: 256 dwords of vertices, 8-in-32 swapped.
  r[reg::SHADER_CONSTANT_FETCH_00_0] = kVertexAddress | 3;
  // At 8 dwords a vertex this holds 32 vertices; those written past index 31 lie outside the
  // declared buffer.
  r[reg::SHADER_CONSTANT_FETCH_00_1] = (256u << 2) | 2;
  vertex = MakeProgram(shader_programs::GuestVertexProgramWithoutConstants());
  pixel = MakeProgram(PixelProgram());
  return true;
}

void DrawScene::Clear() {
  // 0.125 * 255 is 31.875, which rounds to 32 or 0x20 in each channel and gives kClear. No depth
  // view is bound, so a depth target keeps its contents.
  const float c[4] = {0.125f, 0.125f, 0.125f, 0.125f};
  device.context->SetRenderTargets(1, &color.target_view, nullptr,
                                   gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  device.context->ClearRenderTarget(color.target_view, c,
                                    gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // The draw path sets its targets again after someone else did.
  path.ResetTextureBindings();
}

// Call after Create, because the path must exist. On failure slot 4 is not changed. The colour
// target stays at one sample whatever is passed here.
bool DrawScene::AddDepthTarget(uint32_t samples) {
  gfx::TextureDesc desc;
  desc.name = "test depth target";
  desc.type = gfx::RESOURCE_DIM_TEX_2D;
  desc.width = kSize;
  desc.height = kSize;
  desc.format = gfx::TEX_FORMAT_D24_UNORM_S8_UINT;
  desc.sample_count = samples;
  desc.bind_flags = gfx::BIND_DEPTH_STENCIL;
  depth_texture = device.render_device->CreateTexture(desc);
  if (!depth_texture) return false;
  depth.texture = depth_texture;
  depth.target_view = depth_texture->GetDefaultView(gfx::TEXTURE_VIEW_DEPTH_STENCIL);
  depth.sample_count = samples;
  depth.guest_width = depth.guest_height = kSize;
  depth.host_width = depth.host_height = kSize;
  depth.host_format = gfx::TEX_FORMAT_D24_UNORM_S8_UINT;
  depth.is_depth = true;
  depth.scale_x = depth.scale_y = 1;
  targets[4] = &depth;
  device.context->SetRenderTargets(0, nullptr, depth.target_view,
                                   gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Only the depth flag is given, so stencil is not cleared.
  device.context->ClearDepthStencil(depth.target_view, gfx::CLEAR_DEPTH_FLAG, 1.0f, 0,
                                    gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  path.ResetTextureBindings();
  return true;
}

void DrawScene::SetFloat(uint32_t index, float value) { registers[index] = F(value); }

void DrawScene::WriteVertices(const std::vector<std::array<float, 2>>& positions,
                              std::array<float, 4> colour, float z, uint32_t first) {
  // A vertex is 8 floats or 32 bytes, so first = 4 starts 128 bytes in and leaves the first four
  // vertices alone. Nothing checks the range.
  uint8_t* out = memory->physical_membase() + kVertexAddress + 32 * first;
  for (const auto& p : positions) {
    const float v[8] = {p[0], p[1], z, 1.0f, colour[0], colour[1], colour[2], colour[3]};
    for (float f : v) {
      const uint32_t w = Swap32(F(f));
      std::memcpy(out, &w, 4);
      out += 4;
    }
  }
  // The title wrote guest memory: the mirror takes it again.
  path.guest_memory()->PhysicalMemoryInvalidationCallback(kVertexAddress, 0x10000, true);
}

void DrawScene::WriteIndices16(const std::vector<uint16_t>& indices) {
  uint8_t* out = memory->physical_membase() + kIndexAddress;
  for (uint16_t i : indices) {
    // Swapped within 16 bits, 0x0102 to 0x0201, to match the 8-in-16 setting SetDraw gives the
    // index buffer.
    const uint16_t be = static_cast<uint16_t>((i >> 8) | (i << 8));
    std::memcpy(out, &be, 2);
    out += 2;
  }
  // Invalidates 0x10000 bytes, enough for 32768 indices; a longer list would need a larger range.
  path.guest_memory()->PhysicalMemoryInvalidationCallback(kIndexAddress, 0x10000, true);
}

void DrawScene::SetDraw(uint32_t primitive, uint32_t count, bool indexed) {
  // The count must fit in 16 bits and the primitive in 6, or they spill into other fields.
  // Primitive 6 with 4 vertices and no indices gives 0x00040086.
  registers[reg::VGT_DRAW_INITIATOR] = (count << 16) | ((indexed ? 0u : 2u) << 6) | primitive;
  if (indexed) {
    registers[reg::VGT_DMA_BASE] = kIndexAddress;
    registers[reg::VGT_DMA_SIZE] = count | (1u << 30);  // 8-in-16
  }
}

dzo::DrawFrameStats DrawScene::DrawOnce() {
  path.Draw(vertex, pixel, {}, targets, false);
  // Taking the statistics also resets them, so each call reports its own draw.
  return path.TakeFrameStats();
}

std::vector<uint32_t> DrawScene::Pixels() {
  const std::vector<uint8_t> bytes = renderer_test::ReadBack(device, color_texture.get());
  std::vector<uint32_t> pixels(kSize * kSize);
  // A readback that is too short leaves the pixels at zero, which equals neither kClear nor
  // kRedPixel, so a comparison with those fails instead of reading past the end.
  if (bytes.size() >= pixels.size() * 4)
    std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
  return pixels;
}

std::vector<std::array<float, 2>> DrawScene::LeftHalfCorners() {
  // In strip order: the first three corners make one triangle and the last three the other,
  // together covering columns 0 to 15.
  return {{-1, -1}, {0, -1}, {-1, 1}, {0, 1}};
}

// Scans row by row and stops at the first mismatch, reported as "x,y: value" in decimal. On
// success first_wrong is not touched.
bool DrawScene::LeftHalfIs(uint32_t inside, std::string* first_wrong) {
  const std::vector<uint32_t> pixels = Pixels();
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const uint32_t expected = x < kSize / 2 ? inside : kClear;
      const uint32_t got = pixels[y * kSize + x];
      if (got != expected) {
        if (first_wrong) {
          *first_wrong = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got);
        }
        return false;
      }
    }
  }
  return true;
}

}  // namespace draw_test
