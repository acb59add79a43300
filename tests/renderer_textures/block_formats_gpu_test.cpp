// The five block decoders against the software driver's own decoding: the same guest blocks
// as a native BC texture, sampled by texel, and decompressed by the load programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/src/graphics/formats.h"
#include "tests/renderer_textures/texture_fixture.h"

namespace textures_test {
namespace {

namespace layout = rex::graphics::texture_layout;

// Decodes the same random guest blocks along two paths and compares them texel by texel. One path
// goes through the guest texture cache, whose load program writes plain texels; the other untiles
// and byte-swaps the blocks on the CPU, uploads them as a BC texture and lets the driver decode
// them. This compute shader reads that second result back, one packed word per texel, red in the
// lowest byte. Both results must cover the same 66 x 62 texels in row order, since the comparison
// walks them with a single index.
constexpr char kFetchShader[] = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 1, std430) writeonly buffer Texels { uint texels[]; };
layout(push_constant) uniform Size { uint width; uint height; } size;
void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (p.x >= size.width || p.y >= size.height) return;
  texels[p.y * size.width + p.x] = packUnorm4x8(texelFetch(source, ivec2(p), 0));
}
)";

// One guest block format with the host format that holds the same blocks undecoded.
struct BlockCase {
  const char* name;
  uint32_t format;
  gfx::TextureFormat native;
  uint32_t channels;  // host bytes per decompressed texel
};

class BlockDecoderTest : public GuestTexturesTest, public ::testing::WithParamInterface<BlockCase> {
 protected:
  // Every texel of a native texture as RGBA8, decoded by the driver.
  std::vector<uint32_t> DriverTexels(gfx::Texture* texture, uint32_t width, uint32_t height) {
    // Each creation failure returns an empty vector, which the caller's size check turns into a
    // test failure.
    auto shader = MakeShader(gfx::SHADER_TYPE_COMPUTE, kFetchShader, "block fetch CS", true);
    if (!shader) return {};
    gfx::PipelineStateCreateInfo info;
    info.name = "block fetch";
    info.type = gfx::PIPELINE_TYPE_COMPUTE;
    info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    info.cs = shader.get();
    auto pipeline = device_->CreatePipelineState(info);
    if (!pipeline) return {};
    gfx::BufferDesc desc;
    desc.name = "block fetch texels";
    desc.size = uint64_t{width} * height * 4;
    desc.bind_flags = gfx::BIND_UNORDERED_ACCESS;
    desc.mode = gfx::BUFFER_MODE_RAW;
    auto output = device_->CreateBuffer(desc);
    gfx::SamplerDesc sampler_desc;
    sampler_desc.min_filter = sampler_desc.mag_filter = sampler_desc.mip_filter =
        gfx::FILTER_TYPE_POINT;
    auto sampler = device_->CreateSampler(sampler_desc);
    gfx::TextureView* view = texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    // The shader declares a combined sampler2D, so the sampler travels with the view and is set
    // before the view is bound.
    view->SetSampler(sampler.get());
    auto binding = pipeline->CreateShaderResourceBinding(true);
    binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "source")->Set(view);
    binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "Texels")
        ->Set(output->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
    // The order must match the shader's push constant block: width, then height.
    const uint32_t size[2] = {width, height};
    binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "Size")->SetInlineConstants(size, 0, 2);
    context_->SetPipelineState(pipeline.get());
    context_->CommitShaderResources(binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // Groups are rounded up: 66 x 62 needs 9 x 8 groups, which is 72 x 64 invocations. The shader
    // returns early for those outside the size, which would otherwise write into the next row or
    // past the buffer.
    context_->DispatchCompute({(width + 7) / 8, (height + 7) / 8, 1});
    return ReadBuffer(output.get(), 0, desc.size);
  }
};

