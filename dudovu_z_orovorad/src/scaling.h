#pragma once
// The scaling of the finished image into its rectangle of the window, with sharpening: a
// bilinear copy sharpened by contrast-adaptive sharpening ("CAS", which also scales up to four
// times the area), edge-adaptive upscaling in steps of at most 2x per axis ("FSR 1 EASU")
// followed by contrast-limited sharpening ("FSR 1 RCAS"), or a 64-phase 8-tap compute scaler
// and sharpener ("NIS scaler", "NIS sharpen") whose last intermediate is copied into the window.
// EASU and RCAS are AMD's published FSR 1 shader; CAS and the NIS passes are our own GLSL. All
// are compiled at start; pipelines are made per target format on first use.

#include <array>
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

class Blitter;

class Scaling {
 public:
  enum Filter : uint32_t { kBilinear = 0, kFsr1 = 1, kNis = 2 };
  enum Pass : uint8_t { kFsr1Easu = 0, kFsr1Rcas = 1, kCas = 2, kNisScaler = 3, kNisSharpen = 4 };
  static constexpr uint32_t kPassCount = 5;

  struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size&) const = default;
  };

  struct Pipeline {
    std::shared_ptr<gfx::PipelineState> pipeline;
    std::shared_ptr<gfx::ShaderResourceBinding> binding;
  };

  // The 256-byte constant block of the NIS passes: 28 fields, then zeros.
  struct NisConstants {
    float kDetectRatio, kDetectThres, kMinContrastRatio, kRatioNorm, kContrastBoost, kEps;
    float kSharpStartY, kSharpScaleY, kSharpStrengthMin, kSharpStrengthScale, kSharpLimitMin;
    float kSharpLimitScale, kScaleX, kScaleY, kDstNormX, kDstNormY, kSrcNormX, kSrcNormY;
    uint32_t kInputViewportOriginX, kInputViewportOriginY, kInputViewportWidth;
    uint32_t kInputViewportHeight, kOutputViewportOriginX, kOutputViewportOriginY;
    uint32_t kOutputViewportWidth, kOutputViewportHeight;
    float reserved0, reserved1;
    uint8_t zeros[256 - 112];
  };

  // "bilinear", "fsr" or "nis", exactly; anything else is warned about and gives bilinear.
  static Filter ParseFilter(std::string_view text);
  static const char* FilterName(Filter filter);
  // "FSR 1 EASU", "FSR 1 RCAS", "CAS", "NIS scaler", "NIS sharpen"; "?" above.
  static const char* PassName(uint8_t pass);
  // The sizes of the upscaling steps, each at most 2x per axis; empty when the output is
  // smaller in either axis or the same size.
  static std::vector<Size> PlanSteps(Size input, Size output);
  // The NIS block: the sharpener when the sizes are equal, else the scaler. A texture size of
  // 0 stands for the input size.
  static NisConstants MakeNisConstants(float sharpness, Size input, Size texture, Size output);
  // 256 on an AMD or Intel adapter, 128 on any other.
  static uint32_t NisThreadGroupSize(uint32_t vendor_id);
  // Thread groups of one NIS dispatch into an output of the size.
  static Size NisGroups(Pass pass, Size output);
  // The GLSL of a pass (the NIS passes for a thread group size), and of the vertex shader.
  static std::string ShaderSource(Pass pass, uint32_t thread_group_size);
  static std::string VertexShaderSource();
  // Our coefficient tables of the NIS scaler and its sharpening: 64 phases of 8 taps.
  static const std::array<std::array<float, 8>, 64>& NisScalerCoefficients();
  static const std::array<std::array<float, 8>, 64>& NisSharpenCoefficients();

  // False when set-up failed (Apply then always answers false), true when the filter is ready
  // or nothing needs drawing (bilinear without sharpening).
  bool Initialize(gfx::RenderDevice* render_device, Filter filter, float sharpness);
  // Draws the image (w x h, the top left of its texture) into the rectangle {left, top, width,
  // height} of the target; false when it drew nothing there and the caller must copy it.
  bool Apply(gfx::DeviceContext* context, Blitter& blitter, gfx::TextureView* source,
             uint32_t width, uint32_t height, gfx::TextureView* target, const int32_t* rect);

  // Whether Apply draws an image into a rectangle of the image's own size (a sharpening pass
  // runs) rather than leaving it to the caller's copy.
  bool SharpensAtSameSize() const;
  bool on() const { return enabled_; }
  Filter filter() const { return filter_; }
  float sharpness() const { return option_sharpness_; }
  float rcas_stops() const { return rcas_stops_; }
  float nis_sharpness() const { return nis_sharpness_; }
  float cas_sharpness() const { return cas_sharpness_; }
  uint32_t nis_thread_group_size() const { return nis_thread_group_size_; }
  uint32_t TakeApplications() {
    const uint32_t n = applied_;
    applied_ = 0;
    return n;
  }
  // The intermediate texture in a slot (0 to 2), or null.
  gfx::Texture* intermediate(uint32_t slot) const { return intermediates_[slot % 3].get(); }
  // The thread groups of the last NIS dispatch.
  Size last_nis_groups() const { return last_nis_groups_; }
  // Makes Initialize take this adapter vendor instead of the device's.
  void OverrideVendorForTesting(uint32_t vendor_id) { vendor_override_ = vendor_id; }

  std::shared_ptr<gfx::Shader> GetShader(Pass pass);
  Pipeline* GetPipeline(Pass pass, gfx::TextureFormat target_format);

 private:
  std::shared_ptr<gfx::Texture> GetIntermediate(uint32_t slot, Size size);
  // One graphics pass into rect {left, top, width, height} of the target; false when the pass
  // has no pipeline.
  bool DrawPass(gfx::DeviceContext* context, Pass pass, gfx::TextureView* source, Size input,
                gfx::TextureView* target, const int32_t* rect, float sharpness);
  bool DispatchNis(gfx::DeviceContext* context, gfx::TextureView* source, Size input, Size output,
                   gfx::Texture* output_texture, float sharpness);
  bool SetUpNis();
  std::shared_ptr<gfx::Shader> CompileShader(gfx::ShaderType stage, const std::string& source,
                                             const char* name, bool combined_samplers);

  gfx::RenderDevice* render_device_ = nullptr;
  Filter filter_ = kBilinear;
  bool enabled_ = false;
  float rcas_stops_ = -1;
  float nis_sharpness_ = 0.5f;
  float cas_sharpness_ = -1;
  float option_sharpness_ = -1;
  uint32_t nis_block_width_ = 32;
  uint32_t nis_block_heights_[2] = {24, 32};
  uint32_t nis_thread_group_size_ = 128;
  uint32_t vendor_override_ = 0;
  std::shared_ptr<gfx::Buffer> constants_;
  std::shared_ptr<gfx::Buffer> nis_constants_;
  std::shared_ptr<gfx::Texture> nis_scaler_coefficients_;
  std::shared_ptr<gfx::Texture> nis_sharpen_coefficients_;
  std::shared_ptr<gfx::Shader> vertex_shader_;
  std::array<std::shared_ptr<gfx::Shader>, kPassCount> shaders_;
  std::map<std::pair<uint8_t, uint16_t>, Pipeline> pipelines_;
  std::array<std::shared_ptr<gfx::Texture>, 3> intermediates_;
  uint32_t applied_ = 0;
  bool sizes_logged_ = false;
  Size logged_input_;
  Size logged_rect_;
  Size last_nis_groups_;
};

}  // namespace dudovu_z_orovorad
