// Memory export executed on the software driver: formats, endian codes, the eA form checks,
// the index limit and the atomicity of sub-dword stores, against a reference of the rules.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "tests/shader/exec_harness.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::ComputeModification;
using shader_test::ConstantBlocks;
using shader_test::ExportRunner;
using shader_test::Module;
using shader_test::TranslateWords;

float Bits(uint32_t bits) { return std::bit_cast<float>(bits); }

// The eA stream constant: base in dwords, endian code, format, flags, index limit.
std::array<float, 4> Stream(uint32_t base_dwords, uint32_t format, uint32_t endian = 0,
                            uint32_t flags = 0, uint32_t limit = 0x7FFFFF) {
  return {Bits(0x40000000u | base_dwords), Bits(150u << 23),
          Bits(150u << 23 | endian | format << 8 | flags), Bits(150u << 23 | limit)};
}

// eA = mad(r0.x, (0, 1, 0, 0), c[stream]); eM0..eM(count-1) = c[first + n]; exported at the end.
std::vector<uint32_t> ExportShader(uint32_t data_count) {
  Program p(1);
  const uint32_t at = p.Here();
  p.AddCf(Alloc(3, 1));
  std::string sequence(1 + data_count, 'a');
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 1 + data_count, .sequence = sequence}));
  p.Add(Alu({.vector_op = 11,
             .vector_dest = 32,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = C(0),
             .src3 = C(1)}));
  for (uint32_t n = 0; n < data_count; ++n) {
    p.Add(Alu({.vector_op = 2,
               .vector_dest = 33 + n,
               .vector_mask = "xyzw",
               .is_export = true,
               .src1 = C(2 + n),
               .src2 = C(2 + n)}));
  }
  return p.Words();
}

class ExportTest : public ::testing::Test {
 protected:
  Module Translate(const std::vector<uint32_t>& words, uint32_t limit = 0x8000000) {
    SpirvShaderTranslator::Features features(false);
    features.module_version = 0x10500;
    features.storage_buffer_limit = limit;
    return TranslateWords(features, ShaderType::Vertex, words, ComputeModification(0));
  }
};

TEST_F(ExportTest, Format8888StoresPackedDwordsPerVertex) {
  ExportRunner runner(4);
  ASSERT_TRUE(runner.ok());
  const Module m = Translate(ExportShader(1));
  ASSERT_TRUE(m.valid);
  ConstantBlocks c;
  c.invocations = 4;
  c.system.SetUint(24, 4);  // compute_memexport_vertex_count
  c.float_constants = {{0, 1, 0, 0}, Stream(0x100, 6), {1.0f, 0.5f, 0.0f, 2.0f}};
  runner.Fill(0x100, 8, 0xDEADBEEF);
  ASSERT_TRUE(runner.Run(m.words, c));
  const auto words = runner.Read(0x100, 8);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(words[i], 0xFF0080FFu) << i;
  for (uint32_t i = 4; i < 8; ++i) EXPECT_EQ(words[i], 0xDEADBEEFu) << i;
}

}  // namespace
}  // namespace rex::graphics
