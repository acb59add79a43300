// The SPIR-V module every translation shares: configuration, declarations, the main skeleton
// and completion, read back from the validated modules.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::Analyzed;
using shader_test::ComputeModification;
using shader_test::CountLines;
using shader_test::LinesWith;
using shader_test::Module;
using shader_test::TranslateWords;

// A memory-export compute shader: eA from the vertex index and a stream constant, eM0 = c2.
std::vector<uint32_t> ExportProgram() {
  Program p(1);
  const uint32_t at = p.Here();
  p.AddCf(Alloc(3, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 2, .sequence = "aa"}));
  p.Add(Alu({.vector_op = 11,
             .vector_dest = 32,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = C(0),
             .src3 = C(1)}));
  p.Add(Alu({.vector_op = 2,
             .vector_dest = 33,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = C(2),
             .src2 = C(2)}));
  return p.Words();
}

TEST(SpirvFeatures, ShaderCacheConfiguration) {
  struct Case {
    uint32_t api_version;
    uint32_t module_version;
  };
  const Case cases[] = {{(1u << 22) | (0u << 12), 0x10000},
                        {(1u << 22) | (1u << 12), 0x10300},
                        {(1u << 22) | (2u << 12), 0x10500},
                        {(1u << 22) | (3u << 12) | 250, 0x10500}};
  for (const Case& c : cases) {
    const auto f = SpirvShaderTranslator::Features::ForShaderCache(c.api_version);
    SCOPED_TRACE(fmt::format("api {:08X}", c.api_version));
    EXPECT_EQ(f.module_version, c.module_version);
    EXPECT_EQ(f.storage_buffer_limit, 0xFFFFFFFFu);
    EXPECT_TRUE(f.uint32_indices);
    for (bool flag :
         {f.vertex_stores, f.pixel_stores, f.spare_flag_3, f.spare_flag_4, f.swizzled_views,
          f.keep_signed_zero_inf_nan, f.flush_denormals, f.round_to_nearest_even,
          f.sample_interlock, f.demote_to_helper, f.sample_mask_export}) {
      EXPECT_FALSE(flag);
    }
  }
  const SpirvShaderTranslator::Features none(false), all(true);
  EXPECT_EQ(none.module_version, 0x10000u);
  EXPECT_EQ(none.storage_buffer_limit, 0x8000000u);
  EXPECT_EQ(all.module_version, 0x10500u);
  EXPECT_EQ(all.storage_buffer_limit, 0xFFFFFFFFu);
  EXPECT_TRUE(all.demote_to_helper && all.uint32_indices);
}

TEST(SpirvFeatures, ShaderCacheTranslatorMakesAValidExportModule) {
  const auto features = SpirvShaderTranslator::Features::ForShaderCache((1u << 22) | (3u << 12));
  const Module m =
      TranslateWords(features, ShaderType::Vertex, ExportProgram(), ComputeModification(1));
  EXPECT_TRUE(m.valid);
  ASSERT_GE(m.words.size(), 5u);
  EXPECT_EQ(m.words[1], 0x10500u);
  EXPECT_EQ(m.words[2], 0xFFFF0001u);
  EXPECT_EQ(CountLines(m.disassembly, "OpEntryPoint GLCompute %main \"main\""), 1u);
  EXPECT_EQ(CountLines(m.disassembly, "OpExecutionMode %main LocalSize 1 1 1"), 1u);
}

}  // namespace
}  // namespace rex::graphics