// A size off the block grid is decompressed by the load program; the same blocks as a native
// texture are decoded by the driver; every channel agrees within 2 levels.
TEST_P(BlockDecoderTest, DecompressedTexelsAgreeWithTheDriversDecoding) {
  const BlockCase& c = GetParam();
  ASSERT_TRUE(textures_->block_formats_enabled());
  Fetch f;
  f.format = c.format;
  // Neither side is a multiple of 4, which keeps the cache from using a native block texture.
  // Blocks still cover it whole: 17 x 16 of them, or 68 x 64 texels.
  f.width = 66;
  f.height = 62;
  f.tiled = true;
  f.endianness = 1;
  f.address = 0x40000;
  // The bytes must be in place before Prepare, which loads them. Random blocks also reach both
  // orders of the colour endpoints, which BC1 decodes differently.
  FillRandom(memory_->bytes().data(), 0x100000, c.format);
  auto* texture = Prepare(0, f);
  ASSERT_NE(texture, nullptr);
  // Program 3 goes with blocks kept native; with it there would be no decompression to compare.
  ASSERT_NE(textures_->HostFormatFor(texture->key()).load_program, 3u);
  const std::vector<uint8_t> ours =
      ReadLevel(device_.get(), context_.get(), texture->texture(), 0, 0);
  // Rows are packed without padding, so one index serves both results.
  ASSERT_EQ(ours.size(), size_t{66} * 62 * c.channels);

  // The same blocks, after the byte order step, as a native 68 x 64 texture.
  const layout::GuestLayout guest = LayoutOf(f);
  const uint32_t block_bytes = rex::graphics::GetTextureFormatInfo(c.format)->BytesPerBlock();
  const uint32_t blocks_x = 17, blocks_y = 16;
  std::vector<uint8_t> blocks;
  for (uint32_t y = 0; y < blocks_y; ++y) {
    for (uint32_t x = 0; x < blocks_x; ++x) {
      // The guest blocks are tiled, so each one's place is looked up; the vector receives them in
      // linear row order.
      const uint32_t offset = f.address + GuestBlockOffset(f, guest.base, x, y, 0);
      // The byte order applies to each 32-bit word, so an 8-byte block is swapped as two words and
      // a 16-byte block as four.
      for (uint32_t w = 0; w < block_bytes; w += 4) {
        uint32_t word;
        std::memcpy(&word, &memory_->bytes()[offset + w], 4);
        word = SwapWord(word, f.endianness);
        const auto* b = reinterpret_cast<const uint8_t*>(&word);
        blocks.insert(blocks.end(), b, b + 4);
      }
    }
  }
  gfx::TextureDesc desc;
  desc.name = "native blocks";
  desc.width = blocks_x * 4;
  desc.height = blocks_y * 4;
  desc.format = c.native;
  desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
  gfx::TextureData data;
  // The stride counts a row of blocks, not of texels: 17 x 8 = 136 bytes for 8-byte blocks, 17 x
  // 16 = 272 for 16-byte ones.
  data.subresources.push_back({blocks.data(), uint64_t{blocks_x} * block_bytes, 0});
  auto native = device_->CreateTexture(desc, &data);
  ASSERT_NE(native, nullptr);
  // The two extra columns and rows of the native texture are left out.
  const std::vector<uint32_t> driver = DriverTexels(native.get(), 66, 62);
  ASSERT_EQ(driver.size(), size_t{66} * 62);

  uint32_t worst = 0;
  for (uint32_t i = 0; i < 66 * 62; ++i) {
    // Just the channels the decompressed format stores are compared; what the driver fills in for
    // the others, such as blue in BC5, has no counterpart.
    for (uint32_t ch = 0; ch < c.channels; ++ch) {
      const int a = ours[i * c.channels + ch], b = int((driver[i] >> (8 * ch)) & 0xFF);
      worst = std::max<uint32_t>(worst, uint32_t(std::abs(a - b)));
      // Two decoders may round interpolated values differently, hence a tolerance in place of
      // equality. The first texel beyond it ends the test, so the recorded maximum comes from
      // passing runs.
      ASSERT_LE(std::abs(a - b), 2) << "texel " << i % 66 << "," << i / 66 << " channel " << ch;
    }
  }
  RecordProperty("largest_difference", int(worst));
}

INSTANTIATE_TEST_SUITE_P(Decoders, BlockDecoderTest,
                         ::testing::Values(BlockCase{"DXT1", 18, gfx::TEX_FORMAT_BC1_UNORM, 4},
                                           BlockCase{"DXT2_3", 19, gfx::TEX_FORMAT_BC2_UNORM, 4},
                                           BlockCase{"DXT4_5", 20, gfx::TEX_FORMAT_BC3_UNORM, 4},
                                           BlockCase{"DXN", 49, gfx::TEX_FORMAT_BC5_UNORM, 2},
                                           BlockCase{"DXT5A", 59, gfx::TEX_FORMAT_BC4_UNORM, 1}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                           // The name becomes part of the test's name, where GoogleTest takes
                           // letters, digits and underscores; that is why the cases use DXT2_3 and
                           // not a slash.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace textures_test
