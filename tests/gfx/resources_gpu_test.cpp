// Buffers, textures of every kind the renderer makes, views (typed views of typeless
// textures, stencil-only views), samplers, updates and copies.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/gfx/gfx_test_util.h"

namespace gfx::testing {
namespace {

// Reads the stencil plane through a stencil-only view.
constexpr char kStencilPS[] = R"(#version 450
layout(set = 0, binding = 0) uniform usampler2D stencil;
layout(location = 0) out vec4 color;
void main() {
  uint s = texelFetch(stencil, ivec2(gl_FragCoord.xy), 0).r;
  color = vec4(float(s) / 255.0, 0.0, 0.0, 1.0);
}
)";

// A separate texture and sampler joined by the "_sampler" suffix, the sampler immutable.
constexpr char kSampledPS[] = R"(#version 450
layout(set = 0, binding = 0) uniform texture2D picture;
layout(set = 0, binding = 1) uniform sampler picture_sampler;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(picture, picture_sampler), gl_FragCoord.xy / 64.0); }
)";

// The fixture gives the tests one path from a shader to pixels: FullScreen builds the pipeline,
// the test fills a binding made from it, Draw commits that binding and renders into a target, and
// ReadBack fetches the result. GoogleTest makes a new fixture object for each test, so the vertex
// shader kept here is shared between the pipelines of one test and not between tests.
class ResourceTest : public GpuTest {
 protected:
  // Depth testing is off to match Draw, which binds no depth view, and the single colour format
  // has to be that of the target later given to Draw. The pixel shader is borrowed as a raw
  // pointer, so the caller keeps it alive during the call. The result can be null, which is why
  // callers assert on it.
  std::shared_ptr<PipelineState> FullScreen(Shader* ps, const PipelineResourceLayoutDesc& layout) {
    // Made on the first call and then reused, so a test that builds several pipelines compiles it
    // once.
    if (!vs_) vs_ = MakeShader(SHADER_TYPE_VERTEX, kFullScreenVS, "full-screen VS");
    PipelineStateCreateInfo info;
    info.name = "full screen";
    info.resource_layout = layout;
    info.graphics.num_render_targets = 1;
    info.graphics.rtv_formats[0] = TEX_FORMAT_RGBA8_UNORM;
    // Without culling, the winding of the triangle cannot make it vanish.
    info.graphics.rasterizer.cull_mode = CULL_MODE_NONE;
    info.graphics.depth_stencil.depth_enable = false;
    info.vs = vs_.get();
    info.ps = ps;
    return device_->CreatePipelineState(info);
  }

  // The binding must already hold its resources, since they are committed here as they stand. The
  // target is not cleared first: a pixel the triangle missed would keep its earlier content.
  void Draw(PipelineState* pso, ShaderResourceBinding* binding, Texture* target) {
    TextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso);
    context_->CommitShaderResources(binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawAttribs draw;
    // One triangle. No vertex buffer is bound here and FullScreen describes no vertex input, so
    // the positions have to come from the vertex shader itself.
    draw.num_vertices = 3;
    context_->Draw(draw);
  }

  std::shared_ptr<Shader> vs_;
};

TEST_F(ResourceTest, FormatSupportAnswersBindFlags) {
  const TextureFormatInfoExt rgba8 = device_->GetTextureFormatInfoExt(TEX_FORMAT_RGBA8_UNORM);
  EXPECT_TRUE(rgba8.supported);
  EXPECT_TRUE(rgba8.bind_flags & BIND_RENDER_TARGET);
  EXPECT_TRUE(rgba8.bind_flags & BIND_SHADER_RESOURCE);
  const TextureFormatInfoExt d32s8 =
      device_->GetTextureFormatInfoExt(TEX_FORMAT_D32_FLOAT_S8X24_UINT);
  EXPECT_TRUE(d32s8.bind_flags & BIND_DEPTH_STENCIL);
  // A number forced into the enum has to be answered as unsupported.
  EXPECT_FALSE(device_->GetTextureFormatInfoExt(static_cast<TextureFormat>(200)).supported);
  const GraphicsAdapterInfo& adapter = device_->GetAdapterInfo();
  EXPECT_FALSE(adapter.description.empty());
  // Vulkan guarantees at least 4096 for both limits, so these two checks hold on any conformant
  // device.
  EXPECT_GE(adapter.max_texture_2d_dimension, 4096u);
  EXPECT_GE(adapter.max_viewport_width, 4096u);
}

