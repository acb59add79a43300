#pragma once
// The sample title's device library in the generated form: where its guest device object keeps
// its command-buffer write position, dirty masks, constant and register shadows and bound
// surfaces (the same places as the title's device, so one renderer profile serves both), the
// layout of its surface, texture, buffer and shader objects, and the helpers its device
// functions use to append PM4 packets to the command buffer.

#include <cstdint>

#include "generated/default/larkmoor_pch.h"

// --- The guest device object ---

inline constexpr uint32_t kDeviceVsConstantsDirty = 0x0;      // 64-bit, bit 63 - i: constants 4i..
inline constexpr uint32_t kDevicePsConstantsDirty = 0x8;      // 64-bit, the same for the PS
inline constexpr uint32_t kDeviceFetchConstantsDirty = 0x18;  // 64-bit, bit 31 - k: fetch slot k
inline constexpr uint32_t kDeviceCommandBufferWrite = 0x30;   // the last dword written
inline constexpr uint32_t kDeviceFetchConstants = 0x480;      // 192 words
inline constexpr uint32_t kDeviceVsFloatConstants = 0x780;    // 256 vec4
inline constexpr uint32_t kDevicePsFloatConstants = 0x1780;   // 256 vec4
inline constexpr uint32_t kDeviceBoolLoopConstants = 0x2780;  // 8 bool words, 32 loop words
inline constexpr uint32_t kDevicePixelShader = 0x3194;
inline constexpr uint32_t kDeviceVertexShader = 0x3198;
inline constexpr uint32_t kDeviceRenderTargets = 0x3098;  // four surface pointers
inline constexpr uint32_t kDeviceDepthStencil = 0x30A8;
inline constexpr uint32_t kDeviceCommandBufferStart = 0x3300;  // the buffer's first dword
inline constexpr uint32_t kDeviceCommandBufferEnd = 0x3304;    // the first dword past it
inline constexpr uint32_t kDeviceSize = 0x3500;

// The registers the device keeps copies of, block by block.
struct SampleRegisterShadow {
  uint32_t device_offset;
  uint32_t first_register;
  uint32_t count;
};
inline constexpr SampleRegisterShadow kDeviceRegisterShadows[] = {
    {0x2880, 0x2000, 16}, {0x28CC, 0x2100, 21}, {0x2920, 0x2180, 5}, {0x2934, 0x2200, 12},
    {0x2964, 0x2280, 21}, {0x29B8, 0x2300, 38}, {0x2A50, 0x2380, 8},
};

// --- Guest objects ---

// Surfaces: the copies of the surface's RB_SURFACE_INFO and RB_COLOR_INFO (or RB_DEPTH_INFO),
// and its size word (width - 1 at bit 18, height - 1 at bit 3).
inline constexpr uint32_t kSurfaceInfo = 0x18;
inline constexpr uint32_t kSurfaceTargetInfo = 0x1C;
inline constexpr uint32_t kSurfaceSize = 0x24;
inline constexpr uint32_t SurfaceSizeWord(uint32_t width, uint32_t height) {
  return (width - 1) << 18 | (height - 1) << 3;
}
// Textures: the six words of the texture's fetch constant.
inline constexpr uint32_t kTextureFetch = 0x1C;
// Vertex buffers: the data's guest address and its size in bytes.
inline constexpr uint32_t kBufferBase = 0x18;
inline constexpr uint32_t kBufferSize = 0x1C;
// Shaders: the microcode's guest address and its dword count.
inline constexpr uint32_t kShaderMicrocode = 0x0;
inline constexpr uint32_t kShaderDwords = 0x4;

// --- Registers the device functions write ---

