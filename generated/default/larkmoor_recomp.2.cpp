// The sample title's frames, in the generated form: it creates its device in physical memory
// (the device object, the command buffer, the surfaces, the front buffer, the texture loaded
// from the image, the triangle's vertex buffer and the two shaders fitted to its vertex
// layout), then draws four distinct frames (clear, a textured triangle, resolve into the front
// buffer, present) and shows the last one again for about two seconds. r3 = 0 when every step
// held.

#include "generated/default/sample_device.h"
#include "generated/default/sample_frames.h"
#include "generated/default/sample_shaders.h"

PPC_EXTERN_FUNC(LarkmoorD3DSetRenderTargetHook);
PPC_EXTERN_FUNC(LarkmoorD3DSetDepthStencilSurfaceHook);
PPC_EXTERN_FUNC(LarkmoorD3DClearHook);
PPC_EXTERN_FUNC(LarkmoorD3DSetVertexShaderHook);
PPC_EXTERN_FUNC(LarkmoorD3DSetPixelShaderHook);
PPC_EXTERN_FUNC(LarkmoorD3DSetTextureHook);
PPC_EXTERN_FUNC(LarkmoorD3DSetStreamSourceHook);
PPC_EXTERN_FUNC(LarkmoorD3DSetVertexShaderConstantFHook);
PPC_EXTERN_FUNC(LarkmoorD3DDrawVerticesHook);
PPC_EXTERN_FUNC(LarkmoorD3DResolveHook);
PPC_EXTERN_FUNC(LarkmoorD3DPresentHook);

// Where the objects lie in the sample's block of physical memory.
#define SAMPLE_DEVICE 0x0000u
#define SAMPLE_COLOR_SURFACE 0x4000u
#define SAMPLE_DEPTH_SURFACE 0x4100u
#define SAMPLE_FRONT_TEXTURE 0x4200u
#define SAMPLE_TEXTURE 0x4300u
#define SAMPLE_VERTEX_BUFFER 0x4400u
#define SAMPLE_VERTEX_SHADER 0x4500u
#define SAMPLE_PIXEL_SHADER 0x4600u
#define SAMPLE_VERTEX_DATA 0x5000u
#define SAMPLE_VS_MICROCODE 0x6000u
#define SAMPLE_PS_MICROCODE 0x6400u
#define SAMPLE_OBJECTS_SIZE 0x10000u
#define SAMPLE_COMMAND_BUFFER_SIZE 0x100000u
// The guest code address the resolve returns to: the title's scene resolve site, which the
// renderer profile names.
#define SAMPLE_SCENE_RESOLVE_SITE 0x824AE0D0u

namespace {

// MmAllocatePhysicalMemoryEx(0, size, PAGE_READWRITE, 0, all, 4 KB): a guest address or 0.
uint32_t AllocatePhysical(PPCContext& ctx, uint8_t* base, uint32_t size) {
  ctx.r3.s64 = 0;
  ctx.r4.u64 = size;
  ctx.r5.u64 = 4;
  ctx.r6.s64 = 0;
  ctx.r7.u64 = 0xFFFFFFFFu;
  ctx.r8.u64 = 0x1000;
  __imp__MmAllocatePhysicalMemoryEx(ctx, base);
  return ctx.r3.u32;
}

void CopyWords(uint8_t* base, uint32_t to, uint32_t from, uint32_t dwords) {
  for (uint32_t i = 0; i < dwords; ++i) PPC_STORE_U32(to + 4 * i, PPC_LOAD_U32(from + 4 * i));
}

// A 2D k_8_8_8_8 texture's fetch constant: tiled, 8-in-32, one level, identity swizzle.
void WriteTextureObject(uint8_t* base, uint32_t object, uint32_t data, uint32_t width,
                        uint32_t height) {
  const uint32_t words[6] = {
      2u | (width / 32) << 22 | 1u << 31,
      kSampleTextureFormat | 2u << 6 | (SamplePhysical(data) & 0x1FFFF000u),
      (width - 1) | (height - 1) << 13,
      0x688u << 1,
      0,
      1u << 9,
  };
  for (uint32_t i = 0; i < 6; ++i) PPC_STORE_U32(object + kTextureFetch + 4 * i, words[i]);
}

void WriteSurfaceObject(uint8_t* base, uint32_t object, uint32_t target_info) {
  PPC_STORE_U32(object + kSurfaceInfo, kSampleWidth);  // pitch in pixels, no MSAA
  PPC_STORE_U32(object + kSurfaceTargetInfo, target_info);
  PPC_STORE_U32(object + kSurfaceSize, SurfaceSizeWord(kSampleWidth, kSampleHeight));
}

}  // namespace

