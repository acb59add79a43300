// The pipeline cache on the software driver: pipelines created without waiting and polled until
// ready, the shared resource signature and the pipelines that get a layout of their own, the
// variables each pipeline prepares, and the binding sets with the release of their textures.

#include "dudovu_z_orovorad/src/pipelines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "dudovu_z_orovorad/src/shaders.h"
#include "dudovu_z_orovorad/src/targets.h"
#include "platform/gfx/core.h"
#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_pipelines/pipeline_test_support.h"
#include "tests/renderer_pipelines/shader_programs.h"

namespace dudovu_z_orovorad {
namespace {

using pipelines_test::LogCapture;
using renderer_test::OptionValue;

// A full-screen triangle whose colour comes from the vertex stage's float constants.
constexpr char kVertexShader[] = R"(#version 450
layout(set = 1, binding = 1) uniform XeFloatConstants { vec4 c[2]; } xe_uniform_float_constants;
layout(location = 0) out vec4 colour;
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
  colour = xe_uniform_float_constants.c[1];
}
)";

// The texture and sampler named by their place, times the vertex colour, times the pixel
// stage's own float constant.
constexpr char kSignaturePixelShader[] = R"(#version 450
layout(set = 1, binding = 2) uniform XeFloatConstants { vec4 c[1]; } xe_uniform_float_constants;
layout(set = 3, binding = 0) uniform texture2D xe_ps_t0;
layout(set = 3, binding = 1) uniform sampler xe_ps_s0;
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 target;
void main() {
  target = texture(sampler2D(xe_ps_t0, xe_ps_s0), vec2(0.5)) * colour *
           xe_uniform_float_constants.c[0];
}
)";

// 33 textures under the translator's own names: more than the signature holds.
std::string ManyTexturesPixelShader() {
  // The sampler sits at binding 40, beyond the textures' bindings 0 to 32, so the two ranges
  // cannot meet in set 3.
  std::string source =
      "#version 450\nlayout(set = 3, binding = 40) uniform sampler xe_sampler0_lll;\n";
  // Fetch numbers stop at 31, so the 33rd texture goes back to number 0 with the other sign
  // suffix. i = 0 gives xe_texture0_2d_u and i = 32 gives xe_texture0_2d_s, two names with two
  // bindings.
  for (int i = 0; i < 33; ++i) {
    source += "layout(set = 3, binding = " + std::to_string(i) + ") uniform texture2D xe_texture" +
              std::to_string(i % 32) + (i < 32 ? "_2d_u" : "_2d_s") + ";\n";
  }
  source += "layout(location = 0) out vec4 target;\nvoid main() {\n  target = vec4(0.0);\n";
  // Sampling all 33 keeps them in use in the compiled shader. The names are built with the same i
  // % 32 and suffix rule as the declarations, so the two loops have to change together.
  for (int i = 0; i < 33; ++i) {
    source += "  target += texture(sampler2D(xe_texture" + std::to_string(i % 32) +
              (i < 32 ? "_2d_u" : "_2d_s") + ", xe_sampler0_lll), vec2(0.5));\n";
  }
  return source + "}\n";
}