// Writes an 8x8 patch into the middle of a 16x16 texture and compares every byte, inside and
// outside the patch. The zeros uploaded at creation give the texels around the patch a known
// value, so an update that spills over its box is noticed.
TEST_F(ResourceTest, TextureUpdateAndCopyRoundTrip) {
  std::vector<uint8_t> zeros(16 * 16 * 4, 0);
  TextureDesc desc;
  desc.name = "updated";
  desc.width = desc.height = 16;
  desc.format = TEX_FORMAT_RGBA8_UNORM;
  desc.bind_flags = BIND_SHADER_RESOURCE;
  TextureData init;
  init.subresources.push_back({zeros.data(), 16 * 4});
  auto texture = device_->CreateTexture(desc, &init);
  ASSERT_TRUE(texture);
  std::vector<uint8_t> patch(8 * 8 * 4);
  // The patch has 8 * 8 * 4 = 256 bytes and 3 is odd, so i * 3 + 1 modulo 256 takes each byte
  // value exactly once. A shifted row, a swapped channel or a wrong stride therefore gives a
  // mismatch.
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<uint8_t>(i * 3 + 1);
  // The upper bounds are exclusive: x and y cover 4 to 11, and z covers the single slice 0.
  Box box{4, 12, 4, 12, 0, 1};
  // The stride of 8 * 4 = 32 bytes is that of the patch in memory, not the 64 bytes of a texture
  // row.
  context_->UpdateTexture(texture.get(), 0, 0, box, {patch.data(), 8 * 4},
                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                          RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const std::vector<uint8_t> pixels = ReadBack(texture.get());
  ASSERT_EQ(pixels.size(), zeros.size());
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      const bool in = x >= 4 && x < 12 && y >= 4 && y < 12;
      for (uint32_t c = 0; c < 4; ++c) {
        // Texture coordinates are moved back into the patch by 4. For x = 5, y = 4 the index is (0
        // * 8 + 1) * 4 = 4, so red must be patch[4] = 13.
        const uint8_t want = in ? patch[((y - 4) * 8 + (x - 4)) * 4 + c] : 0;
        ASSERT_EQ(pixels[(y * 16 + x) * 4 + c], want) << x << "," << y;
      }
    }
  }
}

