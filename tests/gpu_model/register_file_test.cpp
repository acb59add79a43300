/*
 * Checks the table that maps a GPU register index to its name and value type, and the register
 * file that stores the values. Lookups go through GpuRegisters::GetRegisterInfo, first at chosen
 * indices, then over whole blocks by count, and then over the full named range against
 * NamedRegisters. The reg:: constants and index helpers go through the same lookup, so a wrong
 * constant shows up as a wrong name. The last test uses a live GpuRegisters object and checks its
 * zero start values, the float and integer views of one slot, and copying.
 */
#include "sdk/src/graphics/register_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace rex::graphics {
namespace {

struct Expected {
  uint32_t index;
  const char* name;
  RegisterType type;
};

TEST(RegisterFileTest, NamesAndTypesAtListedIndices) {
  // Many rows sit at the first or last index of a run, where an off-by-one in the table shows.
  // Inside an array the name can be worked out from the index: 0x4005 is 0x4000 + 4 * 1 + 1, so
  // constant 001 component Y, and 0x480B is 0x4800 + 6 * 1 + 5, so fetch constant 01 dword 5.
  const Expected cases[] = {
      {0x0A02, "UNKNOWN_0A02", RegisterType::kDword},
      {0x0E42, "UNKNOWN_0E42", RegisterType::kDword},
      {0x2000, "RB_SURFACE_INFO", RegisterType::kDword},
      {0x2005, "RB_COLOR3_INFO", RegisterType::kDword},
      {0x200D, "COHER_DEST_BASE_7", RegisterType::kDword},
      {0x200F, "PA_SC_SCREEN_SCISSOR_BR", RegisterType::kDword},
      {0x2084, "PA_SC_CLIPRECT_0_TL", RegisterType::kDword},
      {0x2085, "PA_SC_CLIPRECT_0_BR", RegisterType::kDword},
      {0x208B, "PA_SC_CLIPRECT_3_BR", RegisterType::kDword},
      {0x2104, "RB_COLOR_MASK", RegisterType::kDword},
      {0x2108, "RB_BLEND_ALPHA", RegisterType::kFloat},
      {0x210E, "RB_ALPHA_REF", RegisterType::kFloat},
      {0x2114, "PA_CL_VPORT_ZOFFSET", RegisterType::kFloat},
      {0x2180, "SQ_PROGRAM_CNTL", RegisterType::kDword},
      {0x21F7, "SQ_VS_PROGRAM", RegisterType::kDword},
      {0x21FC, "VGT_DRAW_INITIATOR", RegisterType::kDword},
      {0x2208, "RB_MODECONTROL", RegisterType::kDword},
      {0x2210, "GRAS_CONTROL", RegisterType::kDword},
      {0x2287, "VGT_HOS_MIN_TESS_LEVEL", RegisterType::kFloat},
      {0x2290, "UNKNOWN_2290", RegisterType::kDword},
      {0x2294, "VGT_ENHANCE", RegisterType::kDword},
      {0x2306, "PA_CL_GB_HORZ_DISC_ADJ", RegisterType::kFloat},
      {0x2307, "SQ_VS_CONST", RegisterType::kDword},
      {0x2308, "SQ_PS_CONST", RegisterType::kDword},
      {0x230B, "UNKNOWN_230B", RegisterType::kDword},
      {0x2311, "UNKNOWN_2311", RegisterType::kDword},
      {0x2325, "RB_SAMPLE_COUNT_ADDR", RegisterType::kDword},
      {0x2326, "RB_COLOR_DEST_MASK", RegisterType::kFloat},
      {0x2340, "GRAS_UCP0X", RegisterType::kFloat},
      {0x2357, "GRAS_UCP5W", RegisterType::kFloat},
      {0x2360, "GRAS_UCP_ENABLED", RegisterType::kFloat},
      {0x2387, "PA_CL_POINT_CULL_RAD", RegisterType::kFloat},
      {0x2388, "PA_CL_UCP_0_X", RegisterType::kFloat},
      {0x239F, "PA_CL_UCP_5_W", RegisterType::kFloat},
      {0x4000, "SHADER_CONSTANT_000_X", RegisterType::kFloat},
      {0x4005, "SHADER_CONSTANT_001_Y", RegisterType::kFloat},
      {0x47FF, "SHADER_CONSTANT_511_W", RegisterType::kFloat},
      {0x4800, "SHADER_CONSTANT_FETCH_00_0", RegisterType::kDword},
      {0x480B, "SHADER_CONSTANT_FETCH_01_5", RegisterType::kDword},
      {0x48BF, "SHADER_CONSTANT_FETCH_31_5", RegisterType::kDword},
      {0x4900, "SHADER_CONSTANT_BOOL_000_031", RegisterType::kDword},
      {0x4907, "SHADER_CONSTANT_BOOL_224_255", RegisterType::kDword},
      {0x4908, "SHADER_CONSTANT_LOOP_00", RegisterType::kDword},
      {0x4927, "SHADER_CONSTANT_LOOP_31", RegisterType::kDword},
      {0x5000, "SHADER_CONSTANT_FLUSH_FETCH_0", RegisterType::kDword},
      {0x5002, "SHADER_CONSTANT_FLUSH_FETCH_2", RegisterType::kDword},
  };
  for (const Expected& e : cases) {
    const RegisterInfo* info = GpuRegisters::GetRegisterInfo(e.index);
    // A null result ends the test here, because the two checks below read through the pointer.
    ASSERT_NE(info, nullptr) << std::hex << e.index;
    EXPECT_STREQ(info->name, e.name) << std::hex << e.index;
    EXPECT_EQ(info->type, e.type) << e.name;
  }
}

TEST(RegisterFileTest, UnnamedAndOutOfRangeIndicesAreNull) {
  // Several of these border on named registers: 0x2341 and 0x2356 lie just inside GRAS_UCP0X and
  // GRAS_UCP5W, 0x23A0 follows PA_CL_UCP_5_W, and 0x5003 follows the last flush register. The
  // largest values require the lookup to answer null for an index far beyond the table.
  for (uint32_t index : {0x0003u, 0x2010u, 0x2341u, 0x2356u, 0x23A0u, 0x4928u, 0x4FFFu, 0x5003u,
                         0x5004u, 0xFFFFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(GpuRegisters::GetRegisterInfo(index), nullptr) << std::hex << index;
  }
}

TEST(RegisterFileTest, RenderingStateBlockCounts) {
  // Totals over all 1,024 indices of the block catch a row that was added, lost or given another
  // type even if no other test lists it. 115 integers and 56 floats make up the 171 named
  // registers, so adding a register here changes two of the three expected numbers.
  uint32_t named = 0, integers = 0, floats = 0;
  for (uint32_t i = 0x2000; i <= 0x23FF; ++i) {
    if (const RegisterInfo* info = GpuRegisters::GetRegisterInfo(i)) {
      ++named;
      (info->type == RegisterType::kFloat ? floats : integers)++;
    }
  }
  EXPECT_EQ(named, 171u);
  EXPECT_EQ(integers, 115u);
  EXPECT_EQ(floats, 56u);
}

TEST(RegisterFileTest, ConstantBlockCountsAndTypes) {
  struct Block {
    // The last index is inclusive, and named equals last - first + 1 in each row, so these blocks
    // must have no gaps: 0x48BF - 0x4800 + 1 is 192, or 32 fetch constants of 6 dwords.
    uint32_t first, last, named;
    RegisterType type;
  } blocks[] = {{0x4000, 0x47FF, 2048, RegisterType::kFloat},
                {0x4800, 0x48BF, 192, RegisterType::kDword},
                {0x4900, 0x4907, 8, RegisterType::kDword},
                {0x4908, 0x4927, 32, RegisterType::kDword},
                {0x5000, 0x5002, 3, RegisterType::kDword}};
  for (const Block& b : blocks) {
    uint32_t named = 0;
    for (uint32_t i = b.first; i <= b.last; ++i) {
      const RegisterInfo* info = GpuRegisters::GetRegisterInfo(i);
      ASSERT_NE(info, nullptr) << std::hex << i;
      EXPECT_EQ(info->type, b.type);
      ++named;
    }
    EXPECT_EQ(named, b.named);
  }
  // The ALU constant names follow their index: 0x4000 + 4n + component.
  char expected[32];
  for (uint32_t n = 0; n < 512; ++n) {
    for (uint32_t c = 0; c < 4; ++c) {
      // The component letter is picked by indexing the string literal, so n = 511 and c = 3 give
      // SHADER_CONSTANT_511_W. The longest name built in this test, SHADER_CONSTANT_BOOL_224_255,
      // has 28 characters and fits the 32-byte buffer with its terminator.
      std::snprintf(expected, sizeof(expected), "SHADER_CONSTANT_%03u_%c", n, "XYZW"[c]);
      EXPECT_STREQ(GpuRegisters::GetRegisterInfo(reg::ShaderConstant(n, c))->name, expected);
    }
  }
  for (uint32_t n = 0; n < 32; ++n) {
    for (uint32_t d = 0; d < 6; ++d) {
      std::snprintf(expected, sizeof(expected), "SHADER_CONSTANT_FETCH_%02u_%u", n, d);
      EXPECT_STREQ(GpuRegisters::GetRegisterInfo(reg::FetchConstant(n, d))->name, expected);
    }
  }
  // The name of a bool register carries the first and last of the 32 constants it covers: n = 7
  // gives 7 * 32 = 224 and 224 + 31 = 255.
  for (uint32_t n = 0; n < 8; ++n) {
    std::snprintf(expected, sizeof(expected), "SHADER_CONSTANT_BOOL_%03u_%03u", n * 32,
                  n * 32 + 31);
    EXPECT_STREQ(GpuRegisters::GetRegisterInfo(0x4900 + n)->name, expected);
  }
}

TEST(RegisterFileTest, EveryIndexAnswersAndNamesAreUnique) {
  // Holds std::string rather than const char*, so that duplicates are found by text and not by
  // address.
  std::set<std::string> names;
  uint32_t named = 0;
  for (uint32_t i = 0; i <= 0x5002; ++i) {
    if (const RegisterInfo* info = GpuRegisters::GetRegisterInfo(i)) {
      ++named;
      // Must come before the insert, since building a std::string from a null pointer is
      // undefined.
      ASSERT_NE(info->name, nullptr);
      EXPECT_TRUE(names.insert(info->name).second) << "duplicate " << info->name;
    }
  }
  // The named list is what GetRegisterInfo answers from, in ascending index order.
  auto list = GpuRegisters::NamedRegisters();
  EXPECT_EQ(list.size(), named);
  for (size_t i = 0; i < list.size(); ++i) {
    // The first entry has no predecessor, and i - 1 would wrap around for an unsigned 0.
    if (i) {
      EXPECT_LT(list[i - 1].index, list[i].index);
    }
    // Compares addresses, not contents, so the list has to be a view of the same entries the
    // lookup returns; a list of copies would fail.
    EXPECT_EQ(GpuRegisters::GetRegisterInfo(list[i].index), &list[i].info);
  }
}

TEST(RegisterFileTest, NameConstantsMatchTheTable) {
  EXPECT_STREQ(GpuRegisters::GetRegisterInfo(reg::RB_SURFACE_INFO)->name, "RB_SURFACE_INFO");
  EXPECT_STREQ(GpuRegisters::GetRegisterInfo(reg::RB_COPY_DEST_INFO)->name, "RB_COPY_DEST_INFO");
  EXPECT_STREQ(GpuRegisters::GetRegisterInfo(reg::PA_CL_UCP_5_W)->name, "PA_CL_UCP_5_W");
  // The name checks above would still pass if a constant and its table row moved together, so
  // these two compare with literal indices.
  EXPECT_EQ(reg::RB_COPY_DEST_INFO, 0x231Bu);
  EXPECT_EQ(reg::PA_SU_POLY_OFFSET_BACK_OFFSET, 0x2383u);
}

TEST(RegisterFileTest, FreshFileIsZeroAndCopiesWhole) {
  auto regs = std::make_unique<GpuRegisters>();
  for (uint32_t i = 0; i < GpuRegisters::kRegisterCount; ++i) {
    ASSERT_EQ((*regs)[i], 0u);
    ASSERT_EQ(regs->GetFloat(i), 0.0f);
  }
  regs->SetFloat(reg::PA_CL_VPORT_XSCALE, 640.0f);
  (*regs)[0x5002] = 0xDEADBEEF;
  // The same slot read as an integer gives the IEEE 754 bits: 640 is 1.25 * 2^9, so the exponent
  // field is 127 + 9 = 136 and the word is 0x44200000.
  EXPECT_EQ((*regs)[reg::PA_CL_VPORT_XSCALE], 0x44200000u);
  GpuRegisters copy = *regs;
  // Compares every byte of the object, which includes the value written at 0x5002, the highest
  // named index.
  EXPECT_EQ(std::memcmp(&copy, regs.get(), sizeof(GpuRegisters)), 0);
  EXPECT_EQ(copy.GetFloat(reg::PA_CL_VPORT_XSCALE), 640.0f);
}

}  // namespace
}  // namespace rex::graphics
