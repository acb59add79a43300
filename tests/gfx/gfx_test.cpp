// Parts of the graphics layer that need no GPU: the numbers the renderer stores, the size of
// texture levels, and the reflection of SPIR-V modules.
#include <gtest/gtest.h>

#include "platform/gfx/resources.h"
#include "platform/gfx/spirv_reflect.h"
#include "tests/gfx/gfx_test_util.h"

namespace gfx::testing {
namespace {

// The renderer keeps these numbers in its pipeline files; they must never move.
TEST(GfxNumbers, StoredValuesKeepTheirNumbers) {
  // Enumerators of many different enums convert to int, so one table can hold them all. A failure
  // prints only the two numbers, so the entry has to be found by its expected value.
  const std::pair<int, int> values[] = {
      {PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 1},
      {PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 2},
      {PRIMITIVE_TOPOLOGY_POINT_LIST, 3},
      {PRIMITIVE_TOPOLOGY_LINE_LIST, 4},
      {PRIMITIVE_TOPOLOGY_LINE_STRIP, 5},
      {CULL_MODE_NONE, 1},
      {CULL_MODE_FRONT, 2},
      {CULL_MODE_BACK, 3},
      {FILL_MODE_WIREFRAME, 1},
      {FILL_MODE_SOLID, 2},
      {COMPARISON_FUNC_NEVER, 1},
      {COMPARISON_FUNC_ALWAYS, 8},
      {STENCIL_OP_KEEP, 1},
      {STENCIL_OP_DECR_WRAP, 8},
      {BLEND_FACTOR_ZERO, 1},
      {BLEND_FACTOR_ONE, 2},
      {BLEND_FACTOR_SRC_COLOR, 3},
      {BLEND_FACTOR_INV_SRC_COLOR, 4},
      {BLEND_FACTOR_SRC_ALPHA, 5},
      {BLEND_FACTOR_INV_SRC_ALPHA, 6},
      {BLEND_FACTOR_DEST_ALPHA, 7},
      {BLEND_FACTOR_INV_DEST_ALPHA, 8},
      {BLEND_FACTOR_DEST_COLOR, 9},
      {BLEND_FACTOR_INV_DEST_COLOR, 10},
      {BLEND_FACTOR_SRC_ALPHA_SAT, 11},
      {BLEND_FACTOR_BLEND_FACTOR, 12},
      {BLEND_FACTOR_INV_BLEND_FACTOR, 13},
      {BLEND_OPERATION_ADD, 1},
      {BLEND_OPERATION_SUBTRACT, 2},
      {BLEND_OPERATION_REV_SUBTRACT, 3},
      {BLEND_OPERATION_MIN, 4},
      {BLEND_OPERATION_MAX, 5},
      {COLOR_MASK_ALL, 15},
      {TEX_FORMAT_D24_UNORM_S8_UINT, 45},
      {TEX_FORMAT_D32_FLOAT_S8X24_UINT, 20},
      {SHADER_TYPE_VERTEX, 1},
      {SHADER_TYPE_PIXEL, 2},
      {SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, 1},
      {SHADER_RESOURCE_TYPE_TEXTURE_SRV, 2},
      {SHADER_RESOURCE_TYPE_BUFFER_SRV, 3},
      {SHADER_RESOURCE_TYPE_SAMPLER, 6},
      {RESOURCE_STATE_UNDEFINED, 1},
      {RESOURCE_STATE_COPY_DEST, 2048},
      {RESOURCE_STATE_COPY_SOURCE, 4096},
      {BIND_SHADER_RESOURCE, 0x08},
      {BIND_DEPTH_STENCIL, 0x40},
      {PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES, 1},
      {PSO_CREATE_FLAG_ASYNCHRONOUS, 8},
      {PSO_CREATE_FLAG_LINK_FROM_PARTS, 0x10},
  };
  for (const auto& [value, number] : values) EXPECT_EQ(value, number);
  // Looks a format up by its value and checks the name, so an attribute table that has slipped
  // against the enum is noticed.
  EXPECT_STREQ(GetTextureFormatAttribs(TEX_FORMAT_D24_UNORM_S8_UINT).name,
               "TEX_FORMAT_D24_UNORM_S8_UINT");
  EXPECT_EQ(GetTextureFormatAttribs(TEX_FORMAT_X24_TYPELESS_G8_UINT).component_type,
            COMPONENT_TYPE_DEPTH_STENCIL);
}

TEST(GfxMipLevels, SizesOfLevelsAndBlocks) {
  // The sizes are those of level 0 in texels, also for block formats. row is the bytes in one row
  // of texels or blocks, and size covers the whole level with all its depth slices.
  struct Case {
    TextureFormat format;
    ResourceDimension type;
    uint32_t width, height, depth, mip;
    uint64_t row, size;
  } cases[] = {
      {TEX_FORMAT_RGBA8_UNORM, RESOURCE_DIM_TEX_2D, 64, 32, 1, 0, 256, 8192},
      {TEX_FORMAT_RGBA8_UNORM, RESOURCE_DIM_TEX_2D, 64, 32, 1, 6, 4, 4},  // 1x1
      {TEX_FORMAT_RGBA16_FLOAT, RESOURCE_DIM_TEX_2D, 10, 6, 1, 1, 40, 120},
      {TEX_FORMAT_R11G11B10_FLOAT, RESOURCE_DIM_TEX_2D, 8, 8, 1, 0, 32, 256},
      {TEX_FORMAT_D32_FLOAT_S8X24_UINT, RESOURCE_DIM_TEX_2D, 4, 4, 1, 0, 32, 128},
      {TEX_FORMAT_BC1_UNORM, RESOURCE_DIM_TEX_2D, 10, 10, 1, 0, 24, 72},  // 3x3 blocks
      {TEX_FORMAT_BC3_UNORM, RESOURCE_DIM_TEX_2D, 8, 8, 1, 2, 16, 16},    // 2x2 in one block
      {TEX_FORMAT_R8_UNORM, RESOURCE_DIM_TEX_3D, 8, 8, 8, 1, 4, 64},      // depth halves too
  };
  for (const Case& c : cases) {
    TextureDesc desc;
    desc.format = c.format;
    desc.type = c.type;
    desc.width = c.width;
    desc.height = c.height;
    // One field serves both meanings: the slice count for the 3D case, and a single layer for the
    // 2D ones.
    desc.array_size_or_depth = c.depth;
    // Each level halves the sizes, rounding down but not below 1: 64x32 at level 6 is 1x1, 4
    // bytes. RGBA16 at 10x6 level 1 is 5x3 with 8 bytes a texel, so 40 a row and 120 in all. Block
    // sizes round up: 10x10 BC1 takes 3x3 blocks of 8 bytes, so 24 and 72.
    const MipLevelProperties p = GetMipLevelProperties(desc, c.mip);
    EXPECT_EQ(p.row_size, c.row) << GetTextureFormatAttribs(c.format).name << " mip " << c.mip;
    EXPECT_EQ(p.mip_size, c.size) << GetTextureFormatAttribs(c.format).name << " mip " << c.mip;
  }
}

TEST(GfxReflection, ResourcesOfAComputeShader) {
  const std::vector<uint32_t> words = CompileGlsl(SHADER_TYPE_COMPUTE, R"(#version 450
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) uniform Constants { vec4 a; mat4 m; } constants;
layout(set = 0, binding = 1, std430) readonly buffer XeSharedMemory { uint words[]; } memory;
layout(set = 1, binding = 0, std430) buffer Output { uint words[]; } result;
layout(set = 1, binding = 1) uniform texture2D xe_ps_t0[4];
layout(set = 1, binding = 2) uniform sampler xe_ps_s0;
layout(set = 1, binding = 3) uniform sampler2D source;
layout(set = 1, binding = 4, rgba8) uniform writeonly image2D out_texture;
layout(set = 2, binding = 0) uniform utexture3D volume;
layout(push_constant) uniform Push { uint a; float b[3]; } push;
void main() {
  vec4 t = texture(sampler2D(xe_ps_t0[1], xe_ps_s0), vec2(0)) + texture(source, vec2(0));
  t += vec4(texelFetch(volume, ivec3(0), 0));
  imageStore(out_texture, ivec2(0), t * constants.a * constants.m[0].x);
  result.words[0] = memory.words[push.a] + uint(push.b[2]);
}
)");
  ASSERT_FALSE(words.empty());
  // The second argument names the entry point to reflect; the GLSL above defines main.
  const spirv::Reflection r = spirv::Reflect(words, "main");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stage, SHADER_TYPE_COMPUTE);
  // Buffers are expected under their block name, such as Output and not result; textures and
  // samplers under their variable name. type and descriptor are checked separately because neither
  // gives the other: a readonly storage buffer is an SRV and a writable one a UAV, while source is
  // a texture SRV with a combined descriptor.
  struct Want {
    const char* name;
    ShaderResourceType type;
    spirv::Descriptor descriptor;
    uint32_t array_size;
  } wants[] = {
      {"Constants", SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, spirv::Descriptor::kUniformBuffer, 1},
      {"XeSharedMemory", SHADER_RESOURCE_TYPE_BUFFER_SRV, spirv::Descriptor::kStorageBuffer, 1},
      {"Output", SHADER_RESOURCE_TYPE_BUFFER_UAV, spirv::Descriptor::kStorageBuffer, 1},
      {"xe_ps_t0", SHADER_RESOURCE_TYPE_TEXTURE_SRV, spirv::Descriptor::kSampledImage, 4},
      {"xe_ps_s0", SHADER_RESOURCE_TYPE_SAMPLER, spirv::Descriptor::kSampler, 1},
      {"source", SHADER_RESOURCE_TYPE_TEXTURE_SRV, spirv::Descriptor::kCombinedImageSampler, 1},
      {"out_texture", SHADER_RESOURCE_TYPE_TEXTURE_UAV, spirv::Descriptor::kStorageImage, 1},
      {"volume", SHADER_RESOURCE_TYPE_TEXTURE_SRV, spirv::Descriptor::kSampledImage, 1},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.name);
    // Found by name, so the test does not depend on the order in which Reflect lists the
    // resources.
    auto it = std::find_if(r.resources.begin(), r.resources.end(),
                           [&](const spirv::Resource& res) { return res.name == w.name; });
    // Fatal, because the iterator is dereferenced below.
    ASSERT_NE(it, r.resources.end());
    EXPECT_EQ(it->type, w.type);
    EXPECT_EQ(it->descriptor, w.descriptor);
    EXPECT_EQ(it->array_size, w.array_size);
    // An index into the module's words. Word 0 is the SPIR-V magic number, so a zero here would
    // mean that no position was recorded.
    EXPECT_GT(it->binding_word, 0u);
    // The index must point at the binding number itself, not at the start of the instruction that
    // carries it.
    EXPECT_EQ(words[it->binding_word], it->binding);
  }
  // All the wanted names were found above, so an equal count means nothing extra was listed. In
  // particular the push constant block must not appear as a resource.
  EXPECT_EQ(r.resources.size(), std::size(wants));
  auto constants = std::find_if(r.resources.begin(), r.resources.end(),
                                [](const spirv::Resource& res) { return res.name == "Constants"; });
  // 16 bytes for the vec4 and 64 for the mat4.
  EXPECT_EQ(constants->block_size, 80u);
  auto volume = std::find_if(r.resources.begin(), r.resources.end(),
                             [](const spirv::Resource& res) { return res.name == "volume"; });
  // The value SPIR-V uses for a 3D image; 1D is 0 and 2D is 1.
  EXPECT_EQ(volume->image_dim, 2u);
  // It is declared as utexture3D, so its texels are unsigned integers.
  EXPECT_EQ(volume->sampled_kind, spirv::SampledKind::kUint);
  EXPECT_EQ(volume->set, 2u);
  EXPECT_TRUE(r.has_push_constants);
  EXPECT_EQ(r.push_constant_name, "Push");
  // 4 bytes for the uint and 3 * 4 for the array. Under std140 rules each element would take 16
  // bytes and the block 64.
  EXPECT_EQ(r.push_constant_size, 16u) << "push constants are std430: an array stride of 4";
}

