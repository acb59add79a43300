/*
 * Turns GLSL into checked SPIR-V and gives tests a device, small textures and readback. Source
 * text goes through glslang's parse, link and SPIR-V steps, then through the validator, and a
 * fault at any of them is recorded as a test failure and comes back as an empty vector. The
 * fixture creates a device and context before each test and checks the validation message count
 * before it lets them go. Readback copies into a staging resource, waits for the GPU and only then
 * maps it, so work recorded earlier shows in the result.
 */
#include "tests/gfx/gfx_test_util.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace gfx::testing {

// The diagnostic stays null when the validator has nothing to say, and destroying null is allowed.
// On success the caller's error string is left untouched.
bool ValidSpirv(const std::vector<uint32_t>& words, std::string* error) {
  spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_3);
  spv_diagnostic diagnostic = nullptr;
  const bool ok =
      spvValidateBinary(context, words.data(), words.size(), &diagnostic) == SPV_SUCCESS;
  // The text belongs to the diagnostic, so it is copied into the string before the diagnostic is
  // destroyed below.
  if (!ok && error) *error = diagnostic && diagnostic->error ? diagnostic->error : "invalid";
  spvDiagnosticDestroy(diagnostic);
  spvContextDestroy(context);
  return ok;
}

std::vector<uint32_t> CompileGlsl(ShaderType stage, const std::string& source) {
  static std::once_flag once;
  // glslang must be initialised once per process before any TShader exists; call_once holds that
  // even if tests compile from several threads.
  std::call_once(once, [] { glslang::InitializeProcess(); });
  // Any stage other than vertex or pixel is compiled as compute.
  const EShLanguage language = stage == SHADER_TYPE_VERTEX  ? EShLangVertex
                               : stage == SHADER_TYPE_PIXEL ? EShLangFragment
                                                            : EShLangCompute;
  glslang::TShader shader(language);
  const char* text = source.c_str();
  // glslang keeps the pointer it is given and does not copy the text, so both text and source must
  // stay alive until parse has run.
  shader.setStrings(&text, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
  if (!shader.parse(GetDefaultResources(), 450, false, EShMsgDefault)) {
    ADD_FAILURE() << "GLSL: " << shader.getInfoLog();
    return {};
  }
  // Declared after the shader, so it is destroyed first: a TProgram must not outlive the shaders
  // added to it.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(EShMsgDefault)) {
    ADD_FAILURE() << "GLSL link: " << program.getInfoLog();
    return {};
  }
  std::vector<uint32_t> words;
  glslang::GlslangToSpv(*program.getIntermediate(language), words);
  std::string error;
  if (!ValidSpirv(words, &error)) {
    ADD_FAILURE() << "spirv-val: " << error;
    return {};
  }
  return words;
}

void GpuTest::SetUp() {
  // Features marked optional may come out disabled, so a test that needs one looks at GetFeatures
  // first and skips or asserts.
  EngineCreateInfo info;
  info.features.independent_blend = DEVICE_FEATURE_STATE_ENABLED;
  info.features.occlusion_queries = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.duration_queries = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.wireframe_fill = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.depth_clamp = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.depth_bias_clamp = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.texture_compression_bc = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.native_fence = DEVICE_FEATURE_STATE_OPTIONAL;
  info.features.async_shader_compilation = DEVICE_FEATURE_STATE_OPTIONAL;
  info.vulkan_features.dynamic_rendering = DEVICE_FEATURE_STATE_OPTIONAL;
  info.dynamic_heap_size = 8u << 20;
  // Every module a test hands the layer goes through SPIRV-Tools before the driver.
  info.validate_spirv = true;
  // The callback captures the fixture, so the device must not outlive it. Errors are both stored
  // and printed, warnings only printed; nothing in TearDown looks at errors_.
  info.message_callback = [this](DebugMessageSeverity severity, const char* message, const char*,
                                 const char*, int) {
    if (severity >= DEBUG_MESSAGE_SEVERITY_ERROR) errors_.push_back(message);
    if (severity >= DEBUG_MESSAGE_SEVERITY_WARNING) std::fprintf(stderr, "[gfx] %s\n", message);
  };
  // Runs after the defaults are filled in and before the device is made, so an override can change
  // any of them.
  Configure(&info);
  // A failed ASSERT returns from this function only. A derived SetUp has to test device_ itself
  // before going on.
  ASSERT_TRUE(CreateDeviceAndContext(info, &device_, &context_));
  const char* validation = std::getenv("LARKMOOR_VK_VALIDATION");
  if (validation && std::strcmp(validation, "1") == 0) {
    ASSERT_TRUE(device_->GetDeviceInfo().validation) << "the validation layer did not load";
  }
}