// Each kind must be created from initial data and have a default shader view. The contents are
// compared for the 2D array, where one layer is copied out, and a view of a single layer is made
// there too.
TEST_F(ResourceTest, ArrayCubeAnd3DTexturesWithInitialData) {
  struct Case {
    const char* name;
    ResourceDimension type;
    uint32_t layers;
    TextureFormat format;
    uint32_t block_bytes;  // bytes per 4x4 block (0: 4 bytes per texel)
  } cases[] = {
      {"2D array", RESOURCE_DIM_TEX_2D_ARRAY, 4, TEX_FORMAT_RGBA8_UNORM, 0},
      {"cube", RESOURCE_DIM_TEX_CUBE, 6, TEX_FORMAT_RGBA8_UNORM, 0},
      {"3D", RESOURCE_DIM_TEX_3D, 4, TEX_FORMAT_RGBA8_UNORM, 0},
      {"BC1", RESOURCE_DIM_TEX_2D, 1, TEX_FORMAT_BC1_UNORM, 8},
      {"BC3", RESOURCE_DIM_TEX_2D, 1, TEX_FORMAT_BC3_UNORM, 16},
      {"BC5", RESOURCE_DIM_TEX_2D, 1, TEX_FORMAT_BC5_UNORM, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Block compression is an optional device feature, so those cases are passed over where it is
    // not enabled and the others still run.
    if (c.block_bytes &&
        device_->GetFeatures().texture_compression_bc != DEVICE_FEATURE_STATE_ENABLED) {
      continue;
    }
    TextureDesc desc;
    desc.name = c.name;
    desc.type = c.type;
    desc.width = desc.height = 8;
    desc.array_size_or_depth = c.layers;
    desc.format = c.format;
    desc.bind_flags = BIND_SHADER_RESOURCE;
    // An 8x8 image is 2x2 blocks when compressed. BC1 gives rows of 2 * 8 = 16 bytes and slices of
    // 32, BC3 and BC5 give 32 and 64, and plain RGBA8 gives 32 and 256.
    const uint32_t row = c.block_bytes ? 2 * c.block_bytes : 8 * 4;
    const uint32_t slice = c.block_bytes ? row * 2 : row * 8;
    std::vector<uint8_t> bytes(slice * c.layers);
    // The integer division yields the layer, so a layer is filled with one value: 1, 41, 81, 121,
    // 161, 201. Even the sixth cube face stays within a byte.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / slice * 40 + 1);
    TextureData data;
    // A 3D texture is one subresource whose depth slices are found through the slice stride, while
    // arrays and cubes take one entry per layer. The entries point into bytes, which must outlive
    // the CreateTexture call.
    if (c.type == RESOURCE_DIM_TEX_3D) {
      data.subresources.push_back({bytes.data(), row, slice});
    } else {
      for (uint32_t l = 0; l < c.layers; ++l) data.subresources.push_back({&bytes[l * slice], row});
    }
    auto texture = device_->CreateTexture(desc, &data);
    ASSERT_TRUE(texture);
    EXPECT_NE(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), nullptr);
    if (c.type == RESOURCE_DIM_TEX_2D_ARRAY) {
      // Layer 2 alone, read back through a copy of that slice.
      TextureDesc one = desc;
      one.type = RESOURCE_DIM_TEX_2D;
      one.array_size_or_depth = 1;
      // The staging copy is there to be mapped by the CPU, so it drops the shader binding
      // inherited from the array's description.
      one.usage = USAGE_STAGING;
      one.bind_flags = BIND_NONE;
      auto staging = device_->CreateTexture(one);
      CopyTextureAttribs copy;
      copy.src = texture.get();
      copy.src_slice = 2;
      copy.dst = staging.get();
      context_->CopyTexture(copy);
      // The copy must have finished on the GPU before the memory is read, and mapping comes after
      // this wait for that reason.
      context_->WaitForIdle();
      auto mapped = context_->MapTextureSubresource(staging.get(), 0, 0, MAP_READ, 0);
      // Layer 2 was filled with 2 * 40 + 1 = 81; a copy that ignored src_slice would show layer
      // 0's value, 1.
      EXPECT_EQ(static_cast<uint8_t*>(mapped.data)[0], 81);
      // A 2D view of one layer, as resolve targets take.
      TextureViewDesc view;
      view.view_type = TEXTURE_VIEW_SHADER_RESOURCE;
      view.texture_dim = RESOURCE_DIM_TEX_2D;
      view.first_slice = 3;
      view.slice_count = 1;
      EXPECT_TRUE(texture->CreateView(view));
    }
  }
}

// A typeless texture fixes only the layout of its texels, so the views decide how they are read.
// The default render target view must pick UNORM by itself, and an sRGB view and a UNORM view are
// then asked for explicitly.
TEST_F(ResourceTest, TypelessTextureTakesTypedViews) {
  TextureDesc desc;
  desc.name = "typeless";
  desc.width = desc.height = 8;
  desc.format = TEX_FORMAT_RGBA8_TYPELESS;
  desc.bind_flags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
  auto texture = device_->CreateTexture(desc);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET)->GetDesc().format,
            TEX_FORMAT_RGBA8_UNORM);
  TextureViewDesc srgb;
  srgb.view_type = TEXTURE_VIEW_SHADER_RESOURCE;
  srgb.format = TEX_FORMAT_RGBA8_UNORM_SRGB;
  EXPECT_TRUE(texture->CreateView(srgb));
  TextureViewDesc rtv;
  rtv.view_type = TEXTURE_VIEW_RENDER_TARGET;
  rtv.format = TEX_FORMAT_RGBA8_UNORM;
  auto view = texture->CreateView(rtv);
  ASSERT_TRUE(view);
  const float color[4] = {0, 1, 0, 1};
  context_->ClearRenderTarget(view.get(), color, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  view.reset();  // the texture lives on through its own reference
  const std::vector<uint8_t> pixels = ReadBack(texture.get());
  ASSERT_FALSE(pixels.empty());
  // The second byte of the first texel is green, the one colour channel cleared to 1.
  EXPECT_EQ(pixels[1], 255);
}

