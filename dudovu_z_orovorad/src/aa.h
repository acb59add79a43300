#pragma once
// Anti-aliasing of the finished scene in place, at the title's scene resolve, before the HUD is
// drawn over it: "SMAA", the published SMAA reference shader (high preset, luma edges) in its
// three full-screen passes with its published area and search textures, or "FXAA" in one pass
// of our own. The image is read only through a copy (or the texture it was resolved from), so
// the last pass can write into the image itself.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pipeline.h"

namespace dudovu_z_orovorad {

class Antialiasing {
 public:
  enum Mode : uint32_t { kOff = 0, kFxaa = 1, kSmaa = 2 };

  struct Pass {
    std::shared_ptr<gfx::PipelineState> pipeline;
    std::shared_ptr<gfx::ShaderResourceBinding> binding;
  };

  // The lookup textures' sizes and bytes (RG8 area, R8 search), as SMAA publishes them.
  static constexpr uint32_t kAreaWidth = 160, kAreaHeight = 560;
  static constexpr uint32_t kSearchWidth = 64, kSearchHeight = 16;
  static const std::vector<uint8_t>& AreaTexture();
  static const std::vector<uint8_t>& SearchTexture();

  // "off", "fxaa" or "smaa", exactly; anything else is warned about and gives SMAA.
  static Mode ParseMode(std::string_view text);
  static const char* ModeName(Mode mode);
  // The GLSL of a pass's stages: "edges", "weights", "blending" or "fxaa".
  static std::string ShaderSource(std::string_view pass, bool vertex);

  // True when the mode is off or ready; false when set-up failed (the mode is then off).
  bool Initialize(gfx::RenderDevice* render_device, Mode mode);
  // Antialiases the image in place; the target is a render-target view of its own texture.
  // With a source (a texture of the image's size and format holding its pixels) the passes
  // read that instead of a copy of the image, which is then not made. False when nothing was
  // drawn.
  bool Apply(gfx::DeviceContext* context, gfx::Texture* texture, gfx::TextureView* view,
             gfx::TextureView* source = nullptr);

  Mode mode() const { return mode_; }
  // Tests: also the clears that change no pixel (the weights texture's, which its pass
  // overwrites whole).
  void KeepEveryPass(bool keep) { every_pass_ = keep; }
  uint32_t TakeApplications() {
    const uint32_t n = applied_;
    applied_ = 0;
    return n;
  }
  size_t final_pass_count() const { return final_passes_.size(); }
  gfx::Texture* input_copy() const { return input_.get(); }
  gfx::Texture* edges() const { return edges_.get(); }
  gfx::Texture* weights() const { return weights_.get(); }
  gfx::Texture* area() const { return area_.get(); }
  gfx::Texture* search() const { return search_.get(); }

 private:
  struct TextureUse {
    const char* name;
    bool linear;
  };
  bool CreatePass(Pass* pass, const std::string& name, const std::string& vertex_source,
                  const std::string& pixel_source, const std::vector<TextureUse>& textures,
                  gfx::TextureFormat format);
  Pass* GetFinalPass(gfx::TextureFormat format);
  bool EnsureTargets(uint32_t width, uint32_t height, gfx::TextureFormat format, bool input);
  std::shared_ptr<gfx::Shader> CompileShader(gfx::ShaderType stage, const std::string& source,
                                             const std::string& name);
  std::shared_ptr<gfx::Texture> MakeLookupTexture(const char* name, uint32_t width, uint32_t height,
                                                  gfx::TextureFormat format,
                                                  const std::vector<uint8_t>& bytes,
                                                  uint32_t row_pitch);
  void DrawInto(gfx::DeviceContext* context, Pass& pass, gfx::TextureView* target, bool clear);

  gfx::RenderDevice* render_device_ = nullptr;
  Mode mode_ = kOff;
  std::shared_ptr<gfx::Buffer> constants_;
  Pass edge_pass_;
  Pass weight_pass_;
  std::map<uint16_t, Pass> final_passes_;
  std::shared_ptr<gfx::Texture> area_;
  std::shared_ptr<gfx::Texture> search_;
  std::shared_ptr<gfx::Texture> input_;
  std::shared_ptr<gfx::Texture> edges_;
  std::shared_ptr<gfx::Texture> weights_;
  uint32_t applied_ = 0;
  bool every_pass_ = false;
};

}  // namespace dudovu_z_orovorad
