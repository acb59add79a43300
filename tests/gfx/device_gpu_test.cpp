// Device creation with required, optional and disabled features and the caller's own
// extensions; indexed draws from a buffer at an offset with strip restarts.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/gfx/gfx_test_util.h"

namespace gfx::testing {
namespace {

// Creates devices through CreateDeviceAndContext with different feature and extension requests,
// then draws indexed geometry on the fixture's device and checks pixels read back. The creation
// tests share one helper that returns the success flag, device, context and collected warnings
// together, so a failed creation can be examined as well as a good one. The drawing tests fill
// vertex and index buffers, bind target, buffers and pipeline, draw, and sample a few pixels
// chosen to tell the right result from likely wrong ones.
struct Created {
  bool ok = false;
  std::shared_ptr<RenderDevice> device;
  std::shared_ptr<DeviceContext> context;
  std::vector<std::string> messages;
};

// Takes info by value, so the heap size and callback set here do not reach the caller's copy; a
// value the caller gave for either is replaced.
Created Create(EngineCreateInfo info) {
  Created out;
  info.dynamic_heap_size = 1u << 20;
  info.message_callback = [&out](DebugMessageSeverity severity, const char* text, const char*,
                                 const char*, int) {
    // The comparison relies on the severity values rising with seriousness. Informational text is
    // dropped, so Mentions can only match a warning or worse.
    if (severity >= DEBUG_MESSAGE_SEVERITY_WARNING) out.messages.push_back(text);
  };
  out.ok = CreateDeviceAndContext(info, &out.device, &out.context);
  return out;
}

// A case-sensitive substring search, so a test names just a fragment of the message. With no
// messages it returns false.
bool Mentions(const Created& c, const char* text) {
  for (const std::string& m : c.messages) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

// Each block starts from a fresh EngineCreateInfo, so a request made in one block does not carry
// over into the next.
TEST(DeviceCreation, RequiredOptionalAndDisabledFeatures) {
  {
    EngineCreateInfo info;
    info.features.independent_blend = DEVICE_FEATURE_STATE_ENABLED;
    // No check below looks at this feature, so the driver may have it or not; it must only not
    // stop creation.
    info.features.shader_float16 = DEVICE_FEATURE_STATE_OPTIONAL;
    info.vulkan_features.host_image_copy = DEVICE_FEATURE_STATE_OPTIONAL;
    Created c = Create(info);
    // Fatal, because the checks below dereference the device.
    ASSERT_TRUE(c.ok);
    const RenderDeviceInfo& got = c.device->GetDeviceInfo();
    EXPECT_EQ(got.features.independent_blend, DEVICE_FEATURE_STATE_ENABLED);
    EXPECT_EQ(got.features.wireframe_fill, DEVICE_FEATURE_STATE_DISABLED) << "not asked for";
    // This rests on the test driver not offering host image copy, as does the failure expected in
    // the next block. On a driver that offers it, both expectations would have to change.
    EXPECT_FALSE(got.host_image_copy) << "optional and not offered: off, creation goes on";
    EXPECT_EQ(c.device->CreateQuery({"q", QUERY_TYPE_OCCLUSION}), nullptr)
        << "occlusion queries were not asked for";
    // Still zero after the query above was turned down, so the refusal must not cost a validation
    // message.
    EXPECT_EQ(c.device->GetValidationMessageCount(), 0u);
  }
  {
    EngineCreateInfo info;
    // The same feature as in the first block, now required instead of optional; that state decides
    // between going on without it and failing.
    info.vulkan_features.host_image_copy = DEVICE_FEATURE_STATE_ENABLED;
    Created c = Create(info);
    EXPECT_FALSE(c.ok) << "a required feature the device lacks fails creation";
    EXPECT_TRUE(Mentions(c, "host image copy"));
  }
  {
    EngineCreateInfo info;
    // An index far past any likely adapter count. Creation must fail with a message that names the
    // cause.
    info.adapter_index = 99;
    Created c = Create(info);
    EXPECT_FALSE(c.ok);
    EXPECT_TRUE(Mentions(c, "adapter index"));
  }
}

TEST(DeviceCreation, CallersExtensionsAndChainedFeatures) {
  EngineCreateInfo info;
  // One real extension and one invented one, to show that an unknown name is reported and passed
  // over while the rest of creation goes on.
  info.instance_extensions = {"VK_KHR_get_physical_device_properties2", "VK_LARKMOOR_not_real"};
  VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT gpl{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT};
  // Chaining the structure is not enough: the feature bit itself must be set to ask for the
  // feature.
  gpl.graphicsPipelineLibrary = VK_TRUE;
  // The graphics pipeline library extension depends on the pipeline library extension, so both
  // have to be listed.
  info.device_extensions = {VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME,
                            VK_EXT_GRAPHICS_PIPELINE_LIBRARY_EXTENSION_NAME};
  // Only a pointer is stored, so gpl must stay alive until Create returns.
  info.device_extension_features = &gpl;
  Created c = Create(info);
  ASSERT_TRUE(c.ok);
  EXPECT_TRUE(Mentions(c, "VK_LARKMOOR_not_real")) << "a missing extension is only a warning";
  EXPECT_TRUE(c.device->GetDeviceInfo().graphics_pipeline_library);
  EXPECT_NE(c.device->GetVkDevice(), VK_NULL_HANDLE);
  EXPECT_NE(c.device->GetVkPhysicalDevice(), VK_NULL_HANDLE);
  EXPECT_GE(c.device->GetVkApiVersion(), VK_API_VERSION_1_3);
  c.context->WaitForIdle();
  EXPECT_EQ(c.device->GetValidationMessageCount(), 0u);
}

class IndexedDrawTest : public GpuTest {};

TEST_F(IndexedDrawTest, IndicesFromABufferAtAnOffsetWithStripRestart) {
  auto vs = MakeShader(SHADER_TYPE_VERTEX, R"(#version 450
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.5, 1.0); }
)");
  auto ps = MakeShader(SHADER_TYPE_PIXEL, R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0); }
)");
  ASSERT_TRUE(vs && ps);
  for (ValueType type : {VT_UINT16, VT_UINT32}) {
    SCOPED_TRACE(type == VT_UINT16 ? "16-bit" : "32-bit");
    PipelineStateCreateInfo info;
    info.name = "strips";
    // In a strip, an index with all bits set ends the current strip and the next index starts a
    // new one.
    info.graphics.topology = PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    info.graphics.input_layout = {{0, 0, 2, VT_FLOAT32}};
    info.graphics.num_render_targets = 1;
    info.graphics.rtv_formats[0] = TEX_FORMAT_RGBA8_UNORM;
    // Triangles in a strip alternate in winding, and with culling off the test need not care which
    // side faces the viewer.
    info.graphics.rasterizer.cull_mode = CULL_MODE_NONE;
    info.graphics.depth_stencil.depth_enable = false;
    info.vs = vs.get();
    info.ps = ps.get();
    auto pso = device_->CreatePipelineState(info);
    ASSERT_TRUE(pso);
    // Two quads (left and right halves' middles) as one strip cut by the restart index.
    const float vertices[] = {-0.75f, 0.5f, -0.75f, -0.5f, -0.25f, 0.5f, -0.25f, -0.5f,
                              0.25f,  0.5f, 0.25f,  -0.5f, 0.75f,  0.5f, 0.75f,  -0.5f};
    BufferDesc vb_desc;
    vb_desc.name = "vertices";
    vb_desc.size = sizeof(vertices);
    vb_desc.bind_flags = BIND_VERTEX_BUFFER;
    vb_desc.usage = USAGE_IMMUTABLE;
    BufferData vb_data{vertices, sizeof(vertices)};
    auto vb = device_->CreateBuffer(vb_desc, &vb_data);
    // Indices start 64 bytes into a raw buffer, as draws read them from guest memory.
    std::vector<uint8_t> memory(256, 0xCD);
    const uint32_t indices[] = {0, 1, 2, 3, 0xFFFFFFFFu, 4, 5, 6, 7};
    for (size_t i = 0; i < 9; ++i) {
      if (type == VT_UINT16) {
        // Narrowing turns 0xFFFFFFFF into 0xFFFF, the 16-bit restart value, and leaves 0 to 7
        // unchanged.
        const uint16_t v = static_cast<uint16_t>(indices[i]);
        std::memcpy(&memory[64 + i * 2], &v, 2);
      } else {
        // Nine 4-byte indices fill bytes 64 to 99, and the 16-bit case fills 64 to 81. The rest
        // stays 0xCD, so a draw that ignored the offset would fetch indices such as 0xCDCD.
        std::memcpy(&memory[64 + i * 4], &indices[i], 4);
      }
    }
    BufferDesc ib_desc;
    ib_desc.name = "guest memory";
    ib_desc.size = memory.size();
    ib_desc.bind_flags = BIND_INDEX_BUFFER | BIND_SHADER_RESOURCE;
    ib_desc.mode = BUFFER_MODE_RAW;
    BufferData ib_data{memory.data(), memory.size()};
    auto ib = device_->CreateBuffer(ib_desc, &ib_data);
    ASSERT_TRUE(vb && ib);
    auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
    TextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    const float black[4] = {0, 0, 0, 1};
    context_->ClearRenderTarget(rtv, black, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Buffer* vbs[] = {vb.get()};
    const uint64_t offsets[] = {0};
    context_->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    // The offset is in bytes, whatever the index type, and must match where the loop above put the
    // first index.
    context_->SetIndexBuffer(ib.get(), 64, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso.get());
    auto binding = pso->CreateShaderResourceBinding(true);
    context_->CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawIndexedAttribs draw;
    // Eight vertices plus the restart index, which counts as an index too.
    draw.num_indices = 9;
    draw.index_type = type;
    context_->DrawIndexed(draw);
    const std::vector<uint8_t> pixels = ReadBack(target.get());
    ASSERT_FALSE(pixels.empty());
    // Looks at the red byte only: white gives 255 and the black clear 0. Pixel (16, 32) is at byte
    // (32 * 64 + 16) * 4 = 8256, which assumes rows of 64 pixels.
    auto lit = [&](int x, int y) { return pixels[(y * 64 + x) * 4] == 255; };
    // x from -0.75 to -0.25 maps to pixels 8 to 24 and y from 0.5 to -0.5 to rows 16 to 48, so
    // (16, 32) is the middle of the left quad. The right one spans 40 to 56.
    EXPECT_TRUE(lit(16, 32)) << "left quad";
    EXPECT_TRUE(lit(48, 32)) << "right quad";
    // Without the restart, triangles through vertices 2 to 5 would fill columns 24 to 40 and light
    // this pixel.
    EXPECT_FALSE(lit(32, 32)) << "the restart leaves the gap between them empty";
    EXPECT_FALSE(lit(16, 4)) << "above the quads";
  }
}

}  // namespace
}  // namespace gfx::testing

