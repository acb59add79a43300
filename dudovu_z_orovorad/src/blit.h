#pragma once
// Copies, conversions and fills of host textures with one full-screen triangle: resolves of
// render targets (single- and multisampled, colour and depth, one to one or stretched), the
// guest's packed depth-stencil layout and back, the gamma ramp, and rectangle fills.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pipeline.h"

namespace dudovu_z_orovorad {

// A shader from SPIR-V words with entry point "main" and combined samplers ("_sampler");
// null for empty words.
std::shared_ptr<gfx::Shader> CreateSpirvShader(gfx::RenderDevice* render_device,
                                               gfx::ShaderType stage, std::vector<uint32_t> words,
                                               const char* name);

struct BlitOptions {
  int32_t samples = 1;
  int32_t sample = -1;  // -1: the average of all samples
  bool swap_red_blue = false;
  float color_factor = 1.0f;
  bool float_7e3_source = false;  // the source is a 2_10_10_10_FLOAT target
  bool alpha_two_bits = false;
  int32_t swizzle = 0x688;  // 3 bits per output channel: 0..3 a source channel, 4/6 zero, 5/7 one
  gfx::TextureView* ramp = nullptr;
  uint8_t gamma_mode = 0;      // 0 the 256-entry table, 1 piecewise linear, 2 the identity
  bool gamma_to_half = false;  // the ramp's result rounded to 16-bit floats
  gfx::TextureView* stencil = nullptr;
  bool depth_float24 = false;
  float tile_scale = 1.0f;
};

struct BlitPipelineKey {
  uint8_t write_mask = 0;
  uint16_t target_format = 0;
  uint8_t kind = 0;
  bool operator<(const BlitPipelineKey& o) const;
};

struct BlitPipeline {
  std::shared_ptr<gfx::PipelineState> pipeline;
  std::shared_ptr<gfx::ShaderResourceBinding> binding;
};

class Blitter {
 public:
  enum Kind : uint8_t {
    kColor = 0,
    kColorMsaa = 1,
    kDepth = 2,
    kDepthMsaa = 3,
    kScaled = 4,
    kGamma = 5,
    kDepthScaled = 6,
    kDepthToDepth = 7,
    kDepthStencilPacked = 8,
    kPackedToDepth = 9,
    kFillColor = 10,
    kFillDepthStencil = 11,
    kBox = 12,
  };
  static constexpr uint32_t kKindCount = 13;

  // The GLSL of a kind's pixel shader, and of the vertex shader.
  static std::string PixelShaderSource(Kind kind);
  static std::string VertexShaderSource();
  static const char* PixelShaderName(Kind kind);

  bool Initialize(gfx::RenderDevice* render_device);
  BlitPipeline* GetPipeline(Kind kind, uint16_t target_format, uint8_t write_mask);
  void Blit(gfx::DeviceContext* context, gfx::TextureView* source, Kind kind, const int32_t* src,
            gfx::TextureView* target, const int32_t* dst, const BlitOptions& options);
  void FillColor(gfx::DeviceContext* context, gfx::TextureView* target, const int32_t* rect,
                 const float* color);
  void FillDepthStencil(gfx::DeviceContext* context, gfx::TextureView* target, const int32_t* rect,
                        bool write_depth, float depth, bool write_stencil, uint8_t stencil);

 private:
  struct Constants;
  void Draw(gfx::DeviceContext* context, BlitPipeline& pipeline, gfx::TextureView* target,
            bool depth_target, const int32_t* dst);
  bool WriteConstants(gfx::DeviceContext* context, const Constants& constants);

  gfx::RenderDevice* render_device_ = nullptr;
  std::shared_ptr<gfx::Shader> vertex_shader_;
  std::map<uint8_t, std::shared_ptr<gfx::Shader>> pixel_shaders_;
  std::map<BlitPipelineKey, BlitPipeline> pipelines_;
  std::shared_ptr<gfx::Buffer> constants_;
};

}  // namespace dudovu_z_orovorad
