// The sample title's device library: the device functions it calls, at the title's guest
// addresses, in the generated form. Each writes what the title's does into the command buffer
// the device object points at (PM4 type-0 register writes and type-3 packets) and keeps the
// device's copies of registers, constants and bound objects; constants reach the command
// buffer at the next draw, from the device's copies and dirty masks.

#include <bit>

#include "generated/default/sample_device.h"

PPC_EXTERN_FUNC(LarkmoorD3DClearFHook);

namespace {

uint64_t LoadMask(uint8_t* base, uint32_t address) { return PPC_LOAD_U64(address); }
void StoreMask(uint8_t* base, uint32_t address, uint64_t mask) { PPC_STORE_U64(address, mask); }

// The surface's copies of its RB_SURFACE_INFO and colour or depth info, into those registers.
void WriteSurfaceRegisters(uint8_t* base, uint32_t device, uint32_t surface, uint32_t info) {
  if (surface == 0) return;
  SampleSetRegister(base, device, kRbSurfaceInfo, PPC_LOAD_U32(surface + kSurfaceInfo));
  SampleSetRegister(base, device, info, PPC_LOAD_U32(surface + kSurfaceTargetInfo));
}

uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }

}  // namespace

// SetTexture(dev, sampler, texture): the texture's fetch constant into the device's copy of
// fetch slot `sampler`, marked dirty.
PPC_FUNC_IMPL(sub_821B26D8) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t slot = ctx.r4.u32 & 31;
  const uint32_t texture = ctx.r5.u32;
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t word = texture ? PPC_LOAD_U32(texture + kTextureFetch + 4 * i) : 0;
    PPC_STORE_U32(device + kDeviceFetchConstants + 24 * slot + 4 * i, word);
  }
  const uint32_t dirty = device + kDeviceFetchConstantsDirty;
  StoreMask(base, dirty, LoadMask(base, dirty) | uint64_t{1} << (31 - slot));
  ctx.r3.u64 = 0;
}

// SetVertexShaderConstantF(dev, start, data, count): `count` vec4 into the device's copies from
// constant `start`, their 64-byte blocks marked dirty.
PPC_FUNC_IMPL(sub_821B3220) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t start = ctx.r4.u32;
  const uint32_t data = ctx.r5.u32;
  const uint32_t count = ctx.r6.u32;
  uint64_t blocks = 0;
  for (uint32_t c = start; c < start + count && c < 256; ++c) {
    for (uint32_t k = 0; k < 4; ++k) {
      PPC_STORE_U32(device + kDeviceVsFloatConstants + 16 * c + 4 * k,
                    PPC_LOAD_U32(data + 16 * (c - start) + 4 * k));
    }
    blocks |= uint64_t{1} << (63 - c / 4);
  }
  const uint32_t dirty = device + kDeviceVsConstantsDirty;
  StoreMask(base, dirty, LoadMask(base, dirty) | blocks);
  ctx.r3.u64 = 0;
}

// SetPixelShader(dev, shader) and SetVertexShader(dev, shader): the microcode by immediate load.
namespace {
void LoadShader(PPCContext& ctx, uint8_t* base, uint32_t type, uint32_t field) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t shader = ctx.r4.u32;
  PPC_STORE_U32(device + field, shader);
  if (shader == 0) return;
  const uint32_t microcode = PPC_LOAD_U32(shader + kShaderMicrocode);
  const uint32_t dwords = PPC_LOAD_U32(shader + kShaderDwords);
  SampleWrite(base, device, SampleType3(kPm4ImLoadImmediate, 2 + dwords));
  SampleWrite(base, device, type);
  SampleWrite(base, device, dwords);  // start 0, size
  for (uint32_t i = 0; i < dwords; ++i) {
    SampleWrite(base, device, PPC_LOAD_U32(microcode + 4 * i));
  }
}
}  // namespace