namespace gfx::testing {
namespace {

TEST_F(IndexedDrawTest, DynamicVerticesAndIndicesWithNormalizedBytes) {
  // As the overlay draws: vertices and indices written by map-with-discard each frame, a
  // colour of four normalized bytes per vertex.
  auto vs = MakeShader(SHADER_TYPE_VERTEX, R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 v_color;
void main() { gl_Position = vec4(position, 0.5, 1.0); v_color = color; }
)");
  auto ps = MakeShader(SHADER_TYPE_PIXEL, R"(#version 450
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 color;
void main() { color = v_color; }
)");
  ASSERT_TRUE(vs && ps);
  PipelineStateCreateInfo info;
  info.name = "overlay-like";
  // The final true marks the bytes as normalized: 60 reaches the shader as 60/255 and is stored in
  // the UNORM target as 60 again.
  info.graphics.input_layout = {{0, 0, 2, VT_FLOAT32}, {1, 0, 4, VT_UINT8, true}};
  info.graphics.num_render_targets = 1;
  info.graphics.rtv_formats[0] = TEX_FORMAT_RGBA8_UNORM;
  info.graphics.rasterizer.cull_mode = CULL_MODE_NONE;
  info.graphics.depth_stencil.depth_enable = false;
  info.vs = vs.get();
  info.ps = ps.get();
  auto pso = device_->CreatePipelineState(info);
  ASSERT_TRUE(pso);
  // Two floats and four bytes make 12 bytes without padding, in the order of the input layout
  // above.
  struct Vertex {
    float x, y;
    uint8_t rgba[4];
  };
  BufferDesc vb_desc;
  vb_desc.name = "overlay vertices";
  vb_desc.size = sizeof(Vertex) * 4;
  vb_desc.bind_flags = BIND_VERTEX_BUFFER;
  vb_desc.usage = USAGE_DYNAMIC;
  vb_desc.cpu_access = CPU_ACCESS_WRITE;
  // Copied so that the index buffer gets the same dynamic usage and CPU write access; name, size
  // and bind flags are then replaced.
  BufferDesc ib_desc = vb_desc;
  ib_desc.name = "overlay indices";
  // Six 16-bit indices.
  ib_desc.size = 12;
  ib_desc.bind_flags = BIND_INDEX_BUFFER;
  auto vb = device_->CreateBuffer(vb_desc);
  auto ib = device_->CreateBuffer(ib_desc);
  ASSERT_TRUE(vb && ib);
  auto target = MakeTarget(TEX_FORMAT_RGBA8_UNORM);
  TextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  auto binding = pso->CreateShaderResourceBinding(true);
  // The red values are 60, 120 and 180, so data left from an earlier frame shows up as a wrong
  // colour. A fifth frame would give 300 and no longer fit in a byte.
  for (uint8_t frame = 1; frame <= 3; ++frame) {
    const uint8_t c = static_cast<uint8_t>(frame * 60);
    const Vertex quad[4] = {{-1, 1, {c, 0, 0, 255}},
                            {1, 1, {c, 0, 0, 255}},
                            {-1, -1, {c, 0, 0, 255}},
                            {1, -1, {c, 0, 0, 255}}};
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    // Discard gives up the old contents, so the whole buffer is written again each time.
    std::memcpy(context_->MapBuffer(vb.get(), MAP_WRITE, MAP_FLAG_DISCARD), quad, sizeof(quad));
    context_->UnmapBuffer(vb.get(), MAP_WRITE);
    std::memcpy(context_->MapBuffer(ib.get(), MAP_WRITE, MAP_FLAG_DISCARD), indices,
                sizeof(indices));
    context_->UnmapBuffer(ib.get(), MAP_WRITE);
    context_->SetRenderTargets(1, &rtv, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    Buffer* vbs[] = {vb.get()};
    const uint64_t offsets[] = {0};
    context_->SetVertexBuffers(0, 1, vbs, offsets, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetIndexBuffer(ib.get(), 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    context_->SetPipelineState(pso.get());
    context_->CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    DrawIndexedAttribs draw;
    draw.num_indices = 6;
    draw.index_type = VT_UINT16;
    context_->DrawIndexed(draw);
    const std::vector<uint8_t> pixels = ReadBack(target.get());
    ASSERT_FALSE(pixels.empty());
    // The target is never cleared in this loop; the quad covers all of it, so pixel (50, 10) must
    // hold this frame's colour.
    EXPECT_EQ(pixels[(10 * 64 + 50) * 4], c) << "frame " << int(frame);
    // Ends the frame inside the loop, so each discard falls in a frame of its own.
    ASSERT_TRUE(context_->FinishFrame());
  }
}

}  // namespace
}  // namespace gfx::testing
