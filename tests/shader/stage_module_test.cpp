// Stage code in translated modules: every host vertex shader type with planes, vertex kill and
// point outputs, and pixel shaders under each output setting, all validated by SPIRV-Tools.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::CountLines;
using shader_test::TranslateWords;

// r1 = vertex data, oPos = r1, oPts = r1 (size, edge flag, kill), o0 = r1.
std::vector<uint32_t> VertexShader() {
  // Both control-flow instructions are added after the code they describe, so the clause below can
  // use an address taken before the first instruction went in.
  Program p(2);
  const uint32_t at = p.Here();
  p.Add(VertexFetch({.dest = 1, .format = 38, .stride = 4}));
  p.Add(ExportMove(62, R(1)));
  p.Add(ExportMove(63, R(1), "xyz"));
  p.Add(ExportMove(0, R(1)));
  p.AddCf(Alloc(1, 1));
  // The sequence holds one letter per instruction in the order they were added: one vertex fetch,
  // then three exports. Adding an instruction means changing count and sequence together.
  p.AddCf(Exec({.opcode = kExecEnd, .address = at, .count = 4, .sequence = "faaa"}));
  return p.Words();
}

// oC0 = r0 after a kill_gt of r0 against c0; oDepth from r1 when asked.
std::vector<uint32_t> PixelShader(bool depth) {
  Program p(1);
  const uint32_t at = p.Here();
  p.Add(Alu({.vector_op = 25, .src1 = R(0), .src2 = C(0)}));
  p.Add(ExportMove(0, R(0)));
  if (depth) {
    p.Add(ExportMove(61, R(1), "x"));
  }
  p.AddCf(Alloc(2, 1));
  // Count and sequence must follow the optional depth export: three instructions and "aaa" with
  // it, two and "aa" without. A count left at two would drop the oDepth export from the clause.
  p.AddCf(Exec({.opcode = kExecEnd,
                .address = at,
                .count = depth ? 3u : 2u,
                .sequence = depth ? "aaa" : "aa"}));
  return p.Words();
}

// Covers 2 versions, 11 types, 3 extra settings and 3 register counts, 198 modules in all.
// TranslateWords fails the test itself on a module the validator refuses; the check of valid adds
// that no fatal translation error occurred.
TEST(StageModules, EveryHostVertexShaderTypeValidates) {
  for (const uint32_t version : {0x10000u, 0x10500u}) {
    // SPIR-V 1.5 gets the constructor flag and 1.0 does not. The version is then set explicitly,
    // so it follows the loop whatever the constructor chose.
    SpirvShaderTranslator::Features features(version == 0x10500);
    features.module_version = version;
    for (uint32_t type = 0; type <= 10; ++type) {
      // The list type is spelled out because uint64_t and unsigned long long can be different
      // types, and a braced list of mixed types cannot be deduced.
      for (const uint64_t extra : std::initializer_list<uint64_t>{
               uint64_t(0), uint64_t(3) << 25 | uint64_t(1) << 16,
               uint64_t(2) << 25 | 1ull << 28 | 1ull << 29 | 3ull << 30}) {
        // The shader writes r1 and so needs two registers; the counts lie below, at and above that
        // need.
        for (const uint32_t registers : {1u, 2u, 4u}) {
          // The parts must not share bits: the register count starts at bit 17, the extras use bit
          // 16 and bits 25 to 31, and the type starts at bit 32. With no extras, 4 registers and
          // type 8 give 0x800080003.
          const uint64_t modification =
              0x3 | extra | uint64_t(registers) << 17 | uint64_t(type) << 32;
          const auto module =
              TranslateWords(features, ShaderType::Vertex, VertexShader(), modification);
          EXPECT_TRUE(module.valid) << "type " << type << " extra " << extra;
        }
      }
    }
  }
}

TEST(StageModules, PixelOutputSettingsValidate) {
  struct Setting {
    std::string name;
    bool demote, sample_mask, interlock;
    uint32_t scale;
  };
  const Setting settings[] = {{"host attachments", false, false, false, 1},
                              {"demote", true, false, false, 1},
                              {"sample mask export", false, true, false, 1},
                              {"resolution scale 3", false, false, false, 3}};
  for (const Setting& s : settings) {
    // Both features are assigned after construction, so each is on in its own row alone, whatever
    // the constructor flag enables.
    SpirvShaderTranslator::Features features(true);
    features.demote_to_helper = s.demote;
    features.sample_mask_export = s.sample_mask;
    SpirvShaderTranslator::Settings translator_settings;
    translator_settings.resolution_scale_x = translator_settings.resolution_scale_y = s.scale;
    for (const bool depth : {false, true}) {
      for (uint32_t mode = 0; mode < 4; ++mode) {
        for (const uint64_t param_gen : std::initializer_list<uint64_t>{
                 0, 1ull << 40 | 1ull << 41, 1ull << 40 | 1ull << 41 | 1ull << 45}) {
          // Mode takes bits 46 and 47, just above the highest param_gen bit, 45, so each of the 96
          // combinations keeps its fields apart.
          const uint64_t modification = 0x1 | uint64_t(3) << 32 | uint64_t(mode) << 46 | param_gen;
          // Translator and shader are built anew for each combination, so nothing kept from an
          // earlier translation can influence the next.
          SpirvShaderTranslator translator(features, translator_settings);
          auto shader = shader_test::Analyzed(ShaderType::Pixel, PixelShader(depth));
          const auto module = shader_test::Translate(translator, *shader, modification);
          EXPECT_TRUE(module.valid) << s.name << " mode " << mode;
          // The sample mask is looked for in mode 0 only; the other modes are just validated. The
          // count may exceed one, since the name shows up wherever the variable is declared or
          // used.
          if (s.sample_mask && mode == 0) {
            EXPECT_GT(CountLines(module.disassembly, "gl_SampleMask"), 0u) << s.name;
          }
        }
      }
    }
  }
}

TEST(StageModules, EmptyEpilogueAndDepthOnly) {
  SpirvShaderTranslator translator(SpirvShaderTranslator::Features(true));
  // No colour, no depth and no kill: the epilogue adds nothing after the guest code.
  Program p(1);
  p.AddCf(Exec({.opcode = kExecEnd}));
  auto shader = shader_test::Analyzed(ShaderType::Pixel, p.Words());
  const auto module =
      shader_test::Translate(translator, *shader, translator.DefaultPixelModification(1));
  EXPECT_EQ(CountLines(module.disassembly, "OpKill"), 0u);
  EXPECT_EQ(CountLines(module.disassembly, "gl_FragDepth"), 0u);
  for (const uint32_t mode : {2u, 3u}) {
    // This module comes straight from the translator as bytes, with no guest shader and without
    // the Translate helper, so it has to be converted and validated here.
    const auto words = shader_test::ToWords(translator.MakeDepthOnlyPixelShader(mode));
    EXPECT_EQ(shader_test::ValidationError(words), "") << "mode " << mode;
    const std::string text = shader_test::Disassemble(words);
    EXPECT_GT(CountLines(text, "OpStore %gl_FragDepth"), 0u) << "mode " << mode;
    EXPECT_EQ(CountLines(text, "OpKill"), 0u) << "mode " << mode;
  }
}

}  // namespace
}  // namespace rex::graphics