void GpuTest::TearDown() {
  // gtest calls TearDown even when SetUp failed, and then there may be no device.
  if (!device_) return;
  context_->WaitForIdle();
  EXPECT_EQ(device_->GetValidationMessageCount(), 0u) << "the validation layer reported messages";
  context_.reset();
  device_.reset();
}

std::shared_ptr<Shader> GpuTest::MakeShader(ShaderType stage, const std::string& glsl,
                                            const std::string& name, bool combined_samplers) {
  ShaderCreateInfo info;
  info.name = name;
  info.type = stage;
  info.spirv = CompileGlsl(stage, glsl);
  info.use_combined_texture_samplers = combined_samplers;
  // CompileGlsl has already recorded the failure; the null tells the caller to stop.
  if (info.spirv.empty()) return nullptr;
  return device_->CreateShader(info);
}

std::shared_ptr<Texture> GpuTest::MakeTarget(TextureFormat format, uint32_t width, uint32_t height,
                                             BindFlags binds) {
  TextureDesc desc;
  desc.name = "test target";
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.bind_flags = binds;
  return device_->CreateTexture(desc);
}

std::vector<uint8_t> SolidRgba8(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                                uint8_t a) {
  // Widening first keeps the product out of 32 bits, where 65536 x 65536 would wrap to 0.
  std::vector<uint8_t> texels(size_t{width} * height * 4);
  for (size_t i = 0; i < texels.size(); i += 4) {
    texels[i] = r;
    texels[i + 1] = g;
    texels[i + 2] = b;
    texels[i + 3] = a;
  }
  return texels;
}

std::shared_ptr<Texture> GpuTest::MakeRgba8Texture(const char* name, uint32_t width,
                                                   uint32_t height,
                                                   const std::vector<uint8_t>& texels) {
  TextureDesc desc;
  desc.name = name;
  desc.width = width;
  desc.height = height;
  desc.format = TEX_FORMAT_RGBA8_UNORM;
  desc.bind_flags = BIND_SHADER_RESOURCE;
  TextureData data;
  data.subresources.push_back({texels.data(), width * 4});
  return device_->CreateTexture(desc, &data);
}

std::vector<uint8_t> GpuTest::ReadBack(Texture* texture) {
  // Starting from the source's description keeps format and size equal for the copy; the fields
  // below cut it down to one CPU-readable level and layer.
  TextureDesc desc = texture->GetDesc();
  desc.name = "test readback";
  desc.bind_flags = BIND_NONE;
  desc.usage = USAGE_STAGING;
  desc.cpu_access = CPU_ACCESS_READ;
  desc.mip_levels = 1;
  desc.array_size_or_depth = 1;
  auto staging = device_->CreateTexture(desc);
  if (!staging) return {};
  CopyTextureAttribs copy;
  copy.src = texture;
  copy.dst = staging.get();
  context_->CopyTexture(copy);
  context_->WaitForIdle();
  MappedTextureSubresource mapped =
      context_->MapTextureSubresource(staging.get(), 0, 0, MAP_READ, MAP_FLAG_NONE);
  const MipLevelProperties p = GetMipLevelProperties(desc, 0);
  // The level is copied as one block, which the tests index as packed rows: texel (32, 32) of a
  // 64-wide RGBA8 target starts at byte (32 * 64 + 32) * 4 = 8320.
  std::vector<uint8_t> bytes(p.mip_size);
  std::memcpy(bytes.data(), mapped.data, bytes.size());
  context_->UnmapTextureSubresource(staging.get(), 0, 0);
  return bytes;
}

// Offset and size are in bytes, the result in 32-bit words; a size that is no multiple of 4 loses
// its tail, so 10 bytes give 2 words.
std::vector<uint32_t> GpuTest::ReadBuffer(Buffer* buffer, uint64_t offset, uint64_t size) {
  BufferDesc desc;
  desc.name = "test readback buffer";
  desc.size = size;
  desc.usage = USAGE_STAGING;
  desc.cpu_access = CPU_ACCESS_READ;
  auto staging = device_->CreateBuffer(desc);
  if (!staging) return {};
  context_->CopyBuffer(buffer, offset, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging.get(), 0,
                       size, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->WaitForIdle();
  const auto* data = static_cast<const uint32_t*>(context_->MapBuffer(staging.get(), MAP_READ, 0));
  std::vector<uint32_t> words(data, data + size / 4);
  context_->UnmapBuffer(staging.get(), MAP_READ);
  return words;
}

}  // namespace gfx::testing