inline constexpr uint32_t kRbSurfaceInfo = 0x2000;
inline constexpr uint32_t kRbColorInfo = 0x2001;
inline constexpr uint32_t kRbDepthInfo = 0x2002;
inline constexpr uint32_t kPaScScreenScissorTl = 0x200E;
inline constexpr uint32_t kPaScWindowOffset = 0x2080;
inline constexpr uint32_t kPaScWindowScissorTl = 0x2081;
inline constexpr uint32_t kVgtMaxVtxIndx = 0x2100;
inline constexpr uint32_t kVgtIndxOffset = 0x2102;
inline constexpr uint32_t kRbColorMask = 0x2104;
inline constexpr uint32_t kPaClVportXscale = 0x210F;
inline constexpr uint32_t kSqProgramCntl = 0x2180;
inline constexpr uint32_t kRbDepthcontrol = 0x2200;
inline constexpr uint32_t kRbBlendcontrol0 = 0x2201;
inline constexpr uint32_t kRbColorcontrol = 0x2202;
inline constexpr uint32_t kPaClClipCntl = 0x2204;
inline constexpr uint32_t kPaSuScModeCntl = 0x2205;
inline constexpr uint32_t kPaClVteCntl = 0x2206;
inline constexpr uint32_t kRbModecontrol = 0x2208;
inline constexpr uint32_t kRbCopyControl = 0x2318;
inline constexpr uint32_t kRbCopyDestBase = 0x2319;
inline constexpr uint32_t kRbCopyDestPitch = 0x231A;
inline constexpr uint32_t kRbCopyDestInfo = 0x231B;
inline constexpr uint32_t kRbDepthClear = 0x231D;
inline constexpr uint32_t kRbColorClear = 0x231E;

inline constexpr uint32_t kEdramModeColorDepth = 4;
inline constexpr uint32_t kEdramModeCopy = 6;

// PM4 type-3 opcodes.
inline constexpr uint32_t kPm4DrawIndx2 = 0x36;
inline constexpr uint32_t kPm4ImLoadImmediate = 0x2B;
inline constexpr uint32_t kPm4SetConstant = 0x2D;
inline constexpr uint32_t kPm4EventWrite = 0x46;
// SET_CONSTANT kinds.
inline constexpr uint32_t kConstantAlu = 0;
inline constexpr uint32_t kConstantFetch = 1;

// --- Packet helpers ---

// The physical address a guest address of the physical ranges shows.
inline uint32_t SamplePhysical(uint32_t address) {
  return (address & 0x1FFFFFFFu) + (address >= 0xE0000000u ? 0x1000u : 0u);
}

// Appends dwords at the device's write position and moves the position past them.
inline void SampleWrite(uint8_t* base, uint32_t device, uint32_t value) {
  const uint32_t last = PPC_LOAD_U32(device + kDeviceCommandBufferWrite);
  PPC_STORE_U32(last + 4, value);
  PPC_STORE_U32(device + kDeviceCommandBufferWrite, last + 4);
}

inline uint32_t SampleType0(uint32_t first_register, uint32_t count) {
  return (count - 1) << 16 | first_register;
}
inline uint32_t SampleType3(uint32_t opcode, uint32_t payload_dwords) {
  return 3u << 30 | (payload_dwords - 1) << 16 | opcode << 8;
}

// A type-0 write of consecutive registers; the device's copies of shadowed registers follow.
inline void SampleSetRegisters(uint8_t* base, uint32_t device, uint32_t first,
                               const uint32_t* values, uint32_t count) {
  SampleWrite(base, device, SampleType0(first, count));
  for (uint32_t i = 0; i < count; ++i) {
    SampleWrite(base, device, values[i]);
    const uint32_t r = first + i;
    for (const SampleRegisterShadow& block : kDeviceRegisterShadows) {
      if (r >= block.first_register && r < block.first_register + block.count) {
        PPC_STORE_U32(device + block.device_offset + 4 * (r - block.first_register), values[i]);
      }
    }
  }
}
inline void SampleSetRegister(uint8_t* base, uint32_t device, uint32_t r, uint32_t value) {
  SampleSetRegisters(base, device, r, &value, 1);
}
