// Compute through the layer: storage buffers written and read back, raw views at an offset,
// inline constants, static and dynamic variables.
#include <gtest/gtest.h>

#include "tests/gfx/gfx_test_util.h"

namespace gfx::testing {
namespace {

// Each invocation writes only the word at its own index, so no ordering between them is needed.
// Adding 1 keeps word 0 from being zero, which untouched memory might also hold.
constexpr char kFillShader[] = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Output { uint words[]; } result;
void main() {
  uint i = gl_GlobalInvocationID.x;
  result.words[i] = i * i + 1u;
}
)";

// The input sits in another set and at a nonzero binding, so set and binding numbers both have to
// be honoured. Tests find these resources by block name, Output, Input and Push, not by the
// instance names after the braces.
constexpr char kScaleShader[] = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Output { uint words[]; } result;
layout(set = 1, binding = 3, std430) readonly buffer Input { uint words[]; } source;
layout(push_constant) uniform Push { uint add; uint factor; } push;
void main() {
  uint i = gl_GlobalInvocationID.x;
  result.words[i] = source.words[i] * push.factor + push.add;
}
)";

// Adds to the GPU fixture the two objects these tests build repeatedly. Both helpers hand back
// null on failure, so callers assert on the result before using it.
class ComputeTest : public GpuTest {
 protected:
  // The size is given in 32-bit words and turned into bytes here. With data the buffer is
  // immutable and filled at creation; without it the buffer has default usage, so that a shader
  // can write it. When data is given it should hold exactly that many words.
  std::shared_ptr<Buffer> StorageBuffer(const char* name, uint32_t words,
                                        const std::vector<uint32_t>* data, BindFlags binds) {
    BufferDesc desc;
    desc.name = name;
    desc.size = words * 4;
    desc.bind_flags = binds;
    desc.mode = BUFFER_MODE_RAW;
    desc.usage = data ? USAGE_IMMUTABLE : USAGE_DEFAULT;
    BufferData init{data ? data->data() : nullptr, data ? data->size() * 4 : 0};
    return device_->CreateBuffer(desc, data ? &init : nullptr);
  }

  // The given type applies to every resource of the shader. It decides where the tests set them:
  // static variables on the pipeline, dynamic ones on each binding.
  std::shared_ptr<PipelineState> ComputePipeline(const char* glsl,
                                                 ShaderResourceVariableType type) {
    auto cs = MakeShader(SHADER_TYPE_COMPUTE, glsl, "compute test CS");
    if (!cs) return nullptr;
    PipelineStateCreateInfo info;
    info.name = "compute test";
    info.type = PIPELINE_TYPE_COMPUTE;
    info.resource_layout.default_variable_type = type;
    // A raw pointer: the local cs keeps the shader alive until the pipeline has been created.
    info.cs = cs.get();
    return device_->CreatePipelineState(info);
  }
};