TEST_F(ResourceTest, StencilOnlyViewReadsTheStencilPlane) {
  // Devices may lack D24S8, or offer it without sampling. It is taken only when both bits are
  // present, hence the comparison with the whole mask and not a plain test for nonzero; otherwise
  // the D32 format is used.
  const bool d24 =
      (device_->GetTextureFormatInfoExt(TEX_FORMAT_D24_UNORM_S8_UINT).bind_flags &
       (BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE)) == (BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE);
  // The shader fetches stencil texels at its own pixel coordinates without scaling, so this
  // texture has to be as large as the colour target drawn later.
  auto depth = MakeTarget(d24 ? TEX_FORMAT_D24_UNORM_S8_UINT : TEX_FORMAT_D32_FLOAT_S8X24_UINT, 64,
                          64, BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE);
  ASSERT_TRUE(depth);
  TextureViewDesc stencil;
  stencil.view_type = TEXTURE_VIEW_SHADER_RESOURCE;
  // The view format has to belong to the same family as the texture's: X24G8 for D24S8, X32G8X24
  // for D32S8.
  stencil.format = d24 ? TEX_FORMAT_X24_TYPELESS_G8_UINT : TEX_FORMAT_X32_TYPELESS_G8X24_UINT;
  auto stencil_view = depth->CreateView(stencil);
  ASSERT_TRUE(stencil_view);
  // A Vulkan image view that a shader samples may select only one of depth and stencil, so the
  // stencil bit must stand alone.
  EXPECT_EQ(stencil_view->GetVkSubresourceRange().aspectMask, VK_IMAGE_ASPECT_STENCIL_BIT);
  context_->ClearDepthStencil(depth->GetDefaultView(TEXTURE_VIEW_DEPTH_STENCIL),
                              CLEAR_DEPTH_FLAG | CLEAR_STENCIL_FLAG, 1.0f, 77,
                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  auto ps = MakeShader(SHADER_TYPE_PIXEL, kStencilPS, "stencil PS");
  ASSERT_TRUE(ps);
  PipelineResourceLayoutDesc layout;
  layout.default_variable_type = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
  auto pso = FullScreen(ps.get(), layout);
  ASSERT_TRUE(pso);
  auto binding = pso->CreateShaderResourceBinding(true);
  binding->GetVariableByName(SHADER_TYPE_PIXEL, "stencil")->Set(stencil_view.get());
  auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
  Draw(pso.get(), binding.get(), target.get());
  const std::vector<uint8_t> pixels = ReadBack(target.get());
  ASSERT_FALSE(pixels.empty());
  // The shader writes 77 / 255 and the UNORM target turns that back into 77. The index is the red
  // byte of pixel (10, 10) in a target 64 pixels wide.
  EXPECT_EQ(pixels[(10 * 64 + 10) * 4], 77);
}

TEST_F(ResourceTest, ImmutableSamplerServesTheTextureBySuffix) {
  // A picture of one colour makes the expected result independent of filter and coordinates, so a
  // wrong value means the wrong texture or sampler was bound.
  auto picture = MakeRgba8Texture("picture", 4, 4, SolidRgba8(4, 4, 200, 100, 50, 255));
  ASSERT_TRUE(picture);
  auto ps = MakeShader(SHADER_TYPE_PIXEL, kSampledPS, "sampled PS", true);
  ASSERT_TRUE(ps);
  PipelineResourceLayoutDesc layout;
  layout.variables = {{SHADER_TYPE_PIXEL, "picture", SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC}};
  SamplerDesc linear;
  // The sampler is declared under the texture's name; the shader's picture_sampler finds it
  // through the suffix.
  layout.immutable_samplers = {{SHADER_TYPE_PIXEL, "picture", linear}};
  auto pso = FullScreen(ps.get(), layout);
  ASSERT_TRUE(pso);
  auto binding = pso->CreateShaderResourceBinding(true);
  ShaderResourceVariable* var = binding->GetVariableByName(SHADER_TYPE_PIXEL, "picture");
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(var->GetType(), SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC);
  EXPECT_EQ(binding->GetVariableByName(SHADER_TYPE_PIXEL, "picture_sampler"), nullptr)
      << "the immutable sampler is no variable of the binding";
  var->Set(picture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
  Draw(pso.get(), binding.get(), target.get());
  const std::vector<uint8_t> pixels = ReadBack(target.get());
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels[(20 * 64 + 40) * 4 + 0], 200);
  EXPECT_EQ(pixels[(20 * 64 + 40) * 4 + 1], 100);
  EXPECT_EQ(pixels[(20 * 64 + 40) * 4 + 2], 50);
}

TEST_F(ResourceTest, ManyBindingChangesRecycleDescriptorPools) {
  // More descriptor sets than one pool holds, frame after frame: pools fill, are reused once
  // the GPU is done with them, and every draw still sees its own texture.
  std::vector<std::shared_ptr<Texture>> textures;
  // The three greys are 40 * (index + 1), which the final check uses to tell the textures apart.
  for (uint8_t value : {40, 80, 120}) {
    const uint8_t texel[4] = {value, value, value, 255};
    TextureDesc desc;
    desc.name = "texel";
    desc.format = TEX_FORMAT_RGBA8_UNORM;
    desc.bind_flags = BIND_SHADER_RESOURCE;
    TextureData data;
    // texel lives only for this iteration, so the data has to be consumed by the time
    // CreateTexture returns.
    data.subresources.push_back({texel, 4});
    textures.push_back(device_->CreateTexture(desc, &data));
    ASSERT_TRUE(textures.back());
  }
  auto ps = MakeShader(SHADER_TYPE_PIXEL, kSampledPS, "sampled PS", true);
  PipelineResourceLayoutDesc layout;
  layout.default_variable_type = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  layout.immutable_samplers = {{SHADER_TYPE_PIXEL, "picture", SamplerDesc{}}};
  auto pso = FullScreen(ps.get(), layout);
  ASSERT_TRUE(pso);
  auto binding = pso->CreateShaderResourceBinding(true);
  ShaderResourceVariable* var = binding->GetVariableByName(SHADER_TYPE_PIXEL, "picture");
  auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM, 8, 8);
  int last = 0;
  for (int frame = 0; frame < 4; ++frame) {
    for (int draw = 0; draw < 700; ++draw) {
      // Counting on across frames makes the texture change at every draw, also over a frame
      // boundary: draw 699 uses texture 0 and draw 700 texture 1. Descriptor sets already used by
      // recorded draws cannot simply be rewritten, so the changes keep asking for new ones.
      last = (frame * 700 + draw) % 3;
      var->Set(textures[last]->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
      Draw(pso.get(), binding.get(), target.get());
    }
    ASSERT_TRUE(context_->FinishFrame());
  }
  const std::vector<uint8_t> pixels = ReadBack(target.get());
  ASSERT_FALSE(pixels.empty());
  // Each draw covers the same target, so the last one remains: (3 * 700 + 699) % 3 = 0, which
  // gives 40.
  EXPECT_EQ(pixels[0], 40 * (last + 1));
}

TEST_F(ResourceTest, BindingsUsedEveryFrameDoNotKeepEveryPoolAlive) {
  // Bindings drawn with every frame, rewritten now and then into whichever pool is current,
  // beside one that changes at every draw: the pools stay bounded over many frames.
  const uint8_t texel[4] = {90, 90, 90, 255};
  TextureDesc desc;
  desc.name = "texel";
  desc.format = TEX_FORMAT_RGBA8_UNORM;
  desc.bind_flags = BIND_SHADER_RESOURCE;
  TextureData data;
  data.subresources.push_back({texel, 4});
  auto texture = device_->CreateTexture(desc, &data);
  auto ps = MakeShader(SHADER_TYPE_PIXEL, kSampledPS, "sampled PS", true);
  PipelineResourceLayoutDesc layout;
  layout.default_variable_type = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  layout.immutable_samplers = {{SHADER_TYPE_PIXEL, "picture", SamplerDesc{}}};
  auto pso = FullScreen(ps.get(), layout);
  ASSERT_TRUE(texture && pso);
  TextureView* view = texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM, 8, 8);
  std::vector<std::shared_ptr<ShaderResourceBinding>> steady;
  // These bindings are filled once here and then drawn in every frame, mostly without a change, so
  // their descriptors have to stay valid long after the frame that wrote them.
  for (int i = 0; i < 64; ++i) {
    steady.push_back(pso->CreateShaderResourceBinding(true));
    steady.back()->GetVariableByName(SHADER_TYPE_PIXEL, "picture")->Set(view);
  }
  auto changing = pso->CreateShaderResourceBinding(true);
  ShaderResourceVariable* var = changing->GetVariableByName(SHADER_TYPE_PIXEL, "picture");
  for (int frame = 0; frame < 40; ++frame) {
    // Two of the steady bindings change now and then, and so move to the pool of the day.
    for (int k = 0; k < 2; ++k) {
      // Frames 0 to 31 walk through all 64 bindings two at a time, and frames 32 to 39 start over
      // with bindings 0 to 15.
      ShaderResourceVariable* v =
          steady[(frame * 2 + k) % steady.size()]->GetVariableByName(SHADER_TYPE_PIXEL, "picture");
      // Setting the same view again might pass for no change; going through null makes it a real
      // one.
      v->Set(nullptr);
      v->Set(view);
    }
    for (auto& binding : steady) Draw(pso.get(), binding.get(), target.get());
    for (int draw = 0; draw < 300; ++draw) {
      var->Set(nullptr);
      var->Set(view);
      Draw(pso.get(), changing.get(), target.get());
    }
    ASSERT_TRUE(context_->FinishFrame());
  }
  // At the end the steady bindings were last rewritten in frames 8 to 39. If each of them held on
  // to the pool of its frame, pools from up to 32 frames could remain, well above this limit.
  EXPECT_LE(context_->GetDescriptorPoolCount(), 12u);
  const std::vector<uint8_t> pixels = ReadBack(target.get());
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels[0], 90);
}