// Fixture with one device and two pairs of shaders. The host pair is GLSL compiled to SPIR-V,
// which the driver runs; the guest pair tells the cache which textures, samplers and float
// constants the pipeline has. The two pairs have to agree for a draw to find its bindings.
class PipelineCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(renderer_test::CreateTestDevice(device_));
    vs_ = MakeShader(gfx::SHADER_TYPE_VERTEX, kVertexShader, "test VS");
    ps_ = MakeShader(gfx::SHADER_TYPE_PIXEL, kSignaturePixelShader, "test PS");
    ASSERT_TRUE(vs_ && ps_);
    // Guest shaders: the pixel shader has one texture (fetch 0, 2D) and one sampler binding.
    // The vertex shader reads c0 and c1, so its float constants take 32 bytes.
    const std::vector<uint32_t> vs = shader_programs::GuestVertexProgram();
    // The hashes 0x1111 and 0x2222 are arbitrary but not free to change: the failed creation test
    // looks for them in the log line as sixteen hex digits.
    guest_vs_ = std::make_unique<rex::graphics::SpirvShader>(rex::graphics::ShaderType::Vertex,
                                                             0x1111, vs.data(), vs.size(), true);
    rex::string::StringBuffer listing;
    // The size of the vertex constant buffer depends on what this analysis finds, so it comes
    // before the shader is first handed to a cache.
    guest_vs_->AnalyzeUcode(listing);
    // The pixel shader has no microcode to analyse, which is why its binding words are set by hand
    // and why it reads no constant.
    guest_ps_ = std::make_unique<rex::graphics::SpirvShader>(rex::graphics::ShaderType::Pixel,
                                                             0x2222, nullptr, 0, true);
    // Bits 0 to 4 are zero in both words, so both name fetch 0. In the texture word the 1 at bit 5
    // is 2D; in the sampler word the 7 at bit 11 is the anisotropy value that adds no suffix to a
    // sampler's name.
    guest_ps_->SetBindingWords({1u << 5}, {3u << 5 | 3u << 7 | 3u << 9 | 7u << 11}, 1);
  }

  // A null device means the fixture's own. A shader belongs to the device that made it, so a test
  // with a second device has to pass that one here.
  std::shared_ptr<gfx::Shader> MakeShader(gfx::ShaderType type, const std::string& glsl,
                                          const char* name, Device* device = nullptr) {
    gfx::ShaderCreateInfo info;
    info.name = name;
    info.type = type;
    info.spirv = CompileGlsl(type == gfx::SHADER_TYPE_VERTEX ? 0 : 1, glsl, name);
    return (device ? device : &device_)->render_device->CreateShader(info);
  }

  // Builds the smallest key that draws into one RGBA8 target without depth. Equal arguments give
  // equal keys, which the lookup tests depend on, and either shader may be null. The colour format
  // and sample count have to match the target bound at the draw.
  PipelineKey Key(gfx::Shader* vs, gfx::Shader* ps, uint8_t variant = 0) const {
    PipelineKey key;
    key.SetShaders(vs, ps);
    key.color_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
    key.color_target_count = 1;
    key.sample_count = 1;
    key.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    key.cull_mode = gfx::CULL_MODE_NONE;
    key.depth_clip = 1;
    key.depth_function = gfx::COMPARISON_FUNC_ALWAYS;
    key.stencil_read_mask = 0xFF;
    // The key compares all its bytes, so a new mask value is enough to make the cache treat it as
    // another pipeline, even where stencil is left off.
    key.stencil_write_mask = variant;  // distinct keys, same pipeline
    // With a write mask of zero the draw would leave the target as it was.
    key.blend[0].write_mask = gfx::COLOR_MASK_ALL;
    return key;
  }

  // Polls until the pipeline can be used, and returns false when it has failed or 60 seconds have
  // passed. Ready is more than a question: it also finishes the pipeline's setup, so the tests
  // call this before they look at variables or ask for a binding set.
  bool WaitReady(PipelineCache& cache, PipelineCache::Pipeline* pipeline) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (cache.Ready(pipeline)) return true;
      // Checked after Ready, so that a failed pipeline ends the wait at once and does not use up
      // the whole minute.
      if (pipeline->failed) return false;
      std::this_thread::yield();
    }
    return false;
  }

  // Makes a texture of one texel, so that sampling at any coordinate gives the same colour. An
  // immutable texture takes its contents at creation, hence the data passed along with the
  // description.
  std::shared_ptr<gfx::Texture> Texture(uint8_t r, uint8_t g, uint8_t b) {
    gfx::TextureDesc desc;
    desc.name = "test texture";
    desc.width = desc.height = 1;
    desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
    desc.usage = gfx::USAGE_IMMUTABLE;
    const uint8_t texel[4] = {r, g, b, 255};
    gfx::TextureData data;
    // The row stride is 4 bytes, one RGBA8 texel.
    data.subresources.push_back({texel, 4, 0});
    return device_.render_device->CreateTexture(desc, &data);
  }

  std::shared_ptr<gfx::Sampler> Sampler() {
    return device_.render_device->CreateSampler(gfx::SamplerDesc());
  }

  // Replaces the contents of a buffer. Mapping with discard gives up the old contents, so bytes
  // past the given size are undefined afterwards and a caller should pass all the constants its
  // shader reads.
  void Fill(gfx::Buffer* buffer, const void* data, size_t size) {
    void* p = device_.context->MapBuffer(buffer, gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
    // The copy is cut to the buffer's size, so an array longer than the buffer cannot write past
    // the mapped memory.
    std::memcpy(p, data, std::min<size_t>(size, buffer->GetDesc().size));
    device_.context->UnmapBuffer(buffer, gfx::MAP_WRITE);
  }

  // Declared first and so destroyed last: the shaders below, and the members of a derived fixture,
  // let go of their objects while the device still exists.
  Device device_;
  std::shared_ptr<gfx::Shader> vs_, ps_;
  std::unique_ptr<rex::graphics::SpirvShader> guest_vs_, guest_ps_;
};