TEST_F(ComputeTest, ComputeShaderWritesAStorageBuffer) {
  auto output = StorageBuffer("output", 256, nullptr, BIND_UNORDERED_ACCESS);
  ASSERT_TRUE(output);
  auto pso = ComputePipeline(kFillShader, SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
  ASSERT_TRUE(pso);
  ASSERT_EQ(pso->GetStatus(), PIPELINE_STATE_STATUS_READY);
  ShaderResourceVariable* var = pso->GetStaticVariableByName(SHADER_TYPE_COMPUTE, "Output");
  ASSERT_NE(var, nullptr);
  // A static variable belongs to the pipeline, so it is set before a binding is made from that
  // pipeline.
  var->Set(output->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
  auto binding = pso->CreateShaderResourceBinding(true);
  context_->SetPipelineState(pso.get());
  context_->CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Four groups of 64 invocations give one for each of the 256 words; the last, word 255, becomes
  // 65026.
  context_->DispatchCompute({4, 1, 1});
  const std::vector<uint32_t> words = ReadBuffer(output.get(), 0, 256 * 4);
  ASSERT_EQ(words.size(), 256u);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(words[i], i * i + 1) << "word " << i;
}

TEST_F(ComputeTest, RawViewAtAnOffsetReadsTheRightWords) {
  std::vector<uint32_t> source(1024);
  for (uint32_t i = 0; i < source.size(); ++i) source[i] = i * 7;
  auto input = StorageBuffer("input", 1024, &source, BIND_SHADER_RESOURCE);
  auto output = StorageBuffer("output", 128, nullptr, BIND_UNORDERED_ACCESS);
  ASSERT_TRUE(input && output);
  BufferViewDesc view_desc;
  view_desc.view_type = BUFFER_VIEW_SHADER_RESOURCE;
  view_desc.byte_offset = 256;  // word 64
  // 512 bytes are 128 words, so the view covers source words 64 to 191 and matches the output's
  // length.
  view_desc.byte_width = 512;
  auto view = input->CreateView(view_desc);
  ASSERT_TRUE(view);
  auto pso = ComputePipeline(kScaleShader, SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC);
  ASSERT_TRUE(pso);
  auto binding = pso->CreateShaderResourceBinding(true);
  // The push constant block counts as a variable beside the two buffers.
  ASSERT_EQ(binding->GetVariableCount(SHADER_TYPE_COMPUTE), 3u);
  binding->GetVariableByName(SHADER_TYPE_COMPUTE, "Input")->Set(view.get());
  binding->GetVariableByName(SHADER_TYPE_COMPUTE, "Output")
      ->Set(output->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS));
  // In the order of the shader's block: add is 5, factor is 3.
  const uint32_t push[2] = {5, 3};
  binding->GetVariableByName(SHADER_TYPE_COMPUTE, "Push")->SetInlineConstants(push, 0, 2);
  // By index: the same variables in their order.
  ShaderResourceVariable* first = binding->GetVariableByIndex(SHADER_TYPE_COMPUTE, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetIndex(), 0u);
  EXPECT_EQ(first->GetResourceDesc().name, "Output");
  context_->SetPipelineState(pso.get());
  context_->CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Two groups of 64 cover the 128 output words.
  context_->DispatchCompute({2, 1, 1});
  const std::vector<uint32_t> words = ReadBuffer(output.get(), 0, 128 * 4);
  ASSERT_EQ(words.size(), 128u);
  // Word 0 must be 64 * 7 * 3 + 5 = 1349; a view that ignored its offset would give 5.
  for (uint32_t j = 0; j < 128; ++j) ASSERT_EQ(words[j], (64 + j) * 7 * 3 + 5) << "word " << j;
}

TEST_F(ComputeTest, AViewOutsideTheBufferOrMisalignedIsRefused) {
  auto input = StorageBuffer("input", 64, nullptr, BIND_SHADER_RESOURCE);
  ASSERT_TRUE(input);
  struct Case {
    uint64_t offset, width;
  } cases[] = {{0, 512}, {256, 16}, {3, 16}};
  for (const Case& c : cases) {
    BufferViewDesc desc;
    desc.view_type = BUFFER_VIEW_SHADER_RESOURCE;
    desc.byte_offset = c.offset;
    desc.byte_width = c.width;
    EXPECT_EQ(input->CreateView(desc), nullptr) << c.offset << "+" << c.width;
  }
  BufferViewDesc uav;
  uav.view_type = BUFFER_VIEW_UNORDERED_ACCESS;
  EXPECT_EQ(input->CreateView(uav), nullptr) << "not bound for unordered access";
  // The refusals were expected, so any errors they left are dropped before the test ends.
  errors_.clear();
}

TEST_F(ComputeTest, ComputeShaderWritesATextureThroughItsUnorderedAccessView) {
  // As the sharpening passes do: read a texture with a separate immutable sampler, write
  // another through its unordered-access view.
  const char* shader = R"(#version 450
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2D in_texture;
layout(set = 0, binding = 1) uniform sampler samplerLinearClamp;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D out_texture;
layout(push_constant) uniform Constants { vec4 scale; } constants;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  vec4 c = textureLod(sampler2D(in_texture, samplerLinearClamp), (vec2(p) + 0.5) / 16.0, 0.0);
  imageStore(out_texture, p, c * constants.scale);
}
)";
  auto cs = MakeShader(SHADER_TYPE_COMPUTE, shader, "uav CS");
  ASSERT_TRUE(cs);
  PipelineStateCreateInfo info;
  info.name = "uav";
  info.type = PIPELINE_TYPE_COMPUTE;
  info.resource_layout.default_variable_type = SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
  SamplerDesc linear;
  // The sampler is matched by its name in the shader and fixed in the pipeline, so it needs no
  // setting on the binding and isn't among the three variables counted below.
  info.resource_layout.immutable_samplers = {{SHADER_TYPE_COMPUTE, "samplerLinearClamp", linear}};
  info.cs = cs.get();
  auto pso = device_->CreatePipelineState(info);
  ASSERT_TRUE(pso);
  // The 16 by 16 size matches the divisor in the shader. Adding 0.5 before dividing samples texel
  // centres, so texel 3 is read at 3.5 / 16.
  const std::vector<uint8_t> texels = SolidRgba8(16, 16, 200, 100, 40, 255);
  auto input = MakeRgba8Texture("in", 16, 16, texels);
  auto output =
      MakeTarget(TEX_FORMAT_RGBA8_UNORM, 16, 16, BIND_UNORDERED_ACCESS | BIND_SHADER_RESOURCE);
  ASSERT_TRUE(input && output);
  auto binding = pso->CreateShaderResourceBinding(true);
  EXPECT_EQ(binding->GetVariableCount(SHADER_TYPE_COMPUTE), 3u) << "in, out and the constants";
  binding->GetVariableByName(SHADER_TYPE_COMPUTE, "in_texture")
      ->Set(input->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  binding->GetVariableByName(SHADER_TYPE_COMPUTE, "out_texture")
      ->Set(output->GetDefaultView(TEXTURE_VIEW_UNORDERED_ACCESS));
  // One factor per channel: 200 * 0.5 = 100, 100 * 1 = 100 and 40 * 2 = 80, all within the 8-bit
  // range, so nothing is clamped.
  const float scale[4] = {0.5f, 1.0f, 2.0f, 1.0f};
  binding->GetVariableByName(SHADER_TYPE_COMPUTE, "Constants")->SetInlineConstants(scale, 0, 4);
  context_->SetPipelineState(pso.get());
  context_->CommitShaderResources(binding.get(), RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Two groups of 8 along each axis cover all 16 by 16 texels.
  context_->DispatchCompute({2, 2, 1});
  const std::vector<uint8_t> pixels = ReadBack(output.get());
  ASSERT_EQ(pixels.size(), texels.size());
  // Four bytes per texel, so i / 4 in the message is the texel's index.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i], 100) << i / 4;
    ASSERT_EQ(pixels[i + 1], 100);
    ASSERT_EQ(pixels[i + 2], 80);
  }
}

}  // namespace
}  // namespace gfx::testing
