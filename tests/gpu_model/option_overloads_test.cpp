// The draw-state and resolve forms that read their options through the cached flags, and the
// resolve over the runtime's guest memory, give what the explicit forms give.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

#include "platform/runtime/cvar.h"
#include "platform/runtime/memory.h"
#include "sdk/src/graphics/flags.h"
#include "sdk/src/graphics/formats.h"
#include "sdk/src/graphics/util/draw.h"

namespace rex::graphics::draw_util {
namespace {

// Keeps the low 16 bits of x and puts y in the high half, so Pack(1280, 720) is 0x02D00500.
uint32_t Pack(uint32_t x, uint32_t y) { return (x & 0xFFFF) | (y << 16); }

// Setting the flag alone is not enough: the forms under test read the cached copy, which changes
// only at the refresh. A failed ASSERT leaves this helper, not the calling test.
void SetHalfPixelOffset(bool value) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("half_pixel_offset", value ? "true" : "false"));
  RefreshCachedFlags();
}

TEST(OptionOverloads, ComputeViewportReadsHalfPixelOffset) {
  auto regs = std::make_unique<GpuRegisters>();
  (*regs)[reg::PA_SU_VTX_CNTL] = 0;  // the half-pixel offset is not in the vertices
  (*regs)[reg::PA_CL_VTE_CNTL] = 0x3F;
  regs->SetFloat(reg::PA_CL_VPORT_XSCALE, 640.0f);
  regs->SetFloat(reg::PA_CL_VPORT_XOFFSET, 640.0f);
  // A scale of -360 around offset 360 runs y from 720 down to 0, as x runs from 0 to 1280.
  regs->SetFloat(reg::PA_CL_VPORT_YSCALE, -360.0f);
  regs->SetFloat(reg::PA_CL_VPORT_YOFFSET, 360.0f);
  regs->SetFloat(reg::PA_CL_VPORT_ZSCALE, 1.0f);
  // The records start zeroed because memcmp reads whole structures.
  ViewportInfo by_option[2] = {};
  for (bool option : {false, true}) {
    SetHalfPixelOffset(option);
    ViewportInfo& cached = by_option[option];
    ViewportInfo explicit_form{};
    ComputeViewport(*regs, 1, 1, false, 8192, 8192, false, 0, false, false, false, cached);
    ComputeViewport(*regs, 1, 1, false, 8192, 8192, false, 0, false, false, false, option,
                    explicit_form);
    EXPECT_EQ(std::memcmp(&cached, &explicit_form, sizeof(cached)), 0) << option;
  }
  // Shows that the option changes the result; otherwise two forms that both ignored it would pass
  // the loop.
  EXPECT_NE(std::memcmp(&by_option[0], &by_option[1], sizeof(ViewportInfo)), 0);
  SetHalfPixelOffset(true);
}

TEST(OptionOverloads, GetResolveInfoOverGuestMemory) {
  std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
  ASSERT_TRUE(memory);
  auto regs = std::make_unique<GpuRegisters>();
  GpuRegisters& r = *regs;
  r[reg::RB_SURFACE_INFO] = 1280;
  r[reg::RB_COPY_DEST_INFO] = uint32_t(TextureFormat::k_8_8_8_8) << 7;
  r[reg::RB_COPY_DEST_PITCH] = Pack(1280, 720);
  r[reg::RB_COPY_DEST_BASE] = 0x00100000;
  r[reg::PA_SC_WINDOW_SCISSOR_BR] = Pack(1280, 720);
  r[reg::PA_SC_SCREEN_SCISSOR_BR] = Pack(8192, 8192);
  // The address 0x1000 is where the loop below stores the vertices, and the next register carries
  // their size, six 32-bit words.
  r[reg::SHADER_CONSTANT_FETCH_00_0] = 0x1000 | 3;
  r[reg::SHADER_CONSTANT_FETCH_00_1] = (6 << 2) | 2;
  const float xy[6] = {16, 8, 400, 8, 16, 300};
  for (uint32_t i = 0; i < 6; ++i) {
    // Stores big-endian floats at 0x1000 to 0x1014: the corners (16, 8), (400, 8) and (16, 300).
    rex::memory::store_and_swap<float>(memory->TranslatePhysical(0x1000 + 4 * i), xy[i]);
  }
  ResolveInfo cached{}, explicit_form{};
  ASSERT_TRUE(GetResolveInfo(r, *memory, 1, 1, false, false, cached));
  ResolveOptions options;
  // Filled from the same cached flags, so both forms agree whatever values earlier tests left
  // behind.
  options.half_pixel_offset = QueryHalfPixelOffset();
  options.resolve_resolution_scale_fill_half_pixel_offset =
      QueryResolveResolutionScaleFillHalfPixelOffset();
  ASSERT_TRUE(GetResolveInfo(
      r, std::span<const uint8_t>(memory->physical_membase(), rex::memory::kPhysicalMemorySize), 1,
      1, options, explicit_form));
  EXPECT_EQ(std::memcmp(&cached, &explicit_form, sizeof(cached)), 0);
  // Equal but empty results would satisfy memcmp, so the extent must also be real.
  EXPECT_GE(cached.copy_dest_extent_start, 0x00100000u);
  EXPECT_GT(cached.copy_dest_extent_length, 0u);
}

}  // namespace
}  // namespace rex::graphics::draw_util