// Follows one pipeline from the request to a pixel: create, find again, wait, bind, draw and read
// back. The three factors of the colour come from three different bindings, so the pixel shows
// whether each of them arrived.
TEST_F(PipelineCacheTest, SignaturePipelineCompilesThenDrawsWithItsBinding) {
  PipelineCache cache;
  // Capture starts before Initialize, since that call writes the message about the signature.
  LogCapture log;
  cache.Initialize(device_.render_device.get(), {}, false, 1);
  ASSERT_NE(cache.signature(), nullptr);
  EXPECT_EQ(log.Count("game pipelines: one resource signature, 32 textures and 16 "
                      "samplers per pixel shader, 8 and 8 per vertex shader (D131)"),
            1u);
  bool created = false;
  // Get does not wait for the compile. The name and the constant buffers are already there when it
  // returns, which is why they are checked before WaitReady, while the variables are checked after
  // it.
  PipelineCache::Pipeline* pipeline =
      cache.Get(Key(vs_.get(), ps_.get()), guest_vs_.get(), guest_ps_.get(), &created, false);
  ASSERT_NE(pipeline, nullptr);
  EXPECT_TRUE(created);
  EXPECT_TRUE(pipeline->on_signature);
  EXPECT_TRUE(pipeline->uses_binding_sets);
  EXPECT_EQ(pipeline->name, "DudovuZOrovorad draw pipeline 1");
  // Two constants, c0 and c1, of 16 bytes each.
  EXPECT_EQ(pipeline->vertex_float_constants->GetDesc().size, 32u);
  EXPECT_EQ(pipeline->pixel_float_constants->GetDesc().size, 16u);  // no constant read
  EXPECT_EQ(cache.on_signature_count(), 1u);
  // The same key has to give the same pointer and must set the flag back to false, as it still
  // holds true from the first call.
  EXPECT_EQ(cache.Get(Key(vs_.get(), ps_.get()), guest_vs_.get(), guest_ps_.get(), &created, false),
            pipeline);
  EXPECT_FALSE(created);
  ASSERT_TRUE(WaitReady(cache, pipeline));
  // Index 1 is the pixel stage. The list has one place for each texture binding of the guest
  // shader, here just fetch 0.
  ASSERT_EQ(pipeline->texture_variables[1].size(), 1u);
  ASSERT_NE(pipeline->texture_variables[1][0], nullptr);
  ASSERT_NE(pipeline->sampler_variables[1][0], nullptr);
  // No texture has been set yet, but the list already has its full length with a null in it, so a
  // slot can be compared without a size check.
  EXPECT_EQ(pipeline->last_textures[1], std::vector<gfx::DeviceObject*>{nullptr});

  // Draw: texture (0.5, 1, 1) x vertex colour (1, 0.5, 1) x pixel constant (1, 1, 0.5).
  auto texture = Texture(128, 255, 255);
  auto sampler = Sampler();
  bool set_created = false;
  // The order is fixed: textures first, then samplers. The list holds bare pointers, so texture
  // and sampler stay in local variables through the draw.
  const std::vector<gfx::DeviceObject*> resources = {
      texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE), sampler.get()};
  PipelineCache::BindingSet* set = cache.GetBinding(pipeline, resources, 1, &set_created);
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(set_created);
  gfx::TextureDesc target_desc;
  target_desc.name = "test target";
  target_desc.width = target_desc.height = 8;
  target_desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
  target_desc.bind_flags = gfx::BIND_RENDER_TARGET;
  auto target = device_.render_device->CreateTexture(target_desc);
  gfx::TextureView* rtv = target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  gfx::DeviceContext& context = *device_.context;
  // The transition mode lets the context bring the target into the render target state; nothing
  // before this has done so.
  context.SetRenderTargets(1, &rtv, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  gfx::Viewport viewport;
  viewport.width = viewport.height = 8;
  context.SetViewports(1, &viewport, 8, 8);
  gfx::Rect scissor{0, 0, 8, 8};
  context.SetScissorRects(1, &scissor, 8, 8);
  context.SetPipelineState(pipeline->state.get());
  // Mutable float constants are written through the set's binding.
  const float vertex_constants[8] = {0, 0, 0, 0, 1.0f, 0.5f, 1.0f, 1.0f};
  const float pixel_constants[4] = {1.0f, 1.0f, 0.5f, 1.0f};
  Fill(pipeline->vertex_float_constants.get(), vertex_constants, sizeof(vertex_constants));
  Fill(pipeline->pixel_float_constants.get(), pixel_constants, sizeof(pixel_constants));
  // The set's binding has to be committed after the pipeline state is set and before the draw, as
  // it supplies the texture, the sampler and the constant buffers.
  context.CommitShaderResources(set->binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  gfx::DrawAttribs draw;
  // No vertex buffer is bound: the shader makes positions from the vertex index. Indices 0, 1 and
  // 2 give (-1, -1), (3, -1) and (-1, 3), a triangle that covers the whole target.
  draw.num_vertices = 3;
  context.Draw(draw);
  const std::vector<uint8_t> pixels = renderer_test::ReadBack(device_, target.get());
  ASSERT_GE(pixels.size(), 4u);
  // Each channel is halved by another source: red by the texture (128), green by the vertex
  // constant (255 x 0.5), blue by the pixel constant (255 x 0.5). A value near 255 therefore
  // points at the one that was not applied. The tolerance of 2 takes up rounding.
  EXPECT_NEAR(pixels[0], 128, 2);
  EXPECT_NEAR(pixels[1], 128, 2);
  EXPECT_NEAR(pixels[2], 128, 2);
}

// The cache remembers a failed key, so a draw that asks for it again gets null straight away,
// without a second attempt or a second log line.
TEST_F(PipelineCacheTest, FailedCreationStaysFailedAndIsLoggedOnce) {
  PipelineCache cache;
  cache.Initialize(device_.render_device.get(), {}, false, 4);
  LogCapture log;
  // No host vertex shader: the device cannot make the pipeline.
  const PipelineKey bad = Key(nullptr, ps_.get());
  // Starts as true to show that Get writes false on failure and does not just leave the flag
  // alone.
  bool created = true;
  EXPECT_EQ(cache.Get(bad, guest_vs_.get(), guest_ps_.get(), &created, false), nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(cache.Get(bad, guest_vs_.get(), guest_ps_.get(), &created, false), nullptr);
  EXPECT_EQ(log.Count("could not create DudovuZOrovorad draw pipeline 1 (VS "
                      "0000000000001111, PS 0000000000002222)"),
            1u);
  // One timed creation for two calls: the second one was answered from the remembered failure.
  EXPECT_EQ(cache.TakeTiming().count, 1u);
  // Failed keys are numbered too: the next new key is the second.
  PipelineCache::Pipeline* next =
      cache.Get(Key(vs_.get(), ps_.get()), guest_vs_.get(), guest_ps_.get(), nullptr, true);
  ASSERT_NE(next, nullptr);
  // The last argument of Get asks for a motion pipeline, which changes the name but shares the
  // numbering with draw pipelines.
  EXPECT_EQ(next->name, "DudovuZOrovorad motion pipeline 2");
  // A motion pipeline never takes the signature or binding sets.
  EXPECT_FALSE(next->on_signature);
  EXPECT_FALSE(next->uses_binding_sets);
  EXPECT_NE(next->vertex_float_constants_previous, nullptr);
}

// One texture over the signature's 32 is enough to need a separate layout. Such a pipeline must
// still compile and become ready.
TEST_F(PipelineCacheTest, ThirtyThreeTexturesGiveALayoutOfItsOwnWarnedOnce) {
  PipelineCache cache;
  cache.Initialize(device_.render_device.get(), {}, false, 4);
  auto many = MakeShader(gfx::SHADER_TYPE_PIXEL, ManyTexturesPixelShader(), "many PS");
  ASSERT_NE(many, nullptr);
  EXPECT_FALSE(PipelineCache::FitsSignature(many.get()));
  EXPECT_TRUE(PipelineCache::FitsSignature(ps_.get()));
  // A null shader fits because it has no bindings that could exceed the signature.
  EXPECT_TRUE(PipelineCache::FitsSignature(nullptr));
  LogCapture log;
  // Variants 1 and 2 make two pipelines on one pixel shader. Both are counted, but the warning
  // comes once, so it follows the shader and not the pipeline.
  PipelineCache::Pipeline* first =
      cache.Get(Key(vs_.get(), many.get(), 1), guest_vs_.get(), guest_ps_.get(), nullptr, false);
  PipelineCache::Pipeline* second =
      cache.Get(Key(vs_.get(), many.get(), 2), guest_vs_.get(), guest_ps_.get(), nullptr, false);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->on_signature);
  EXPECT_EQ(cache.own_layout_count(), 2u);
  EXPECT_EQ(log.Count("has a layout of its own"), 1u);
  EXPECT_TRUE(WaitReady(cache, first));
}

TEST_F(PipelineCacheTest, WithoutTheSignatureOptionEveryPipelineHasItsOwnLayout) {
  // Set before Initialize, because that is where the signature is made or left out.
  OptionValue off("dudovu_z_orovorad_resource_signature", "false");
  PipelineCache cache;
  LogCapture log;
  cache.Initialize(device_.render_device.get(), {}, false, 4);
  EXPECT_EQ(cache.signature(), nullptr);
  EXPECT_EQ(log.Count("resource signature"), 0u);
  PipelineCache::Pipeline* pipeline =
      cache.Get(Key(vs_.get(), ps_.get()), guest_vs_.get(), guest_ps_.get(), nullptr, false);
  ASSERT_NE(pipeline, nullptr);
  EXPECT_FALSE(pipeline->on_signature);
  EXPECT_EQ(cache.own_layout_count(), 0u);  // counted only beside a signature
  ASSERT_TRUE(WaitReady(cache, pipeline));
  // Its float constants are static variables of its own layout, set by Ready.
  gfx::ShaderResourceVariable* floats =
      pipeline->state->GetStaticVariableByName(gfx::SHADER_TYPE_PIXEL, "XeFloatConstants");
  ASSERT_NE(floats, nullptr);
  // The variable has to hold the very buffer the pipeline exposes, or constants written to that
  // buffer would not reach the shader.
  EXPECT_EQ(floats->Get(), pipeline->pixel_float_constants.get());
}

TEST_F(PipelineCacheTest, PipelineLibrariesLinkSignaturePipelinesFromParts) {
  OptionValue on("dudovu_z_orovorad_pipeline_library", "on");
  // The fixture's device was created before the option was turned on, so this test needs one of
  // its own, created after it.
  Device library_device;
  library_device.configure = [](gfx::EngineCreateInfo* info) { info->validate_spirv = true; };
  ASSERT_TRUE(library_device.Create(nullptr, false, 1));
  // Linking depends on the driver. Without it there is nothing to measure, so the test is skipped
  // and does not fail.
  if (!library_device.pipeline_library) {
    GTEST_SKIP() << "the driver links no pipelines from parts";
  }
  // Compiled again for this device; vs_ and ps_ belong to the fixture's device.
  auto vs = MakeShader(gfx::SHADER_TYPE_VERTEX, kVertexShader, "test VS", &library_device);
  auto ps = MakeShader(gfx::SHADER_TYPE_PIXEL, kSignaturePixelShader, "test PS", &library_device);
  PipelineCache cache;
  cache.Initialize(library_device.render_device.get(), {}, true, 4);
  PipelineCache::Pipeline* pipeline =
      cache.Get(Key(vs.get(), ps.get()), guest_vs_.get(), guest_ps_.get(), nullptr, false);
  ASSERT_NE(pipeline, nullptr);
  ASSERT_TRUE(WaitReady(cache, pipeline));
  // A motion pipeline has a layout of its own: compiled whole, never linked.
  PipelineCache::Pipeline* motion =
      cache.Get(Key(vs.get(), ps.get(), 1), guest_vs_.get(), guest_ps_.get(), nullptr, true);
  ASSERT_NE(motion, nullptr);
  ASSERT_TRUE(WaitReady(cache, motion));
  // Work may still be running on the compile threads after both pipelines are ready. The counts
  // are read once that work has drained, so that they no longer change.
  library_device.render_device->core()->compile_threads->Drain();
  const PipelineLibraryCounts counts = library_device.PipelineLibraryStats();
  EXPECT_GT(counts.parts_made, 0u);
  // Only the signature pipeline is counted here, either as linked or as made whole, whichever came
  // about. A sum of 2 would mean that the motion pipeline had been taken into account too.
  EXPECT_EQ(counts.pipelines_linked + counts.pipelines_made_whole, 1u);
}

TEST(PipelineCacheNames, TranslatorBindingNames) {
  // A texture word holds the fetch number in bits 0 to 4, the dimension from bit 5 and the sign in
  // bit 7. 3 | 1 << 5 is 35, fetch 3, 2D, unsigned; the next word is 255, fetch 31, cube, signed.
  EXPECT_EQ(PipelineCache::TextureVariableName(3 | 1u << 5), "xe_texture3_2d_u");
  EXPECT_EQ(PipelineCache::TextureVariableName(31 | 3u << 5 | 1u << 7), "xe_texture31_cube_s");
  EXPECT_EQ(PipelineCache::TextureVariableName(2 | 2u << 5), "xe_texture2_3d_u");
  struct Case {
    uint32_t anisotropy;
    const char* name;
  };
  // The three filter fields 0, 1 and 2 give the letters p, l and b. Anisotropy 7 adds no suffix, 0
  // adds a0, and the others a power of two: 1 gives a1 and 5 gives a16.
  const Case cases[] = {{7, "xe_sampler4_plb"},
                        {0, "xe_sampler4_plb_a0"},
                        {5, "xe_sampler4_plb_a16"},
                        {1, "xe_sampler4_plb_a1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(
        PipelineCache::SamplerVariableName(4 | 0u << 5 | 1u << 7 | 2u << 9 | c.anisotropy << 11),
        c.name);
  }
  // Stage 0 is vertex and 1 is pixel; true asks for a texture and false for a sampler. The indices
  // are the last ones of their ranges, 8 vertex textures and 16 pixel samplers.
  EXPECT_EQ(PipelineCache::SignatureBindingName(0, true, 7), "xe_vs_t7");
  EXPECT_EQ(PipelineCache::SignatureBindingName(1, false, 15), "xe_ps_s15");
}

// ---- Binding sets ----------------------------------------------------------------------

class BindingSetTest : public PipelineCacheTest {
 protected:
  // The base has to run first, since the cache needs its device and the key its shaders. The
  // pipeline is then waited for, so the tests can ask for sets at once.
  void SetUp() override {
    PipelineCacheTest::SetUp();
    cache_.Initialize(device_.render_device.get(), {}, false, 4);
    pipeline_ =
        cache_.Get(Key(vs_.get(), ps_.get()), guest_vs_.get(), guest_ps_.get(), nullptr, false);
    ASSERT_NE(pipeline_, nullptr);
    ASSERT_TRUE(WaitReady(cache_, pipeline_));
    sampler_ = Sampler();
  }

  // Builds the resource list in the order GetBinding expects, the texture's place and then the
  // sampler. A null texture keeps its place as a null entry, so the sampler does not move up.
  std::vector<gfx::DeviceObject*> List(gfx::Texture* texture) {
    return {texture ? texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE) : nullptr,
            sampler_.get()};
  }

  PipelineCache cache_;
  // Points into cache_, which owns the pipeline; nothing here deletes it.
  PipelineCache::Pipeline* pipeline_ = nullptr;
  std::shared_ptr<gfx::Sampler> sampler_;
};