// Tries all 4 * 5 = 20 pairs of filter and address mode. Anisotropy, LOD range and border colour
// are set for every pair, also where the mode makes no use of them, and must not stop the sampler
// from being created.
TEST_F(ResourceTest, SamplersOfEveryFilterAndAddressMode) {
  const FilterType filters[] = {FILTER_TYPE_POINT, FILTER_TYPE_LINEAR, FILTER_TYPE_ANISOTROPIC,
                                FILTER_TYPE_COMPARISON_LINEAR};
  const TextureAddressMode modes[] = {TEXTURE_ADDRESS_WRAP, TEXTURE_ADDRESS_MIRROR,
                                      TEXTURE_ADDRESS_CLAMP, TEXTURE_ADDRESS_BORDER,
                                      TEXTURE_ADDRESS_MIRROR_ONCE};
  for (FilterType f : filters) {
    for (TextureAddressMode m : modes) {
      SamplerDesc desc;
      desc.min_filter = desc.mag_filter = desc.mip_filter = f;
      desc.address_u = desc.address_v = desc.address_w = m;
      desc.max_anisotropy = 16;
      desc.mip_lod_bias = -1.5f;
      desc.min_lod = 1.0f;
      desc.max_lod = 4.0f;
      desc.border_color[3] = 1.0f;
      EXPECT_TRUE(device_->CreateSampler(desc)) << int(f) << " " << int(m);
    }
  }
}

