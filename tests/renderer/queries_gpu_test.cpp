// The title's occlusion queries measured on host queries on the software driver: real sample
// counts of a drawn quad, the area scale, the frame budget, the pending limit and the guest's
// begin after begin.
#include <gtest/gtest.h>

#include <string>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "dudovu_z_orovorad/src/queries.h"
#include "tests/renderer/device_test_util.h"

namespace dzo = dudovu_z_orovorad;

namespace renderer_test {
namespace {

// One triangle from the vertex index alone, with no vertex buffer: indices 0, 1 and 2 give (-1,
// -1), (3, -1) and (-1, 3), which covers the whole target.
constexpr char kQuadVS[] = R"(#version 450
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
}
)";
// No discard, so each pixel the triangle covers counts as a sample.
constexpr char kFlatPS[] = R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(0.0, 1.0, 0.0, 1.0); }
)";

// A device, a pipeline that fills its target and the queries under test. A test measures with
// Begin, Draw and End, lets the GPU finish, collects the results and then asks for an address's
// answer as the guest would.
class OcclusionQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateTestDevice(device_));
    gfx::ShaderCreateInfo vs;
    vs.name = "quad VS";
    vs.type = gfx::SHADER_TYPE_VERTEX;
    vs.spirv = dzo::CompileGlsl(0, kQuadVS, "quad VS");
    gfx::ShaderCreateInfo ps;
    ps.name = "flat PS";
    ps.type = gfx::SHADER_TYPE_PIXEL;
    ps.spirv = dzo::CompileGlsl(1, kFlatPS, "flat PS");
    vs_ = device_.render_device->CreateShader(vs);
    ps_ = device_.render_device->CreateShader(ps);
    ASSERT_TRUE(vs_ && ps_);
    gfx::PipelineStateCreateInfo info;
    info.name = "quad";
    info.graphics.num_render_targets = 1;
    info.graphics.rtv_formats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
    // No culling, so the triangle's winding does not matter, and no depth test, so no sample is
    // rejected.
    info.graphics.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
    info.graphics.depth_stencil.depth_enable = false;
    info.vs = vs_.get();
    info.ps = ps_.get();
    pso_ = device_.render_device->CreatePipelineState(info);
    ASSERT_TRUE(pso_);
    binding_ = pso_->CreateShaderResourceBinding(true);
    gfx::TextureDesc desc;
    desc.name = "quad target";
    // 64 x 64 = 4096 pixels: the count a full draw answers at scale 1.
    desc.width = desc.height = 64;
    desc.format = gfx::TEX_FORMAT_RGBA8_UNORM;
    desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
    target_ = device_.render_device->CreateTexture(desc);
    ASSERT_TRUE(target_);
    ASSERT_TRUE(queries_.Initialize(device_.render_device.get()));
  }

  void Draw() {
    // The target is looked up at each draw, so a test may put one of another size in its place
    // first.
    gfx::TextureView* rtv = target_->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
    gfx::DeviceContext* c = device_.context.get();
    c->SetRenderTargets(1, &rtv, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    c->SetPipelineState(pso_.get());
    c->CommitShaderResources(binding_.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    gfx::DrawAttribs draw;
    draw.num_vertices = 3;
    c->Draw(draw);
  }

  // A guest query around one full-target draw.
  void Measure(uint32_t address, double scale = 1.0) {
    // Set before the query begins. It stays in force for later queries until it is set again.
    queries_.set_area_scale(scale);
    queries_.Begin(device_.context.get());
    Draw();
    queries_.End(device_.context.get(), address);
  }

  // Submits the recorded work and waits for it, so that the next CollectResults finds every
  // pending result ready.
  void FinishGpu() {
    device_.context->Flush();
    device_.context->WaitForIdle();
  }

  uint64_t Answer(uint32_t address) {
    // A start value no test expects: it shows that the provider writes the count itself, even the
    // 0 for an address without a result.
    uint64_t samples = 77;
    EXPECT_TRUE(dzo::OcclusionQueries::Provider(&queries_, address, &samples));
    return samples;
  }

  // Declared first and so destroyed last, after the objects that were created from it.
  dzo::Device device_;
  std::shared_ptr<gfx::Shader> vs_, ps_;
  std::shared_ptr<gfx::PipelineState> pso_;
  std::shared_ptr<gfx::ShaderResourceBinding> binding_;
  std::shared_ptr<gfx::Texture> target_;
  dzo::OcclusionQueries queries_;
};

// The counts cover the whole test: of the four answers asked for before TakeStats, two come before
// a result (early) and two after. CollectResults also closes a frame, so the frames hold 1, 0 and
// 2 begins and the most in one is 2.
TEST_F(OcclusionQueriesTest, AFullQuadAnswers4096ReadWithoutWaiting) {
  EXPECT_EQ(Answer(0x1000), 0u) << "before any result";
  Measure(0x1000);
  EXPECT_FALSE(queries_.query_open());
  queries_.CollectResults();  // nothing submitted yet: the result stays queued, nobody waits
  EXPECT_EQ(queries_.pending(), 1u);
  EXPECT_EQ(Answer(0x1000), 0u);
  FinishGpu();
  queries_.CollectResults();
  EXPECT_EQ(queries_.pending(), 0u);
  EXPECT_EQ(Answer(0x1000), 4096u);
  EXPECT_EQ(queries_.free_queries(), 1u) << "the query is back for reuse";

  // The same address twice in a frame: the later count answers, the peak keeps the larger.
  Measure(0x1000, 2.0 * 2.0);
  // The first query of the pair comes to 4096 / 4 = 1024 and this one to 4096. An answer of 1024
  // would mean that the earlier one had won.
  Measure(0x1000, 1.0);
  FinishGpu();
  queries_.CollectResults();
  EXPECT_EQ(Answer(0x1000), 4096u);
  const dzo::OcclusionQueries::Stats stats = queries_.TakeStats();
  EXPECT_EQ(stats.begun, 3u);
  EXPECT_EQ(stats.ended, 3u);
  EXPECT_EQ(stats.arrived, 3u);
  EXPECT_EQ(stats.answered, 2u);
  EXPECT_EQ(stats.answered_early, 2u);
  EXPECT_EQ(stats.most_in_frame, 2u);
  ASSERT_EQ(stats.peaks.size(), 1u);
  EXPECT_EQ(stats.peaks.at(0x1000), 4096u);
  // Taking the statistics starts them again from zero; the answers are kept apart from them.
  const dzo::OcclusionQueries::Stats empty = queries_.TakeStats();
  EXPECT_EQ(empty.begun, 0u);
  EXPECT_TRUE(empty.peaks.empty());
  EXPECT_EQ(Answer(0x1000), 4096u) << "answers stay";
}

TEST_F(OcclusionQueriesTest, AreaScaleRoundsHalvesAwayFromZero) {
  // 4002 host samples at 2x2 answer 1001: a 69x58 target holds 4002 pixels.
  gfx::TextureDesc desc = target_->GetDesc();
  // The area has to leave a half when divided by 4: 4002 / 4 = 1000.5. Rounding halves to even
  // would give 1000, not 1001.
  desc.width = 69;
  desc.height = 58;
  target_ = device_.render_device->CreateTexture(desc);
  ASSERT_TRUE(target_);
  Measure(0x2000, 4.0);
  Measure(0x3000, 1.0);
  FinishGpu();
  queries_.CollectResults();
  EXPECT_EQ(Answer(0x2000), 1001u);
  EXPECT_EQ(Answer(0x3000), 4002u) << "exactly 1: unchanged";
}

TEST_F(OcclusionQueriesTest, BeginAfterBeginEndWithoutBeginAndTheLimits) {
  // A begin after a begin: the first host query is ended and reused unread.
  queries_.Begin(device_.context.get());
  // The second begin comes while this query is still open. The draw then falls into the second
  // query alone, so 4096 arrives once.
  EXPECT_TRUE(queries_.query_open());
  queries_.Begin(device_.context.get());
  Draw();
  queries_.End(device_.context.get(), 0x4000);
  // An end without a begin does nothing and counts nothing.
  queries_.End(device_.context.get(), 0x5000);
  FinishGpu();
  queries_.CollectResults();
  EXPECT_EQ(Answer(0x4000), 4096u);
  dzo::OcclusionQueries::Stats stats = queries_.TakeStats();
  EXPECT_EQ(stats.begun, 2u);
  EXPECT_EQ(stats.ended, 1u);
  EXPECT_EQ(stats.arrived, 1u);
  EXPECT_EQ(queries_.free_queries(), 1u)
      << "the first query, ended unread, was taken again by the second begin";

  // The frame budget: the 2049th begin of a frame is over it. Over 1024 pending, the oldest are
  // dropped unread.
  for (uint32_t i = 0; i < 2049; ++i) {
    // At i = 2048 the begin is over the budget and opens nothing, so the end after it has nothing
    // to end: 2048 are ended, not 2049.
    queries_.Begin(device_.context.get());
    queries_.End(device_.context.get(), 0x6000 + 4 * i);
  }
  // Of the 2048 ended, the first 1024 were dropped, which leaves those of i = 1024 to 2047.
  EXPECT_EQ(queries_.pending(), 1024u);
  stats = queries_.TakeStats();
  EXPECT_EQ(stats.begun, 2048u);
  EXPECT_EQ(stats.over_budget, 1u);
  EXPECT_EQ(stats.ended, 2048u);
  // At most 1024 pending and one open at a time.
  EXPECT_LE(queries_.free_queries() + queries_.pending(), 1025u)
      << "no more than 1025 host queries ever exist";
  FinishGpu();
  queries_.CollectResults();
  EXPECT_EQ(queries_.pending(), 0u);
  stats = queries_.TakeStats();
  EXPECT_EQ(stats.arrived, 1024u);
  EXPECT_EQ(stats.most_in_frame, 2048u);
  // Both addresses answer 0 for different reasons: this one has no result at all, the last one a
  // result of zero samples. The 1024 arrived above tell the two apart.
  EXPECT_EQ(Answer(0x6000), 0u) << "dropped unread";
  EXPECT_EQ(Answer(0x6000 + 4 * 2047), 0u) << "nothing drawn: zero samples";
  // After the frame end the next frame may begin 2048 again.
  queries_.Begin(device_.context.get());
  EXPECT_TRUE(queries_.query_open());
}

// Builds its own device without the fixture, because the feature has to be off when the device is
// created.
TEST(OcclusionQueriesSetup, ADeviceWithoutOcclusionQueriesIsWarned) {
  dzo::Device device;
  device.configure = [](gfx::EngineCreateInfo* info) {
    info->dynamic_heap_size = 16u << 20;
    info->validate_spirv = true;
    info->features.occlusion_queries = gfx::DEVICE_FEATURE_STATE_DISABLED;
  };
  ASSERT_TRUE(device.Create(nullptr, false, 1));
  // Capturing starts after the device exists, so the warning found must come from Initialize.
  CapturedLog log;
  dzo::OcclusionQueries queries;
  EXPECT_FALSE(queries.Initialize(device.render_device.get()));
  EXPECT_TRUE(
      log.Has("[dudovu_z_orovorad] the device has no occlusion queries: the guest's get "
              "the fake sample count"))
      << log.Text();
}

}  // namespace
}  // namespace renderer_test