// A set is found by the contents of its list: List builds a new vector for each call, but with the
// same pointers in it.
TEST_F(BindingSetTest, SameListReusesTheSetWithoutWrites) {
  auto a = Texture(1, 2, 3);
  bool created = false;
  PipelineCache::BindingSet* first = cache_.GetBinding(pipeline_, List(a.get()), 1, &created);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(created);
  // One write for the texture and one for the sampler. Taking the count also resets it, so the
  // later check sees only what the second call wrote.
  EXPECT_EQ(cache_.TakeBindingVariableWrites(), 2u);
  EXPECT_EQ(cache_.GetBinding(pipeline_, List(a.get()), 2, &created), first);
  EXPECT_FALSE(created);
  EXPECT_EQ(cache_.TakeBindingVariableWrites(), 0u);
  // Reuse moves the frame on from 1 to 2, which keeps a set in use from being dropped by its age.
  EXPECT_EQ(first->last_used_frame, 2u);
  EXPECT_EQ(cache_.live_binding_sets(), 1u);
}

// Going back and forth between two lists must find the older set again and not only the latest
// one. Frames 0, 2 and 4 use a, frames 1, 3 and 5 use b.
TEST_F(BindingSetTest, AlternatingListsMakeTwoSets) {
  auto a = Texture(1, 2, 3);
  auto b = Texture(4, 5, 6);
  int made = 0;
  PipelineCache::BindingSet* sets[2] = {};
  for (int i = 0; i < 6; ++i) {
    bool created = false;
    PipelineCache::BindingSet* set =
        cache_.GetBinding(pipeline_, List(i % 2 ? b.get() : a.get()), uint64_t(i), &created);
    made += created;
    // The first round records the two sets; the later rounds have to return these same pointers.
    if (i < 2) sets[i] = set;
    EXPECT_EQ(set, sets[i % 2]);
  }
  EXPECT_EQ(made, 2);
  EXPECT_EQ(cache_.live_binding_sets(), 2u);
}