TEST_F(ResourceTest, BufferUpdatesCopiesAndBadRequests) {
  BufferDesc desc;
  desc.name = "data";
  desc.size = 64;
  desc.bind_flags = BIND_SHADER_RESOURCE;
  desc.mode = BUFFER_MODE_STRUCTURED;
  desc.element_byte_stride = 4;
  auto a = device_->CreateBuffer(desc);
  auto b = device_->CreateBuffer(desc);
  ASSERT_TRUE(a && b);
  uint32_t words[16];
  for (uint32_t i = 0; i < 16; ++i) words[i] = 0x1000 + i;
  context_->UpdateBuffer(a.get(), 0, sizeof(words), words,
                         RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // The 48 bytes from offset 16 end exactly at the source's 64th byte, so this is the largest copy
  // possible from there. Word 0 of b becomes word 4 of a, 0x1004.
  context_->CopyBuffer(a.get(), 16, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, b.get(), 0, 48,
                       RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // 16 bytes are four words, so the last one read is word 7 of a, 0x1007.
  const std::vector<uint32_t> read = ReadBuffer(b.get(), 0, 16);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0], 0x1004u);
  EXPECT_EQ(read[3], 0x1007u);
  // Refused: an immutable buffer without data, a zero size, a dynamic storage buffer, maps of
  // a default buffer, updates past the end.
  BufferDesc immutable = desc;
  immutable.usage = USAGE_IMMUTABLE;
  EXPECT_EQ(device_->CreateBuffer(immutable), nullptr);
  BufferDesc empty = desc;
  empty.size = 0;
  EXPECT_EQ(device_->CreateBuffer(empty), nullptr);
  BufferDesc dynamic = desc;
  dynamic.usage = USAGE_DYNAMIC;
  EXPECT_EQ(device_->CreateBuffer(dynamic), nullptr);
  EXPECT_EQ(context_->MapBuffer(a.get(), MAP_WRITE, MAP_FLAG_DISCARD), nullptr);
  // Bytes 60 to 67 would run 4 past the end of the 64-byte buffer. The call's result is not looked
  // at, so the refusal is seen through the collected errors.
  context_->UpdateBuffer(a.get(), 60, 8, words, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  EXPECT_FALSE(errors_.empty());
  // These errors were provoked on purpose and are dropped so that they do not linger in the
  // fixture.
  errors_.clear();
}

}  // namespace
}  // namespace gfx::testing