PPC_FUNC_IMPL(sub_821B34C0) {
  LoadShader(ctx, base, 1, kDevicePixelShader);
  // Two registers for the pixel shader, three for the vertex shader; one interpolator.
  SampleSetRegister(base, ctx.r3.u32, kSqProgramCntl, 0x00030102u);
  ctx.r3.u64 = 0;
}

PPC_FUNC_IMPL(sub_821B3778) {
  LoadShader(ctx, base, 0, kDeviceVertexShader);
  ctx.r3.u64 = 0;
}

// DrawVertices(dev, prim, startVertex, vertexCount): the dirty fetch and float constants from
// the device's copies, then an auto-indexed draw; the dirty masks are cleared.
PPC_FUNC_IMPL(sub_821B4738) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t primitive = ctx.r4.u32 & 0x3F;
  const uint32_t start = ctx.r5.u32;
  const uint32_t count = ctx.r6.u32;

  const uint32_t fetch_dirty = device + kDeviceFetchConstantsDirty;
  const uint64_t fetch = LoadMask(base, fetch_dirty);
  for (uint32_t slot = 0; slot < 32; ++slot) {
    if (!(fetch >> (31 - slot) & 1)) continue;
    SampleWrite(base, device, SampleType3(kPm4SetConstant, 1 + 6));
    SampleWrite(base, device, kConstantFetch << 16 | 6 * slot);
    for (uint32_t i = 0; i < 6; ++i) {
      SampleWrite(base, device, PPC_LOAD_U32(device + kDeviceFetchConstants + 24 * slot + 4 * i));
    }
  }
  const uint32_t vs_dirty = device + kDeviceVsConstantsDirty;
  const uint64_t blocks = LoadMask(base, vs_dirty);
  for (uint32_t block = 0; block < 64; ++block) {
    if (!(blocks >> (63 - block) & 1)) continue;
    SampleWrite(base, device, SampleType3(kPm4SetConstant, 1 + 16));
    SampleWrite(base, device, kConstantAlu << 16 | 16 * block);
    for (uint32_t i = 0; i < 16; ++i) {
      SampleWrite(base, device,
                  PPC_LOAD_U32(device + kDeviceVsFloatConstants + 64 * block + 4 * i));
    }
  }
  StoreMask(base, fetch_dirty, 0);
  StoreMask(base, vs_dirty, 0);
  StoreMask(base, device + kDevicePsConstantsDirty, 0);

  SampleSetRegister(base, device, kVgtIndxOffset, start);
  SampleSetRegister(base, device, kVgtMaxVtxIndx, start + count - 1);
  // VGT_DRAW_INITIATOR: the primitive, indices generated (source select 2), the count.
  SampleWrite(base, device, SampleType3(kPm4DrawIndx2, 1));
  SampleWrite(base, device, primitive | 2u << 6 | count << 16);
  ctx.r3.u64 = 0;
}

// SetStreamSource(dev, stream, buffer, offset, stride): stream 0 is vertex fetch constant 95
// (the last two words of fetch slot 31), marked dirty.
PPC_FUNC_IMPL(sub_821B76A8) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t buffer = ctx.r5.u32;
  const uint32_t offset = ctx.r6.u32;
  constexpr uint32_t slot = 31;  // the sample draws from stream 0 only
  const uint32_t data = buffer ? PPC_LOAD_U32(buffer + kBufferBase) : 0;
  const uint32_t size = buffer ? PPC_LOAD_U32(buffer + kBufferSize) : 0;
  // Type 3 (vertex) and the physical address; endianness 8-in-32 and the size in bytes.
  PPC_STORE_U32(device + kDeviceFetchConstants + 4 * 190, SamplePhysical(data + offset) | 3u);
  PPC_STORE_U32(device + kDeviceFetchConstants + 4 * 191, ((size - offset) & 0x3FFFFFCu) | 2u);
  const uint32_t dirty = device + kDeviceFetchConstantsDirty;
  StoreMask(base, dirty, LoadMask(base, dirty) | uint64_t{1} << (31 - slot));
  ctx.r3.u64 = 0;
}