TEST_F(BindingSetTest, NullEntriesAndShortListsLeaveVariablesUnset) {
  bool created = false;
  PipelineCache::BindingSet* set = cache_.GetBinding(pipeline_, List(nullptr), 1, &created);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(cache_.TakeBindingVariableWrites(), 1u);  // the sampler only
  // The set keeps track of textures only, so the sampler does not appear here.
  EXPECT_TRUE(set->textures.empty());
  auto a = Texture(1, 2, 3);
  // A list of one entry is not the same as a list of two, so this makes a new set.
  set = cache_.GetBinding(pipeline_, {a->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE)}, 1,
                          &created);
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(cache_.TakeBindingVariableWrites(), 1u);  // the list ends before the sampler
  EXPECT_EQ(set->textures.size(), 1u);
}

// A set last used in frame 10 with a limit of 8 stays in frame 17, at an age of 7, and goes in
// frame 18, at an age of 8.
TEST_F(BindingSetTest, DropBindingsByAgeClearsTheLastSet) {
  bool created = false;
  auto a = Texture(1, 2, 3);
  cache_.GetBinding(pipeline_, List(a.get()), 10, &created);
  EXPECT_EQ(cache_.DropBindings(17, 8), 0u);
  EXPECT_EQ(cache_.DropBindings(18, 8), 1u);
  // The pipeline remembers its latest set as a shortcut. Left in place, that pointer would refer
  // to a set that has been destroyed.
  EXPECT_EQ(pipeline_->last_binding_set, nullptr);
  EXPECT_EQ(cache_.live_binding_sets(), 0u);
  cache_.GetBinding(pipeline_, List(a.get()), 19, &created);
  EXPECT_TRUE(created);
}

