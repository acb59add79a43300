#pragma once

// Draws translated vertex and pixel shaders on the software driver through the graphics
// layer: the draw path's blocks filled by the test for both stages, guest memory as one
// 128 MiB storage buffer holding indices and vertex data, and an RGBA32F colour target (with
// an optional D32 depth target) read back after the draw, or, for EDRAM pixel shaders, the
// EDRAM buffer with a multisampled target they never write.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "tests/shader/exec_harness.h"

namespace shader_test {

// Words of the EDRAM buffer at resolution scale 1: 2048 tiles of 1280 words.
inline constexpr uint32_t kEdramWords = 2048 * 1280;

// An RGBA32F image bound by its variable name in the pixel stage.
struct TextureImage {
  std::string name;
  gfx::ResourceDimension dimension = gfx::RESOURCE_DIM_TEX_2D_ARRAY;
  uint32_t width = 1, height = 1, layers = 1;  // layers: array slices, 6 faces or the depth
  std::vector<float> texels;                   // 4 floats per texel, layer after layer
};

struct SamplerSetting {
  std::string name;
  bool linear = false;
};

struct DrawSetup {
  std::vector<uint32_t> vertex_shader;
  std::vector<uint32_t> pixel_shader;
  // System, bool/loop and fetch constants are shared by both stages; each stage has its own
  // float constants.
  ConstantBlocks constants;
  std::vector<std::array<float, 4>> pixel_float_constants;
  uint32_t vertex_count = 3;
  gfx::PrimitiveTopology topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  uint32_t width = 8;
  uint32_t height = 8;
  bool depth = false;  // a D32 target cleared to 1.0, depth test always passing, writes on
  std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<TextureImage> textures;
  std::vector<SamplerSetting> samplers;
  // Host samples of the pass (1 or 4); a multisampled colour target is not read back.
  uint32_t samples = 1;
  // EDRAM pixel shaders: "xe_edram" is bound with these words (kEdramWords) and read back.
  std::vector<uint32_t> edram;
};

struct DrawResult {
  bool ok = false;
  std::vector<std::array<float, 4>> colour;  // width x height, rows top first
  std::vector<float> depth;                  // when asked for
  std::vector<uint32_t> edram;               // when an EDRAM buffer was bound
  const std::array<float, 4>& At(uint32_t x, uint32_t y, uint32_t width) const {
    return colour[y * width + x];
  }
};

class DrawRunner {
 public:
  DrawRunner();
  ~DrawRunner();

  bool ok() const { return device_ != nullptr && memory_ != nullptr; }
  void Write(uint32_t dword, const std::vector<uint32_t>& words);
  DrawResult Draw(const DrawSetup& setup);

 private:
  std::shared_ptr<gfx::Buffer> UniformBuffer(const char* name, const void* data, size_t size);
  std::vector<uint8_t> ReadTexture(gfx::Texture* texture);
  std::vector<uint32_t> ReadBuffer(gfx::Buffer* buffer, uint64_t size);

  std::shared_ptr<gfx::RenderDevice> device_;
  std::shared_ptr<gfx::DeviceContext> context_;
  std::shared_ptr<gfx::Buffer> memory_;
  std::shared_ptr<gfx::BufferView> memory_view_;
  std::vector<std::string> errors_;
};

}  // namespace shader_test
