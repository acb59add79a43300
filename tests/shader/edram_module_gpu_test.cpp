// EDRAM render-target emulation modules: every shader kind under every setting validated by
// SPIRV-Tools, EDRAM accesses only inside the interlock, and the interlock-free build differing
// from the real one in the interlock's own lines only.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/shader/edram_support.h"
#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"

namespace rex::graphics {
namespace {

using shader_test::CountLines;
using shader_test::EdramPixelModification;
using shader_test::EdramPixelWords;
using shader_test::EdramProgram;
using shader_test::InterlockFreeTranslator;

struct ShaderKind {
  std::string name;
  EdramProgram program;
};
// The braces fill EdramProgram in the order targets, kill, depth. The depth flag decides what the
// test expects: the first two rows must contain the early test's derivatives, the last two must
// not.
const ShaderKind kKinds[] = {
    {"one target, early test", {1, false, false}},
    {"four targets with kill, early test deferring", {4, true, false}},
    {"depth written, late test", {2, false, true}},
    {"kill and depth, late test", {1, true, true}},
};

struct Configuration {
  std::string name;
  uint32_t version = 0x10500;
  bool sample_interlock = false;
  bool demote = false;
  bool two_samples_native = false;  // host_2x_msaa_no_targets
  uint32_t scale = 1;
};
// Fields a row leaves out keep their defaults, so the first row means version 0x10500, pixel
// interlock and scale 1. Rows are positional: a field added to Configuration anywhere but at the
// end shifts the later values.
const Configuration kConfigurations[] = {
    {"pixel interlock, SPIR-V 1.5"},
    {"sample interlock", 0x10500, true},
    {"SPIR-V 1.0 uniform buffers", 0x10000},
    {"SPIR-V 1.3", 0x10300, true},
    {"demote to helper", 0x10500, false, true},
    {"native two-sample pattern", 0x10500, false, false, true},
    {"resolution scale 2", 0x10500, false, false, false, 2},
};

SpirvShaderTranslator::Features FeaturesOf(const Configuration& c) {
  SpirvShaderTranslator::Features features(false);
  features.module_version = c.version;
  features.storage_buffer_limit = 0xFFFFFFFF;
  features.sample_interlock = c.sample_interlock;
  features.demote_to_helper = c.demote;
  features.pixel_stores = true;
  return features;
}

SpirvShaderTranslator::Settings SettingsOf(const Configuration& c) {
  SpirvShaderTranslator::Settings settings;
  // Stays on for the interlock-free build too: InterlockFreeTranslator leaves the lines out
  // through its own set_omit_interlock switch, so both builds take the same settings.
  settings.edram_interlock = true;
  settings.host_2x_msaa_no_targets = c.two_samples_native;
  settings.resolution_scale_x = settings.resolution_scale_y = c.scale;
  return settings;
}

// Filters the listing line by line and counts the dropped lines in `removed`, which is reset
// first. Kept lines are written back with a newline each, so a raw listing compared with the
// result has to end in one as well.
std::string WithoutInterlockLines(const std::string& text, size_t& removed) {
  std::istringstream in(text);
  std::string out;
  removed = 0;
  for (std::string line; std::getline(in, line);) {
    // Two spellings are needed because find is case-sensitive: capability, execution mode, begin
    // and end carry "Interlock", while the extension name is lower case.
    if (line.find("Interlock") != std::string::npos ||
        line.find("fragment_shader_interlock") != std::string::npos) {
      ++removed;
      continue;
    }
    out += line + "\n";
  }
  return out;
}

// Line numbers of `needle` in `text`.
std::vector<size_t> LineNumbers(const std::string& text, const std::string& needle) {
  std::istringstream in(text);
  std::vector<size_t> numbers;
  // Numbers count from zero, and a line holding the needle twice is listed once. Begin, end and
  // access positions share this numbering, so they can be compared directly.
  size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (line.find(needle) != std::string::npos) numbers.push_back(n);
  }
  return numbers;
}

// Works on the disassembled text of each pair of configuration and kind. The ASSERTs cover what
// later steps depend on, such as begin[0] and end[0] existing, and stop the whole test; `what`
// names the pair in the messages.
TEST(EdramModules, EveryKindUnderEverySettingValidatesWithAccessesInsideTheInterlock) {
  for (const Configuration& c : kConfigurations) {
    for (const ShaderKind& kind : kKinds) {
      SpirvShaderTranslator translator(FeaturesOf(c), SettingsOf(c));
      auto shader = shader_test::Analyzed(ShaderType::Pixel, EdramPixelWords(kind.program));
      const auto module = shader_test::Translate(translator, *shader, EdramPixelModification());
      const std::string what = c.name + ", " + kind.name;
      ASSERT_TRUE(module.valid) << what;
      const std::string& text = module.disassembly;
      EXPECT_EQ(CountLines(text, "OpExtension \"SPV_EXT_fragment_shader_interlock\""), 1u) << what;
      EXPECT_EQ(
          CountLines(text, c.sample_interlock ? "OpCapability FragmentShaderSampleInterlockEXT"
                                              : "OpCapability FragmentShaderPixelInterlockEXT"),
          1u)
          << what;
      EXPECT_EQ(CountLines(text, c.sample_interlock ? "SampleInterlockOrderedEXT"
                                                    : "PixelInterlockOrderedEXT"),
                1u)
          << what;
      // No host attachments: every colour and depth goes through the buffer.
      EXPECT_EQ(CountLines(text, "xe_out_fragment_data"), 0u) << what;
      EXPECT_EQ(CountLines(text, "gl_FragDepth"), 0u) << what;
      EXPECT_EQ(CountLines(text, "OpKill"), 0u) << what;
      const auto begin = LineNumbers(text, "OpBeginInvocationInterlockEXT");
      const auto end = LineNumbers(text, "OpEndInvocationInterlockEXT");
      ASSERT_EQ(begin.size(), 1u) << what;
      ASSERT_EQ(end.size(), 1u) << what;
      // Counting keeps the order checks from passing on an empty match list. The bound of four
      // covers the depth/stencil samples alone, so it is the same for one target and for four.
      size_t edram_accesses = 0;
      // An access counts as inside when its line lies strictly between the two interlock lines of
      // the listing. This compares positions in the text, which is why exactly one begin and one
      // end are asserted first.
      for (size_t line : LineNumbers(text, "%xe_edram %int_0")) {
        EXPECT_GT(line, begin[0]) << what;
        EXPECT_LT(line, end[0]) << what;
        ++edram_accesses;
      }
      // Four samples of depth/stencil plus two words of four samples per target.
      EXPECT_GE(edram_accesses, 4u) << what;
      // The early test branches a quad without coverage past the body.
      const bool early = !kind.program.depth;
      EXPECT_EQ(CountLines(text, "OpDPdxFine") > 0, early) << what;
      // The StorageBuffer class entered core SPIR-V with 1.3. Before that a writable buffer is a
      // Uniform variable whose type is decorated BufferBlock, the form the 0x10000 row reaches.
      if (c.version < 0x10300) {
        EXPECT_GT(CountLines(text, "OpDecorate %XeEdram BufferBlock"), 0u) << what;
      }
    }
  }
  // A depth-only module tests late and writes no colour.
  for (const Configuration& c : kConfigurations) {
    SpirvShaderTranslator translator(FeaturesOf(c), SettingsOf(c));
    const auto words = shader_test::ToWords(translator.MakeDepthOnlyPixelShader(0));
    EXPECT_EQ(shader_test::ValidationError(words), "") << c.name;
    const std::string text = shader_test::Disassemble(words);
    EXPECT_EQ(CountLines(text, "OpBeginInvocationInterlockEXT"), 1u) << c.name;
    EXPECT_EQ(CountLines(text, "UnpackHalf2x16"), 0u) << c.name;
  }
}

TEST(EdramModules, InterlockFreeBuildDiffersOnlyInTheInterlockLines) {
  for (const Configuration& c : kConfigurations) {
    for (const ShaderKind& kind : kKinds) {
      const std::string what = c.name + ", " + kind.name;
      SpirvShaderTranslator real(FeaturesOf(c), SettingsOf(c));
      InterlockFreeTranslator free(FeaturesOf(c), SettingsOf(c));
      auto shader_a = shader_test::Analyzed(ShaderType::Pixel, EdramPixelWords(kind.program));
      auto shader_b = shader_test::Analyzed(ShaderType::Pixel, EdramPixelWords(kind.program));
      const auto with = shader_test::Translate(real, *shader_a, EdramPixelModification());
      const auto without = shader_test::Translate(free, *shader_b, EdramPixelModification());
      size_t removed = 0;
      // Text equality covers ids and instruction order as well, so leaving the interlock out must
      // not renumber or move anything else.
      const std::string stripped = WithoutInterlockLines(with.disassembly, removed);
      // Extension, capability, execution mode, begin and end.
      EXPECT_EQ(removed, 5u) << what;
      EXPECT_EQ(stripped, without.disassembly) << what;
      size_t none = 0;
      WithoutInterlockLines(without.disassembly, none);
      EXPECT_EQ(none, 0u) << what;
    }
  }
}

}  // namespace
}  // namespace rex::graphics