// Checks how released memory is counted: a texture counts once however many sets held it, and not
// at all while something outside the sets still holds it.
TEST_F(BindingSetTest, ReleaseCountsTexturesNothingElseHolds) {
  // A second pipeline on the same shaders (another key).
  PipelineCache::Pipeline* other =
      cache_.Get(Key(vs_.get(), ps_.get(), 9), guest_vs_.get(), guest_ps_.get(), nullptr, false);
  // The second pipeline needs its variables before sets can be made for it.
  ASSERT_TRUE(WaitReady(cache_, other));
  auto shared = Texture(1, 2, 3);  // in sets of both pipelines
  auto kept = Texture(4, 5, 6);    // also held by the test, as the texture cache would
  const uint64_t kept_bytes = TextureBytes(kept->GetDesc());
  bool created = false;
  // Three sets, all last used in frame 100: the shared texture in one of each pipeline, the kept
  // one in a set of the second pipeline.
  cache_.GetBinding(pipeline_, List(shared.get()), 100, &created);
  cache_.GetBinding(other, List(shared.get()), 100, &created);
  cache_.GetBinding(other, List(kept.get()), 100, &created);
  const gfx::Texture* shared_id = shared.get();
  shared.reset();  // now only the sets hold it
  (void)shared_id;

  // 699 - 100 is 599, one frame short of the limit, so nothing may go yet.
  PipelineCache::Released early = cache_.ReleaseTextures(699, 600);
  EXPECT_EQ(early.binding_sets, 0u);
  EXPECT_EQ(cache_.live_binding_sets(), 3u);

  // Submits the recorded work and waits for the GPU to finish it before the sets let go of their
  // textures.
  device_.context->Flush();
  device_.render_device->IdleGPU();
  PipelineCache::Released released = cache_.ReleaseTextures(700, 600);
  device_.render_device->ReleaseStaleResources(true);
  EXPECT_EQ(released.binding_sets, 3u);
  EXPECT_EQ(cache_.live_binding_sets(), 0u);
  EXPECT_EQ(released.textures, 1u);       // the shared one, once; the kept one is still held
  EXPECT_EQ(released.bytes, kept_bytes);  // both are 1x1 RGBA8
  // The textures were bound through sets and not on the pipelines themselves, so no pipeline had
  // anything of its own to let go.
  EXPECT_EQ(released.pipelines, 0u);
}

