// Texture fetch translation: the binding lists with their names and shared entries, the binding
// words a translation records, and the errors of unsupported forms; every module validated.

#include <gtest/gtest.h>

#include <string>

#include "tests/shader/spirv_support.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::CountLines;
using shader_test::Module;

// A pixel shader running the fetches one after another into r1.
std::vector<uint32_t> FetchProgram(const std::vector<TextureFetchArgs>& fetches) {
  // Rounds up to clauses of at most six fetches: ten fetches give (10 + 5) / 6 = 2 clauses, the
  // first with six and the second with four.
  const uint32_t execs = uint32_t((fetches.size() + 5) / 6);
  // Two control-flow instructions share one slot, so the slot count is half the clause count,
  // rounded up.
  Program p((execs + 1) / 2);
  for (uint32_t e = 0; e < execs; ++e) {
    const uint32_t at = p.Here();
    uint32_t count = 0;
    // The index runs over the whole list while count restarts in each clause. For ten fetches the
    // second clause starts at index 6 and ends with count 4.
    for (size_t i = 6 * e; i < fetches.size() && i < 6 * e + 6; ++i, ++count) {
      TextureFetchArgs args = fetches[i];
      // A destination of 0 is moved to r1, so no fetch in the program overwrites r0 for the ones
      // after it.
      if (args.dest == 0) args.dest = 1;
      p.Add(TextureFetch(args));
    }
    // Only the last clause carries the end opcode; an earlier one would end the shader before the
    // remaining fetches.
    p.AddCf(Exec({.opcode = e + 1 == execs ? kExecEnd : kExec,
                  .address = at,
                  .count = count,
                  .sequence = std::string(count, 'f')}));
  }
  return p.Words();
}

// What one translation leaves behind: the module, and the binding words copied out of the shader
// so that they outlive it.
struct Translated {
  Module module;
  std::vector<uint32_t> texture_words, sampler_words;
};

Translated TranslateFetches(const std::vector<TextureFetchArgs>& fetches,
                            ShaderType type = ShaderType::Pixel) {
  SpirvShaderTranslator translator(SpirvShaderTranslator::Features(true));
  auto shader = shader_test::Analyzed(type, FetchProgram(fetches));
  const uint64_t modification = type == ShaderType::Pixel
                                    ? translator.DefaultPixelModification(2)
                                    : translator.DefaultVertexModification(2, 0);
  Translated t;
  t.module = shader_test::Translate(translator, *shader, modification);
  // The words are recorded on the shader during translation, so they are read only after Translate
  // has returned.
  t.texture_words = shader->texture_binding_words();
  t.sampler_words = shader->sampler_binding_words();
  return t;
}

// Counts the debug-name lines for exactly this name. The space after the id and the closing quote
// keep a longer name from matching: "xe_sampler3_llp" does not count "xe_sampler3_llp_a16". A
// result of 1 therefore means one shared entry, and 2 would mean a duplicate.
size_t Named(const Module& module, const std::string& name) {
  return CountLines(module.disassembly, "OpName %" + name + " \"" + name + "\"");
}

TEST(TextureFetchBindings, SharedSamplersAndTheirNames) {
  const TextureFetchArgs linear{
      .constant = 3, .mag_filter = 1, .min_filter = 1, .mip_filter = 0, .aniso_filter = 0};
  TextureFetchArgs second = linear;
  // Only the coordinate register differs, which is no part of a binding, so both fetches must end
  // up on the same sampler and the same texture entries.
  second.src = 2;
  const Translated shared = TranslateFetches({linear, second});
  EXPECT_EQ(Named(shared.module, "xe_sampler3_llp_a0"), 1u);
  EXPECT_EQ(shared.sampler_words.size(), 1u);
  // One fetch creates an unsigned and a signed entry for its texture, told apart by the last
  // letter.
  EXPECT_EQ(Named(shared.module, "xe_texture3_2d_u"), 1u);
  EXPECT_EQ(Named(shared.module, "xe_texture3_2d_s"), 1u);

  // Filter values 5 and 6 both lead to the a16 sampler, while 7 gives a name without an anisotropy
  // suffix. Three fetches therefore need two samplers.
  TextureFetchArgs a16 = linear, a16_folded = linear, from_constant = linear;
  a16.aniso_filter = 5;
  a16_folded.aniso_filter = 6;
  from_constant.aniso_filter = 7;
  const Translated aniso = TranslateFetches({a16, a16_folded, from_constant});
  EXPECT_EQ(Named(aniso.module, "xe_sampler3_llp_a16"), 1u);
  EXPECT_EQ(Named(aniso.module, "xe_sampler3_llp"), 1u);
  EXPECT_EQ(aniso.sampler_words.size(), 2u);
}

