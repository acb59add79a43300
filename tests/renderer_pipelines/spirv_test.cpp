// The SPIR-V rewrites on modules from glslang, every result through the validator.

#include "dudovu_z_orovorad/src/spirv.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.h>

#include "dudovu_z_orovorad/src/glsl.h"

namespace dudovu_z_orovorad {
namespace {

// The context and the diagnostic are C objects that have to be freed by hand, so the result is
// kept and returned only after both are destroyed. The validator's message goes into the test's
// output.
bool Valid(const std::vector<uint32_t>& words) {
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
  spv_diagnostic diagnostic = nullptr;
  const bool ok =
      spvValidateBinary(context, words.data(), words.size(), &diagnostic) == SPV_SUCCESS;
  if (!ok && diagnostic) ADD_FAILURE() << diagnostic->error;
  spvDiagnosticDestroy(diagnostic);
  spvContextDestroy(context);
  return ok;
}

// The OpName strings of a module, "id name" each, in module order.
std::vector<std::string> Names(const std::vector<uint32_t>& words) {
  std::vector<std::string> names;
  // Five header words come first. After them, each instruction's first word holds its length in
  // words in the upper half and its opcode in the lower half, so adding the length leads to the
  // next one.
  for (size_t at = 5; at < words.size(); at += words[at] >> 16) {
    // Opcode 5 is OpName. Its word 1 is the named id, which is skipped here: the entries hold the
    // string alone.
    if ((words[at] & 0xFFFF) != 5) continue;
    std::string name;
    // The string starts at word 2, four characters to a word, lowest byte first. Character 5 is
    // therefore bits 8 to 15 of words[at + 3]. A zero byte ends it.
    for (size_t i = 0; i < 4 * ((words[at] >> 16) - 2); ++i) {
      const char c = char((words[at + 2 + i / 4] >> (8 * (i % 4))) & 0xFF);
      if (c == 0) break;
      name += c;
    }
    names.push_back(name);
  }
  return names;
}

size_t CountOpcode(const std::vector<uint32_t>& words, uint32_t opcode) {
  size_t n = 0;
  for (size_t at = 5; at < words.size(); at += words[at] >> 16) n += (words[at] & 0xFFFF) == opcode;
  return n;
}

// Images take bindings 0 to 2 of set 3 and samplers 3 and 4. Their one-letter names let a test
// pick them out by length, and the two blocks outside the set serve the renaming by Parse.
const char* kPixel = R"(#version 450
layout(set = 3, binding = 0) uniform texture2D a;
layout(set = 3, binding = 1) uniform texture2D b;
layout(set = 3, binding = 2) uniform texture2D c;
layout(set = 3, binding = 3) uniform sampler s;
layout(set = 3, binding = 4) uniform sampler r;
layout(set = 1, binding = 0) uniform Constants { vec4 scale; } constants;
layout(push_constant) uniform Push { vec4 bias; } push;
layout(location = 0) out vec4 color;
void main() {
  color = texture(sampler2D(a, s), vec2(0.5)) + texture(sampler2D(b, r), vec2(0.5)) +
          texture(sampler2D(c, s), vec2(0.25)) * constants.scale + push.bias;
}
)";

TEST(SpirvModuleParse, NamesGoAfterTheSourceInstructions) {
  const std::vector<uint32_t> module = CompileGlsl(1, kPixel, "spirv test");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(CountOpcode(module, 3), 1u);  // glslang writes an OpSource
  // The first two entries name the uniform block at set 1, binding 0 and the push constants. The
  // third points at set 7, binding 7, which the shader does not have, so it must add no name.
  const auto named = SpirvModule::Parse(
      module.data(), module.size(),
      {{1, 0, false, "ConstantsRenamed"}, {0, 0, true, "PushRenamed"}, {7, 7, false, "none"}});
  EXPECT_TRUE(Valid(named));
  EXPECT_EQ(CountOpcode(named, 3), 1u);
  const auto names = Names(named);
  EXPECT_EQ(std::count(names.begin(), names.end(), "ConstantsRenamed"), 2);  // variable, block
  EXPECT_EQ(std::count(names.begin(), names.end(), "PushRenamed"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "none"), 0);
  // Without entries the module comes back word for word.
  EXPECT_EQ(SpirvModule::Parse(module.data(), module.size(), {}), module);
}

TEST(SpirvModuleParse, AModuleWithoutSourceGetsOne) {
  const std::vector<uint32_t> module = CompileGlsl(1, kPixel, "spirv test");
  // The module without its OpSource and OpSourceExtension lines.
  std::vector<uint32_t> bare(module.begin(), module.begin() + 5);
  for (size_t at = 5; at < module.size(); at += module[at] >> 16) {
    const uint32_t opcode = module[at] & 0xFFFF;
    if (opcode == 3 || opcode == 4) continue;
    bare.insert(bare.end(), module.begin() + at, module.begin() + at + (module[at] >> 16));
  }
  ASSERT_EQ(CountOpcode(bare, 3), 0u);
  const auto parsed = SpirvModule::Parse(bare.data(), bare.size(), {{1, 0, false, "k"}});
  EXPECT_TRUE(Valid(parsed));
  EXPECT_EQ(CountOpcode(parsed, 3), 1u);
  // Each of the three added instructions is 3 words long. A name "k" takes the opcode word, the id
  // and one word for the letter with its ending zero, so 9 words are added in all.
  EXPECT_EQ(parsed.size(), bare.size() + 3 + 2 * 3);  // OpSource 0 0, two names of "k"
}

TEST(SpirvModuleRebind, TexturesAndSamplersAreNamedByTheirPlace) {
  std::vector<uint32_t> module = CompileGlsl(1, kPixel, "spirv test");
  const std::vector<uint32_t> before = module;
  ASSERT_TRUE(SpirvModule::Rebind(module, 3, "xe_ps_", 32, 16));
  EXPECT_TRUE(Valid(module));
  // Word 3 of the header is the id bound.
  EXPECT_EQ(module[3], before[3]);  // no id added
  const auto names = Names(module);
  // Samplers are counted from 0 on their own: bindings 3 and 4 become s0 and s1.
  for (const char* name : {"xe_ps_t0", "xe_ps_t1", "xe_ps_t2", "xe_ps_s0", "xe_ps_s1"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
  for (const char* name : {"a", "b", "c", "s", "r"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
  }
  // Limits and places: the module stays as it was.
  struct Case {
    const char* name;
    std::string source;
    uint32_t max_textures;
  };
  std::string low_sampler = kPixel;
  // Both replacements have the same 11 characters in length. The second search includes "texture2D
  // c", so it cannot hit the sampler that has just moved to binding 2.
  low_sampler.replace(low_sampler.find("binding = 3) uniform sampler"), 11, "binding = 2");
  low_sampler.replace(low_sampler.find("binding = 2) uniform texture2D c"), 11, "binding = 3");
  // The second case keeps the shader as it is and lowers the limit to 2, below its three images.
  const std::vector<Case> cases = {
      {"a sampler below the images", low_sampler, 32},
      {"more images than allowed", kPixel, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> words = CompileGlsl(1, c.source, "spirv test");
    ASSERT_FALSE(words.empty());
    const std::vector<uint32_t> unchanged = words;
    EXPECT_FALSE(SpirvModule::Rebind(words, 3, "xe_ps_", c.max_textures, 16));
    EXPECT_EQ(words, unchanged);
  }
  std::vector<uint32_t> constants_set = CompileGlsl(1, kPixel, "spirv test");
  EXPECT_FALSE(SpirvModule::Rebind(constants_set, 1, "xe_ps_", 32, 16));  // a block in the set
}

TEST(SpirvModuleRebind, UnnamedVariablesGetNamesBeforeTheFirstName) {
  const std::vector<uint32_t> module = CompileGlsl(1, kPixel, "spirv test");
  // The module without the OpNames of its five texture and sampler variables.
  std::vector<uint32_t> stripped(module.begin(), module.begin() + 5);
  for (size_t at = 5; at < module.size(); at += module[at] >> 16) {
    std::vector<uint32_t> one(module.begin(), module.begin() + 5);
    // Puts a single instruction behind a copy of the header, so that Names can decode it as a
    // module of its own.
    one.insert(one.end(), module.begin() + at, module.begin() + at + (module[at] >> 16));
    const auto name = Names(one);
    if (name.size() == 1 && name[0].size() == 1) continue;  // a, b, c, s, r
    stripped.insert(stripped.end(), one.begin() + 5, one.end());
  }
  const auto old_names = Names(stripped);
  ASSERT_FALSE(old_names.empty());
  ASSERT_TRUE(SpirvModule::Rebind(stripped, 3, "xe_ps_", 32, 16));
  EXPECT_TRUE(Valid(stripped));
  const auto names = Names(stripped);
  ASSERT_EQ(names.size(), old_names.size() + 5);
  // The new names, in the variables' module order, before the names that were there.
  std::vector<std::string> added(names.begin(), names.begin() + 5);
  // Sorted so that the comparison does not depend on the order in which the five were added.
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added,
            (std::vector<std::string>{"xe_ps_s0", "xe_ps_s1", "xe_ps_t0", "xe_ps_t1", "xe_ps_t2"}));
  // The names that were there follow the five new ones, complete and in their old order.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 5, names.end()), old_names);
  EXPECT_EQ(stripped[3], module[3]);
  // Nothing named at all: left as it is.
  std::vector<uint32_t> nameless(module.begin(), module.begin() + 5);
  for (size_t at = 5; at < module.size(); at += module[at] >> 16) {
    if ((module[at] & 0xFFFF) == 5) continue;
    nameless.insert(nameless.end(), module.begin() + at, module.begin() + at + (module[at] >> 16));
  }
  const auto unchanged = nameless;
  EXPECT_FALSE(SpirvModule::Rebind(nameless, 3, "xe_ps_", 32, 16));
  EXPECT_EQ(nameless, unchanged);
}

}  // namespace
}  // namespace dudovu_z_orovorad