// Covers textures set on a pipeline's own variables, without a binding set. The test puts the
// pipeline into that state by hand: the variable, the remembered view, the flag and the frame of
// the last draw.
TEST_F(BindingSetTest, IdlePipelineLetsGoOfItsOwnTextures) {
  auto a = Texture(1, 2, 3);
  pipeline_->texture_variables[1][0]->Set(a->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
  pipeline_->last_textures[1][0] = a->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  pipeline_->textures_bound = true;
  pipeline_->last_drawn_frame = 5;
  // From here on the pipeline's variable is what keeps the texture alive, so the release below
  // counts it.
  a.reset();
  // Last drawn in frame 5 with a limit of 600: frame 604 is an age of 599 and keeps it, frame 605
  // reaches 600 and releases it.
  EXPECT_EQ(cache_.ReleaseTextures(604, 600).pipelines, 0u);
  const PipelineCache::Released released = cache_.ReleaseTextures(605, 600);
  EXPECT_EQ(released.pipelines, 1u);
  EXPECT_EQ(released.textures, 1u);
  EXPECT_FALSE(pipeline_->textures_bound);
  // The remembered view has to go along with the variable, or it would be a pointer to a destroyed
  // view.
  EXPECT_EQ(pipeline_->last_textures[1][0], nullptr);
  EXPECT_EQ(pipeline_->texture_variables[1][0]->Get(), nullptr);
}

}  // namespace
}  // namespace dudovu_z_orovorad