// SetRenderTarget(dev, index, surface): the surface bound, its registers and, for target 0,
// the viewport and scissor over the whole surface.
PPC_FUNC_IMPL(sub_821B8008) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t index = ctx.r4.u32 & 3;
  const uint32_t surface = ctx.r5.u32;
  PPC_STORE_U32(device + kDeviceRenderTargets + 4 * index, surface);
  if (index == 0 && surface != 0) {
    WriteSurfaceRegisters(base, device, surface, kRbColorInfo);
    const uint32_t size = PPC_LOAD_U32(surface + kSurfaceSize);
    const uint32_t width = (size >> 18 & 0x3FFF) + 1;
    const uint32_t height = (size >> 3 & 0x7FFF) + 1;
    const uint32_t window[3] = {0, 0x80000000u, height << 16 | width};
    SampleSetRegisters(base, device, kPaScWindowOffset, window, 3);
    const uint32_t screen[2] = {0, height << 16 | width};
    SampleSetRegisters(base, device, kPaScScreenScissorTl, screen, 2);
    const float w = static_cast<float>(width) / 2, h = static_cast<float>(height) / 2;
    const uint32_t viewport[6] = {FloatBits(w), FloatBits(w),    FloatBits(-h),
                                  FloatBits(h), FloatBits(1.0f), FloatBits(0.0f)};
    SampleSetRegisters(base, device, kPaClVportXscale, viewport, 6);
    // Scale and offset on all three axes; the shader's w is not divided in.
    SampleSetRegister(base, device, kPaClVteCntl, 0x0000043Fu);
  }
  ctx.r3.u64 = 0;
}

// SetDepthStencilSurface(dev, surface).
PPC_FUNC_IMPL(sub_821B8350) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t surface = ctx.r4.u32;
  PPC_STORE_U32(device + kDeviceDepthStencil, surface);
  if (surface != 0) {
    SampleSetRegister(base, device, kRbDepthInfo, PPC_LOAD_U32(surface + kSurfaceTargetInfo));
  }
  ctx.r3.u64 = 0;
}

// Present(dev, frontBuffer): the frame ends with the front buffer texture shown.
PPC_FUNC_IMPL(sub_821C4040) {
  const uint32_t device = ctx.r3.u32;
  // The frame's commands end with an event.
  SampleWrite(base, device, SampleType3(kPm4EventWrite, 1));
  SampleWrite(base, device, 0x16);
  ctx.r3.u64 = 0;
}

// ClearF(dev, flags, rect, color, z, stencil): the clear values, then the targets the flags
// name (bits 0-3 colour targets, 0x10 depth, 0x20 stencil).
PPC_FUNC_IMPL(sub_821CECF0) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t flags = ctx.r4.u32;
  const uint32_t color = ctx.r6.u32;
  if ((flags & 0xF) && color) {
    // RB_COLOR_CLEAR as 8-bit A, R, G, B.
    uint32_t packed = 0;
    const uint32_t order[4] = {3, 0, 1, 2};
    for (uint32_t k : order) {
      const float v = std::bit_cast<float>(PPC_LOAD_U32(color + 4 * k));
      const float clamped = v < 0 ? 0 : v > 1 ? 1 : v;
      packed = packed << 8 | static_cast<uint32_t>(clamped * 255.0f + 0.5f);
    }
    SampleSetRegister(base, device, kRbColorClear, packed);
  }
  if (flags & 0x30) {
    const double z = ctx.f1.f64;
    const double clamped = z < 0 ? 0 : z > 1 ? 1 : z;
    SampleSetRegister(base, device, kRbDepthClear,
                      static_cast<uint32_t>(clamped * 16777215.0 + 0.5) << 8 | (ctx.r8.u32 & 0xFF));
  }
  ctx.r3.u64 = 0;
}

