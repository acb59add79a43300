// The guest ranges a queued draw will read, as the uploads ahead collect them from a register
// file: vertex buffers of the fetch constants its vertex shader uses, and its guest indices.
#include <gtest/gtest.h>

#include <vector>

#include "dudovu_z_orovorad/src/guest_memory.h"
#include "platform/runtime/cvar.h"
#include "sdk/src/graphics/register_file.h"

namespace memory_test {
namespace {

using Range = rex::graphics::SharedMemory::Range;
namespace reg = rex::graphics::reg;

struct Draw {
  rex::graphics::GpuRegisters registers;
  uint32_t masks[3] = {};
  // Vertex fetch constant `n`: its two words (type 3 in the low bits of the first).
  Draw& Fetch(uint32_t n, uint32_t word0, uint32_t word1, bool used = true) {
    registers[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * n] = word0;
    registers[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * n + 1] = word1;
    if (used) masks[n / 32] |= 1u << (n % 32);
    return *this;
  }
  Draw& Indices(uint32_t source, uint32_t count, bool index_32bit, uint32_t base) {
    registers[reg::VGT_DRAW_INITIATOR] =
        4 | (source << 6) | (uint32_t(index_32bit) << 11) | (count << 16);
    registers[reg::VGT_DMA_BASE] = base;
    return *this;
  }
  std::vector<Range> Ranges() const {
    std::vector<Range> ranges;
    dudovu_z_orovorad::AppendDrawUploadRanges(masks, registers.values, ranges);
    return ranges;
  }
};

TEST(UploadRanges, VertexBuffersOfTheUsedFetchConstantsInsideTheWindow) {
  Draw d;
  d.Fetch(0, 0x00100003, 0x00000400)     // 1 KiB at 1 MiB
      .Fetch(1, 0x00200002, 0x00000100)  // not a vertex fetch constant
      .Fetch(2, 0x00300003, 0x00000100, false)
      .Fetch(40, 0x00400007, 0xFC000203)  // address and length bits only
      .Fetch(95, 0x1FFFFF03, 0x00000104)  // runs past the window: left out, not clipped
      .Fetch(50, 0x20000003, 0x00000100)
      .Fetch(51, 0x00500003, 0x00000000)
      .Fetch(60, 0x1FFFFF03, 0x000000FC);  // ends exactly at the window's end
  EXPECT_EQ(d.Ranges(),
            (std::vector<Range>{{0x00100000, 0x400}, {0x00400004, 0x200}, {0x1FFFFF00, 0xFC}}));
}

TEST(UploadRanges, GuestIndicesOfADrawThatReadsThem) {
  struct Case {
    const char* name;
    uint32_t source, count;
    bool index_32bit;
    uint32_t base;
    std::vector<Range> expected;
  };
  const Case cases[] = {
      {"16-bit", 0, 6, false, 0x00800002, {{0x00800002, 12}}},
      {"32-bit, base aligned down", 0, 3, true, 0x00800006, {{0x00800004, 12}}},
      {"32-bit at the window's last word", 0, 1, true, 0x1FFFFFFE, {{0x1FFFFFFC, 4}}},
      {"32-bit past the window's end", 0, 2, true, 0x1FFFFFFE, {}},
      {"base outside the window", 0, 1, false, 0x20000000, {}},
      {"auto indices", 2, 6, false, 0x00800000, {}},
      {"no index count", 0, 0, false, 0x00800000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draw d;
    d.Indices(c.source, c.count, c.index_32bit, c.base);
    EXPECT_EQ(d.Ranges(), c.expected);
  }
  // Vertex buffers come first, then the indices.
  Draw both;
  both.Fetch(3, 0x00100003, 0x40).Indices(0, 2, false, 0x00900000);
  EXPECT_EQ(both.Ranges(), (std::vector<Range>{{0x00100000, 0x40}, {0x00900000, 4}}));
}

TEST(GuestMemoryOptions, RegisteredAsBoolsThatDefaultToTrue) {
  const char* const names[] = {"dudovu_z_orovorad_unwatch_rewritten",
                               "dudovu_z_orovorad_map_guest_memory",
                               "dudovu_z_orovorad_compare_unwatched"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const auto info = rex::cvar::GetFlagInfo(name);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, rex::cvar::kTypeBool);
    EXPECT_EQ(info->category, "DudovuZOrovorad");
    EXPECT_EQ(info->default_text, "true");
    EXPECT_FALSE(info->help.empty());
    // Only "1", "yes" and "true" are true; the value prints as true or false.
    for (const auto& [text, shown] : {std::pair{"yes", "true"}, std::pair{"on", "false"},
                                      std::pair{"1", "true"}, std::pair{"TRUE", "false"}}) {
      rex::cvar::SetFlagByName(name, text);
      EXPECT_EQ(rex::cvar::GetFlagByName(name), shown) << text;
    }
    rex::cvar::SetFlagByName(name, "true");
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_compare_unwatched")->help,
            "Pages left unwatched (D97) are compared with a copy of what the mirror holds, kept "
            "on the CPU, instead of by hash (D110)");
}

}  // namespace
}  // namespace memory_test
