// The motion variant of a vertex shader drawn on the software driver: with the last frame's
// float constants unlike this frame's, the two extra outputs (locations 30 and 31) carry the
// clip positions the CPU computes from each set of constants.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dudovu_z_orovorad/src/device.h"
#include "dudovu_z_orovorad/src/glsl.h"
#include "dudovu_z_orovorad/src/spirv.h"
#include "tests/renderer/device_test_util.h"
#include "tests/renderer_pipelines/spirv_1_5.h"
#include "tests/shader/spirv_support.h"

namespace dudovu_z_orovorad {
namespace {

constexpr char kMotionPixelShader[] = R"(#version 450
layout(location = 30) in vec4 previous;
layout(location = 31) in vec4 current;
layout(location = 0) out vec4 out_previous;
layout(location = 1) out vec4 out_current;
void main() {
  out_previous = previous;
  out_current = current;
}
)";

constexpr uint32_t kSize = 8;

TEST(MotionDraw, BothClipPositionsMatchTheCpu) {
  Device device;
  ASSERT_TRUE(renderer_test::CreateTestDevice(device));
  gfx::RenderDevice& rd = *device.render_device;

  const std::vector<uint32_t> module =
      pipelines_test::CompileGlsl15(0, pipelines_test::kMotionVertexShader);
  // 30 and 31 are the locations for the last and the current position and must match the inputs of
  // the pixel shader above. An empty result means the module was refused.
  const std::vector<uint32_t> motion = MakeMotionVertexShader(module.data(), module.size(), 30, 31);
  ASSERT_FALSE(motion.empty());
  ASSERT_EQ(shader_test::ValidationError(motion), "");
  gfx::ShaderCreateInfo vs_info;
  vs_info.name = "motion test VS";
  vs_info.type = gfx::SHADER_TYPE_VERTEX;
  vs_info.spirv = SpirvModule::Parse(motion.data(), motion.size(), {});
  auto vs = rd.CreateShader(vs_info);
  gfx::ShaderCreateInfo ps_info;
  ps_info.name = "motion test PS";
  ps_info.type = gfx::SHADER_TYPE_PIXEL;
  ps_info.spirv = CompileGlsl(1, kMotionPixelShader, "motion test PS");
  auto ps = rd.CreateShader(ps_info);
  ASSERT_TRUE(vs && ps);

  gfx::PipelineStateCreateInfo info;
  info.name = "motion test pipeline";
  // The variant reads the last frame's constants from a block of its own, so the layout names
  // three. Being static, they are set on the pipeline itself further down.
  for (const char* name : {"XeFloatConstants", "XeFloatConstantsPrevious", "XeSystemConstants"}) {
    info.resource_layout.variables.push_back(
        {gfx::SHADER_TYPE_VERTEX, name, gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC});
  }
  info.graphics.num_render_targets = 2;
  // Float targets keep the positions as they are: they go below 0 and above 1, which a normalised
  // format would clamp.
  info.graphics.rtv_formats[0] = gfx::TEX_FORMAT_RGBA32_FLOAT;
  info.graphics.rtv_formats[1] = gfx::TEX_FORMAT_RGBA32_FLOAT;
  // With no culling and no depth test, neither the triangle's winding nor a depth buffer can keep
  // a pixel from being written.
  info.graphics.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
  info.graphics.depth_stencil.depth_enable = false;
  info.graphics.depth_stencil.depth_write_enable = false;
  info.vs = vs.get();
  info.ps = ps.get();
  auto pso = rd.CreatePipelineState(info);
  ASSERT_NE(pso, nullptr);
  ASSERT_EQ(pso->GetStatus(true), gfx::PIPELINE_STATE_STATUS_READY);

  // This frame: scale 2, offset (-1, -1), a triangle over the whole target. The last frame:
  // the same scale, offset (-0.5, -1), so the last position lies 0.5 to the right.
  const float current[8] = {2, 2, 0, 0, -1, -1, 0, 0};
  // Each array is two vec4s, the scale and then the offset. A parameter of 0.5 gives 2 * 0.5 - 1 =
  // 0 in this frame and 2 * 0.5 - 0.5 = 0.5 in the last. Only x differs, so swapped or shared
  // constants show up there.
  const float previous[8] = {2, 2, 0, 0, -0.5f, -1, 0, 0};
  const float system[4] = {0, 0, 0, 0};
  const auto uniform = [&](const char* name, const float* data, uint64_t size) {
    gfx::BufferDesc desc;
    desc.name = name;
    desc.size = size;
    desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
    // An immutable buffer cannot be written later, so its contents are handed over at creation.
    desc.usage = gfx::USAGE_IMMUTABLE;
    gfx::BufferData initial{data, size};
    return rd.CreateBuffer(desc, &initial);
  };
  auto current_buffer = uniform("current constants", current, sizeof(current));
  auto previous_buffer = uniform("previous constants", previous, sizeof(previous));
  auto system_buffer = uniform("system constants", system, sizeof(system));
  pso->GetStaticVariableByName(gfx::SHADER_TYPE_VERTEX, "XeFloatConstants")
      ->Set(current_buffer.get());
  pso->GetStaticVariableByName(gfx::SHADER_TYPE_VERTEX, "XeFloatConstantsPrevious")
      ->Set(previous_buffer.get());
  pso->GetStaticVariableByName(gfx::SHADER_TYPE_VERTEX, "XeSystemConstants")
      ->Set(system_buffer.get());
  auto binding = pso->CreateShaderResourceBinding(true);
  ASSERT_NE(binding, nullptr);

  // The views are plain pointers taken from the textures, so the textures are held here until the
  // read-back is done.
  std::shared_ptr<gfx::Texture> targets[2];
  gfx::TextureView* views[2];
  for (int i = 0; i < 2; ++i) {
    gfx::TextureDesc desc;
    desc.name = "motion test target";
    desc.width = desc.height = kSize;
    desc.format = gfx::TEX_FORMAT_RGBA32_FLOAT;
    desc.bind_flags = gfx::BIND_RENDER_TARGET;
    targets[i] = rd.CreateTexture(desc);
    views[i] = targets[i]->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  }
  gfx::DeviceContext& context = *device.context;
  // Target 0 gets the last position and target 1 the current one. There is no clear, as the
  // triangle covers all the pixels.
  context.SetRenderTargets(2, views, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  gfx::Viewport viewport;
  viewport.width = viewport.height = kSize;
  context.SetViewports(1, &viewport, kSize, kSize);
  gfx::Rect scissor{0, 0, int32_t(kSize), int32_t(kSize)};
  context.SetScissorRects(1, &scissor, kSize, kSize);
  context.SetPipelineState(pso.get());
  context.CommitShaderResources(binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  gfx::DrawAttribs draw;
  // No vertex buffer is bound: the positions come from the shader and its constants alone.
  draw.num_vertices = 3;
  context.Draw(draw);

  // Reads a target back as floats, four to a pixel. The bytes are copied rather than cast, since
  // the vector holds no float objects.
  const auto floats = [&](gfx::Texture* texture) {
    const std::vector<uint8_t> bytes = renderer_test::ReadBack(device, texture);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
  };
  const std::vector<float> last = floats(targets[0].get());
  const std::vector<float> now = floats(targets[1].get());
  // 8 * 8 * 4 = 256 floats, so the rows are packed without padding and the index below holds:
  // pixel (3, 2) starts at 4 * (2 * 8 + 3) = 76.
  ASSERT_EQ(now.size(), size_t(kSize * kSize * 4));
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const float* n = &now[4 * (y * kSize + x)];
      const float* l = &last[4 * (y * kSize + x)];
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
      // This frame's position is the pixel centre's, in clip space (w 1).
      EXPECT_NEAR(n[0], (2.0f * x + 1.0f) / kSize - 1.0f, 1e-4f);
      // Only the size of y is compared, so the test holds whether row 0 is the top or the bottom
      // of clip space: its centre is 0.875 from the middle either way.
      EXPECT_NEAR(std::abs(n[1]), std::abs((2.0f * y + 1.0f) / kSize - 1.0f), 1e-4f);
      // Depth and w are the same at all three vertices, so the tolerance can be tighter than for
      // the interpolated x and y.
      EXPECT_NEAR(n[2], 0.5f, 1e-6f);
      EXPECT_NEAR(n[3], 1.0f, 1e-6f);
      // The CPU's last-frame position of the same vertex parameters.
      EXPECT_NEAR(l[0], n[0] + 0.5f, 1e-4f);
      // Here the sign counts too, since both positions come from the same pixel. In x the last
      // position may leave the clip range, as 0.875 + 0.5 = 1.375 in the last column, and must
      // arrive unclamped.
      EXPECT_NEAR(l[1], n[1], 1e-4f);
      EXPECT_NEAR(l[2], 0.5f, 1e-6f);
      EXPECT_NEAR(l[3], 1.0f, 1e-6f);
    }
  }
}

}  // namespace
}  // namespace dudovu_z_orovorad
