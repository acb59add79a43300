// Shared helpers of the graphics layer's tests: GLSL compiled to SPIR-V with glslang and
// checked with SPIRV-Tools, a device on the software driver, and pixel readback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"

namespace gfx::testing {

// A vertex shader whose three vertices cover the whole target (draw 3 vertices, no buffers).
inline constexpr char kFullScreenVS[] = R"(#version 450
void main() {
  vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
}
)";

// Compiles GLSL (450) for the stage and validates the module; empty on failure (the test
// fails with the compiler's or validator's message).
std::vector<uint32_t> CompileGlsl(ShaderType stage, const std::string& source);
// Whether the words pass spirv-val for Vulkan 1.3.
bool ValidSpirv(const std::vector<uint32_t>& words, std::string* error = nullptr);

// width x height RGBA8 texels all of one colour.
std::vector<uint8_t> SolidRgba8(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                                uint8_t a);

// A device on the software driver that validates every pipeline's SPIR-V; the Vulkan validation
// layer when LARKMOOR_VK_VALIDATION=1. Fails the test on any validation message.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual void Configure(EngineCreateInfo*) {}

  std::shared_ptr<Shader> MakeShader(ShaderType stage, const std::string& glsl,
                                     const std::string& name = "test shader",
                                     bool combined_samplers = false);
  std::shared_ptr<Texture> MakeTarget(TextureFormat format, uint32_t width = 64,
                                      uint32_t height = 64,
                                      BindFlags binds = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE);
  // Reads a whole 2D texture's first level back (waits for the GPU); bytes per texel as the
  // format has them.
  std::vector<uint8_t> ReadBack(Texture* texture);
  // An RGBA8 shader-resource texture of one level holding `texels` (width x height x 4 bytes).
  std::shared_ptr<Texture> MakeRgba8Texture(const char* name, uint32_t width, uint32_t height,
                                            const std::vector<uint8_t>& texels);
  std::vector<uint32_t> ReadBuffer(Buffer* buffer, uint64_t offset, uint64_t size);

  std::shared_ptr<RenderDevice> device_;
  std::shared_ptr<DeviceContext> context_;
  std::vector<std::string> errors_;
};

}  // namespace gfx::testing