TEST(TextureFetchBindings, DimensionsNameTheirImageKindsAndRecordTheirWords) {
  // Dimension 2 creates both 2D and 3D entries, so constant 5 yields four textures. The cube and
  // the 2D fetch yield two each, which makes eight.
  const Translated t = TranslateFetches({{.constant = 5, .dimension = 2},
                                         {.constant = 7, .dimension = 3},
                                         {.constant = 9, .dimension = 0}});
  for (const char* name :
       {"xe_texture5_2d_u", "xe_texture5_2d_s", "xe_texture5_3d_u", "xe_texture5_3d_s",
        "xe_texture7_cube_u", "xe_texture7_cube_s", "xe_texture9_2d_u", "xe_texture9_2d_s"}) {
    EXPECT_EQ(Named(t.module, name), 1u) << name;
  }
  // Words: fetch constant, dimension at bit 5, signed at bit 7, in creation order.
  const std::vector<uint32_t> expected = {
      5 | 1 << 5, 5 | 1 << 5 | 1 << 7, 5 | 2 << 5, 5 | 2 << 5 | 1 << 7,
      7 | 3 << 5, 7 | 3 << 5 | 1 << 7, 9 | 1 << 5, 9 | 1 << 5 | 1 << 7};
  EXPECT_EQ(t.texture_words, expected);
  // Samplers get the binding numbers after the textures.
  EXPECT_EQ(CountLines(t.module.disassembly, "OpDecorate %xe_sampler5_fff Binding 8"), 1u);
}

TEST(TextureFetchBindings, ConstantOnlyResultsFetchNothing) {
  // The swizzle asks for the constants 0 and 1 and for no fetched component, so neither a texture
  // nor a sampler may be bound.
  const Translated t = TranslateFetches({{.dest_swizzle = "01__", .constant = 4}});
  EXPECT_TRUE(t.texture_words.empty());
  EXPECT_TRUE(t.sampler_words.empty());
  EXPECT_EQ(CountLines(t.module.disassembly, "OpImageSample"), 0u);
}

TEST(TextureFetchErrors, UnsupportedFormsReportAndWriteZero) {
  struct Case {
    std::string name;
    TextureFetchArgs fetch;
    ShaderType type;
    std::string message;
  };
  // The last two cases share a message: a vertex shader has no implicit derivatives to compute a
  // level from, and register gradients replace them in a pixel shader.
  const std::vector<Case> cases = {
      {"getBCF", {.opcode = 16}, ShaderType::Pixel, "getBCF is unimplemented"},
      {"getCompTexLOD in a vertex shader",
       {.opcode = 17},
       ShaderType::Vertex,
       "getCompTexLOD used with explicit LOD or gradients - contradicts MSDN"},
      {"getCompTexLOD with register gradients",
       {.opcode = 17, .use_register_gradients = true},
       ShaderType::Pixel,
       "getCompTexLOD used with explicit LOD or gradients - contradicts MSDN"},
  };
  for (const Case& c : cases) {
    const Translated t = TranslateFetches({c.fetch}, c.type);
    EXPECT_TRUE(t.module.valid) << c.name << ": the error is not fatal";
    // Stops the test here if the count is wrong, since the next line reads the first error.
    ASSERT_EQ(t.module.errors.size(), 1u) << c.name;
    EXPECT_EQ(t.module.errors[0].message, c.message) << c.name;
    // A refused fetch must not leave a texture binding behind, or the host would be asked for a
    // texture that the module never samples.
    EXPECT_TRUE(t.texture_words.empty()) << c.name;
  }
}

TEST(TextureFetchModules, EveryKindValidates) {
  // Each opcode, dimension and LOD source in pixel and vertex shaders.
  for (const ShaderType type : {ShaderType::Pixel, ShaderType::Vertex}) {
    // Two shader types, four dimensions and both coordinate forms make sixteen modules, each
    // holding the whole list of fetches.
    for (uint32_t dimension = 0; dimension < 4; ++dimension) {
      for (const bool unnormalized : {false, true}) {
        std::vector<TextureFetchArgs> fetches = {
            {.opcode = 24, .src_swizzle = "xxx"},
            {.opcode = 25},
            {.opcode = 26},
            {.opcode = 1, .unnormalized = unnormalized, .dimension = dimension},
            {.opcode = 1,
             .unnormalized = unnormalized,
             .vol_mag_filter = 1,
             .vol_min_filter = 0,
             .use_register_lod = true,
             .lod_bias_sixteenths = 5,
             .dimension = dimension,
             .offset_x_halves = 3},
            {.opcode = 1,
             .unnormalized = unnormalized,
             .use_register_gradients = true,
             .dimension = dimension},
            {.opcode = 1,
             .unnormalized = unnormalized,
             .use_computed_lod = false,
             .dimension = dimension},
            {.opcode = 18, .dimension = dimension},
            {.opcode = 19, .unnormalized = unnormalized, .mip_filter = 1, .dimension = dimension},
        };
        // Opcode 17 reports an error in vertex shaders, as the error test shows, so it joins the
        // pixel list only. That list then has ten fetches and spills into a second clause.
        if (type == ShaderType::Pixel) fetches.push_back({.opcode = 17, .dimension = dimension});
        const Translated t = TranslateFetches(fetches, type);
        EXPECT_TRUE(t.module.valid) << "dimension " << dimension;
      }
    }
  }
}

}  // namespace
}  // namespace rex::graphics