TEST(GfxReflection, VertexInputsAndBadModules) {
  const std::vector<uint32_t> words = CompileGlsl(SHADER_TYPE_VERTEX, R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 3) in vec4 color;
layout(location = 0) out vec4 v_color;
void main() { gl_Position = vec4(position, 0, 1); v_color = color; }
)");
  ASSERT_FALSE(words.empty());
  spirv::Reflection r = spirv::Reflect(words, "main");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stage, SHADER_TYPE_VERTEX);
  std::vector<uint32_t> locations = r.input_locations;
  // Sorted on a copy, so the order in which inputs are reported does not matter.
  std::sort(locations.begin(), locations.end());
  // The gap between 0 and 3 has to survive, and the output at location 0 must not be listed, or 0
  // would appear twice.
  EXPECT_EQ(locations, (std::vector<uint32_t>{0, 3}));
  // The module is valid here; only the entry point name is wrong, and that alone must make the
  // reflection fail.
  EXPECT_FALSE(spirv::Reflect(words, "other").ok) << "no such entry point";
  // A SPIR-V header alone takes five words.
  EXPECT_FALSE(spirv::Reflect({1, 2, 3}, "main").ok) << "too short";
  // A valid module with only its first word changed, so the magic number is the one thing that can
  // be rejected.
  std::vector<uint32_t> bad_magic = words;
  bad_magic[0] = 0x12345678;
  EXPECT_FALSE(spirv::Reflect(bad_magic, "main").ok);
  // An instruction whose word count runs past the end of the module.
  std::vector<uint32_t> truncated(words.begin(), words.begin() + 6);
  // The header takes words 0 to 4, so word 5 opens the first instruction. Its high 16 bits hold
  // the length in words: it claims 1000 where the module has one word left.
  truncated[5] = (1000u << 16) | 17u;
  const spirv::Reflection t = spirv::Reflect(truncated, "main");
  EXPECT_FALSE(t.ok);
  EXPECT_NE(t.error.find("truncated"), std::string::npos);
  std::vector<uint32_t> zero_count(words.begin(), words.begin() + 6);
  // The length in the high bits becomes 0; stepping forward by it would stay on word 5.
  zero_count[5] = 0;
  EXPECT_FALSE(spirv::Reflect(zero_count, "main").ok) << "a zero word count never ends";
}

}  // namespace
}  // namespace gfx::testing