// Clear(dev, count, rects, flags, color, z, stencil): D3D's flags (1 target, 2 z, 4 stencil)
// and a D3DCOLOR, cleared through ClearF with the colour as four floats on the stack.
PPC_FUNC_IMPL(sub_821CEE18) {
  // mflr r12; stw r12,-8(r1); stwu r1,-96(r1)
  ctx.r12.u64 = ctx.lr;
  PPC_STORE_U32(ctx.r1.u32 + -8, ctx.r12.u32);
  PPC_STORE_U32(ctx.r1.u32 + -96, ctx.r1.u32);
  ctx.r1.s64 = ctx.r1.s64 + -96;
  const uint32_t count = ctx.r4.u32;
  const uint32_t rects = ctx.r5.u32;
  const uint32_t d3d_flags = ctx.r6.u32;
  const uint32_t argb = ctx.r7.u32;
  const uint32_t stencil = ctx.r9.u32;
  const uint32_t colors = ctx.r1.u32 + 64;
  const uint32_t shifts[4] = {16, 8, 0, 24};  // R, G, B, A
  for (uint32_t k = 0; k < 4; ++k) {
    PPC_STORE_U32(colors + 4 * k, FloatBits(static_cast<float>(argb >> shifts[k] & 0xFF) / 255.0f));
  }
  uint32_t flags = 0;
  if (d3d_flags & 1) flags |= 0x1;
  if (d3d_flags & 2) flags |= 0x10;
  if (d3d_flags & 4) flags |= 0x20;
  ctx.r4.u64 = flags;
  ctx.r5.u64 = count == 1 ? rects : 0;
  ctx.r6.u64 = colors;
  ctx.r7.u64 = 0;
  ctx.r8.u64 = stencil;
  PPC_CALL_FUNC(LarkmoorD3DClearFHook, 0x821CEEA0);
  // addi r1,r1,96; lwz r12,-8(r1); mtlr r12; blr
  ctx.r1.s64 = ctx.r1.s64 + 96;
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 + -8);
  ctx.lr = ctx.r12.u64;
  ctx.r3.u64 = 0;
}

// Resolve(dev, flags, srcRect, destTexture, destPoint, level, slice, clearColor, z): the copy's
// registers (source colour target 0, the destination's address, pitch and format), the copy
// mode, the copy's rectangle draw and the event that ends it; then colour and depth drawing
// again.
PPC_FUNC_IMPL(sub_821CF658) {
  const uint32_t device = ctx.r3.u32;
  const uint32_t flags = ctx.r4.u32;
  const uint32_t texture = ctx.r6.u32;
  if (texture == 0) {
    ctx.r3.u64 = 0;
    return;
  }
  const uint32_t word1 = PPC_LOAD_U32(texture + kTextureFetch + 4);
  const uint32_t word2 = PPC_LOAD_U32(texture + kTextureFetch + 8);
  const uint32_t width = (word2 & 0x1FFF) + 1;
  const uint32_t height = (word2 >> 13 & 0x1FFF) + 1;
  const uint32_t source = flags & 7;
  const uint32_t surface = PPC_LOAD_U32(device + kDeviceRenderTargets + 4 * (source & 3));
  WriteSurfaceRegisters(base, device, surface, kRbColorInfo);
  const uint32_t copy[4] = {
      source | (flags & 0x100 ? 0x100u : 0u) | (flags & 0x200 ? 0x200u : 0u), word1 & 0x1FFFF000u,
      height << 16 | width,
      2u | (word1 & 0x3F) << 7,  // 8-in-32, the texture's format
  };
  SampleSetRegisters(base, device, kRbCopyControl, copy, 4);
  SampleSetRegister(base, device, kRbModecontrol, kEdramModeCopy);
  SampleWrite(base, device, SampleType3(kPm4DrawIndx2, 1));
  SampleWrite(base, device, 8u | 2u << 6 | 3u << 16);  // a rectangle list of 3 vertices
  SampleWrite(base, device, SampleType3(kPm4EventWrite, 1));
  SampleWrite(base, device, 0x16);
  SampleSetRegister(base, device, kRbModecontrol, kEdramModeColorDepth);
  ctx.r3.u64 = 0;
}