PPC_FUNC_IMPL(sub_820E0300) {
  uint32_t failed = 0;
  // mflr r12; stw r12,-8(r1); stwu r1,-160(r1)
  ctx.r12.u64 = ctx.lr;
  PPC_STORE_U32(ctx.r1.u32 + -8, ctx.r12.u32);
  PPC_STORE_U32(ctx.r1.u32 + -160, ctx.r1.u32);
  ctx.r1.s64 = ctx.r1.s64 + -160;
  const uint32_t frame_locals = ctx.r1.u32 + 80;  // +0 c0, +16 the wait's timeout, +24 event

  // The device's memory.
  const uint32_t objects = AllocatePhysical(ctx, base, SAMPLE_OBJECTS_SIZE);
  const uint32_t commands = AllocatePhysical(ctx, base, SAMPLE_COMMAND_BUFFER_SIZE);
  const uint32_t texels = AllocatePhysical(ctx, base, kSampleTextureSize * kSampleTextureSize * 4);
  const uint32_t front = AllocatePhysical(ctx, base, kSampleWidth * kSampleHeight * 4);
  if (!objects || !commands || !texels || !front) {
    ctx.r1.s64 = ctx.r1.s64 + 160;
    ctx.lr = PPC_LOAD_U32(ctx.r1.u32 + -8);
    ctx.r3.u64 = 1;
    return;
  }
  const uint32_t device = objects + SAMPLE_DEVICE;
  PPC_STORE_U32(device + kDeviceCommandBufferStart, commands);
  PPC_STORE_U32(device + kDeviceCommandBufferEnd, commands + SAMPLE_COMMAND_BUFFER_SIZE);
  PPC_STORE_U32(device + kDeviceCommandBufferWrite, commands - 4);
  // The device's first state: colour and depth drawing, all of colour target 0 written, no
  // depth test, no blending, no culling.
  SampleSetRegister(base, device, kRbModecontrol, kEdramModeColorDepth);
  SampleSetRegister(base, device, kRbColorMask, 0xF);
  SampleSetRegister(base, device, kRbDepthcontrol, 0);
  SampleSetRegister(base, device, kRbBlendcontrol0, 0x00010001u);  // one, zero
  SampleSetRegister(base, device, kRbColorcontrol, 7);             // alpha test "always"
  SampleSetRegister(base, device, kPaSuScModeCntl, 0);
  SampleSetRegister(base, device, kPaClClipCntl, 0);

  // The colour target at EDRAM tile 0, the depth surface after it; the front buffer.
  WriteSurfaceObject(base, objects + SAMPLE_COLOR_SURFACE, 0);
  WriteSurfaceObject(base, objects + SAMPLE_DEPTH_SURFACE,
                     (kSampleWidth / 80) * (kSampleHeight / 16));
  WriteTextureObject(base, objects + SAMPLE_FRONT_TEXTURE, front, kSampleWidth, kSampleHeight);
  // The texture, loaded from the image.
  CopyWords(base, texels, kSampleTextureData, kSampleTextureSize * kSampleTextureSize);
  WriteTextureObject(base, objects + SAMPLE_TEXTURE, texels, kSampleTextureSize,
                     kSampleTextureSize);
  // The triangle's vertex buffer.
  CopyWords(base, objects + SAMPLE_VERTEX_DATA, kSampleTriangleData, 3 * kSampleVertexStrideDwords);
  PPC_STORE_U32(objects + SAMPLE_VERTEX_BUFFER + kBufferBase, objects + SAMPLE_VERTEX_DATA);
  PPC_STORE_U32(objects + SAMPLE_VERTEX_BUFFER + kBufferSize, 3 * kSampleVertexStrideDwords * 4);
  // The shaders from their containers; the vertex fetches fitted to the buffer's layout.
  CopyWords(base, objects + SAMPLE_VS_MICROCODE, kSampleVertexShaderData,
            kSampleVertexShaderDwords);
  CopyWords(base, objects + SAMPLE_PS_MICROCODE, kSamplePixelShaderData, kSamplePixelShaderDwords);
  const uint32_t offsets[2] = {0, kSampleTexcoordOffsetDwords};
  for (uint32_t i = 0; i < 2; ++i) {
    const uint32_t word = objects + SAMPLE_VS_MICROCODE + 4 * kSampleVertexFetchWords[i];
    PPC_STORE_U32(word, (PPC_LOAD_U32(word) & ~kSampleFetchStrideOffsetMask) |
                            kSampleVertexStrideDwords | offsets[i] << 8);
  }
  PPC_STORE_U32(objects + SAMPLE_VERTEX_SHADER + kShaderMicrocode, objects + SAMPLE_VS_MICROCODE);
  PPC_STORE_U32(objects + SAMPLE_VERTEX_SHADER + kShaderDwords, kSampleVertexShaderDwords);
  PPC_STORE_U32(objects + SAMPLE_PIXEL_SHADER + kShaderMicrocode, objects + SAMPLE_PS_MICROCODE);
  PPC_STORE_U32(objects + SAMPLE_PIXEL_SHADER + kShaderDwords, kSamplePixelShaderDwords);

  // The frame pacing: waits of 1/60 s on an event nothing sets.
  ctx.r3.u64 = frame_locals + 24;
  ctx.r4.s64 = 0;
  ctx.r5.s64 = 0;
  ctx.r6.s64 = 0;
  __imp__NtCreateEvent(ctx, base);
  if (ctx.r3.u32 != 0) failed |= 0x2;
  PPC_STORE_U64(frame_locals + 16, static_cast<uint64_t>(int64_t{-166667}));

  for (uint32_t n = 0; n < kSampleFrames + kSampleRepeatedFrames; ++n) {
    const uint32_t f = n < kSampleFrames ? n : kSampleFrames - 1;
    // Each frame's commands start again at the buffer's start.
    PPC_STORE_U32(device + kDeviceCommandBufferWrite, commands - 4);

    ctx.r3.u64 = device;
    ctx.r4.s64 = 0;
    ctx.r5.u64 = objects + SAMPLE_COLOR_SURFACE;
    PPC_CALL_FUNC(LarkmoorD3DSetRenderTargetHook, 0x820E0420);
    ctx.r3.u64 = device;
    ctx.r4.u64 = objects + SAMPLE_DEPTH_SURFACE;
    PPC_CALL_FUNC(LarkmoorD3DSetDepthStencilSurfaceHook, 0x820E0430);
    // Clear(dev, 0, null, target | z | stencil, colour, 1.0, 0)
    ctx.r3.u64 = device;
    ctx.r4.s64 = 0;
    ctx.r5.s64 = 0;
    ctx.r6.u64 = 7;
    ctx.r7.u64 = kSampleClearColors[f];
    ctx.f1.f64 = 1.0;
    ctx.r9.s64 = 0;
    PPC_CALL_FUNC(LarkmoorD3DClearHook, 0x820E0450);

    ctx.r3.u64 = device;
    ctx.r4.u64 = objects + SAMPLE_VERTEX_SHADER;
    PPC_CALL_FUNC(LarkmoorD3DSetVertexShaderHook, 0x820E0460);
    ctx.r3.u64 = device;
    ctx.r4.u64 = objects + SAMPLE_PIXEL_SHADER;
    PPC_CALL_FUNC(LarkmoorD3DSetPixelShaderHook, 0x820E0470);
    ctx.r3.u64 = device;
    ctx.r4.s64 = 0;
    ctx.r5.u64 = objects + SAMPLE_TEXTURE;
    PPC_CALL_FUNC(LarkmoorD3DSetTextureHook, 0x820E0480);
    ctx.r3.u64 = device;
    ctx.r4.s64 = 0;
    ctx.r5.u64 = objects + SAMPLE_VERTEX_BUFFER;
    ctx.r6.s64 = 0;
    ctx.r7.u64 = kSampleVertexStrideDwords * 4;
    PPC_CALL_FUNC(LarkmoorD3DSetStreamSourceHook, 0x820E0490);
    // c0 = the frame's offset.
    const float c0[4] = {kSampleOffsets[f][0], kSampleOffsets[f][1], 0.0f, 0.0f};
    for (uint32_t k = 0; k < 4; ++k)
      PPC_STORE_U32(frame_locals + 4 * k, std::bit_cast<uint32_t>(c0[k]));
    ctx.r3.u64 = device;
    ctx.r4.s64 = 0;
    ctx.r5.u64 = frame_locals;
    ctx.r6.s64 = 1;
    PPC_CALL_FUNC(LarkmoorD3DSetVertexShaderConstantFHook, 0x820E04A0);
    // DrawVertices(dev, triangle list, 0, 3)
    ctx.r3.u64 = device;
    ctx.r4.s64 = 4;
    ctx.r5.s64 = 0;
    ctx.r6.s64 = 3;
    PPC_CALL_FUNC(LarkmoorD3DDrawVerticesHook, 0x820E04B0);

    // Resolve(dev, target 0, whole surface, front buffer, origin, level 0, slice 0, no clear)
    ctx.r3.u64 = device;
    ctx.r4.s64 = 0;
    ctx.r5.s64 = 0;
    ctx.r6.u64 = objects + SAMPLE_FRONT_TEXTURE;
    ctx.r7.s64 = 0;
    ctx.r8.s64 = 0;
    ctx.r9.s64 = 0;
    ctx.r10.s64 = 0;
    ctx.f1.f64 = 0.0;
    PPC_CALL_FUNC(LarkmoorD3DResolveHook, SAMPLE_SCENE_RESOLVE_SITE);
    // Present(dev, front buffer)
    ctx.r3.u64 = device;
    ctx.r4.u64 = objects + SAMPLE_FRONT_TEXTURE;
    PPC_CALL_FUNC(LarkmoorD3DPresentHook, 0x820E04D0);

    // NtWaitForSingleObjectEx(event, UserMode, FALSE, -1/60 s): the timeout is the pace.
    ctx.r3.u64 = PPC_LOAD_U32(frame_locals + 24);
    ctx.r4.s64 = 1;
    ctx.r5.s64 = 0;
    ctx.r6.u64 = frame_locals + 16;
    ctx.lr = 0x820E04F0;
    __imp__NtWaitForSingleObjectEx(ctx, base);
    if (ctx.r3.u32 != 0x102) failed |= 0x4;  // STATUS_TIMEOUT
  }
  ctx.r3.u64 = PPC_LOAD_U32(frame_locals + 24);
  __imp__NtClose(ctx, base);

  // addi r1,r1,160; lwz r12,-8(r1); mtlr r12; blr
  ctx.r1.s64 = ctx.r1.s64 + 160;
  ctx.r12.u64 = PPC_LOAD_U32(ctx.r1.u32 + -8);
  ctx.lr = ctx.r12.u64;
  ctx.r3.u64 = failed;
}
