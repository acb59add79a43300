#pragma once
// The temporal upscaler over the main 3D view: AMD FSR 3.1 (through Fsr) or NVIDIA DLSS
// (through the graphics layer's super-resolution module) turns each frame's view into an
// anti-aliased, and optionally enlarged, image. It owns the sub-pixel jitter sequence and draws
// the per-pixel motion vectors itself from the depth and the camera's reprojection; after each
// upscale it hands depth, motion, jitter and the camera's planes on to frame generation.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dudovu_z_orovorad/src/camera.h"
#include "dudovu_z_orovorad/src/framegen.h"
#include "dudovu_z_orovorad/src/fsr.h"
#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/pipeline.h"
#include "platform/gfx/super_resolution.h"

namespace dudovu_z_orovorad {

// The uniform block of the motion-vector passes (std140, 112 bytes).
struct MotionConstants {
  float reprojection[16];  // column-major: reprojection × this frame's clip = last frame's clip
  float size[4];           // width, height, 1 / width, 1 / height
  float jitter[4];         // x right, y down, in pixels; 0, 0
  float depth_range[4];    // stored depth at near, at far; 0, 0
};
static_assert(sizeof(MotionConstants) == 112);

class Upscaler {
 public:
  enum Backend : uint8_t { kDlss = 0, kFsr3 = 1 };
  // Draws the kept motion draws over the camera's motion, into the motion-vector target.
  using MotionDraws = std::function<void(gfx::DeviceContext*, gfx::TextureView* motion_target)>;

  Upscaler();
  ~Upscaler();
  Upscaler(const Upscaler&) = delete;
  Upscaler& operator=(const Upscaler&) = delete;

  // "FSR 3.1 Quality", "DLAA", ...; the backend's name for a mode above 4.
  static std::string ModeName(uint8_t backend, uint32_t mode);
  static const char* ProviderName(uint8_t backend) { return backend == kDlss ? "DLSS" : "FSR 3.1"; }
  std::string Name() const { return ModeName(provider, quality); }
  // DLSS's jitter phases: at least 64, else 8 times the pixel ratio, rounded up.
  static uint32_t DlssJitterPhases(uint32_t output_width, uint32_t output_height,
                                   uint32_t input_width, uint32_t input_height);
  // The reprojection written for a candidate, or the identity when the candidate is none or
  // fails the camera-cut test; `reset` tells which.
  static Matrix4 CheckedReprojection(const Matrix4* candidate, bool* reset);

  bool Initialize(gfx::RenderDevice* render_device, uint32_t width, uint32_t height, uint32_t mode,
                  uint8_t backend);
  // Advances the frame counter and sets this frame's jitter (Halton 2, 3 of the next phase).
  void NextJitter();
  bool EnsureResources(gfx::Texture* color, gfx::Texture* depth, gfx::Texture* destination);
  // `camera` is this frame's world-view-projection as the game reports it (16 floats applied
  // as position times matrix); `vote` the camera vote's reprojection, or null.
  bool Apply(gfx::DeviceContext* context, gfx::Texture* color, gfx::Texture* depth,
             gfx::TextureView* depth_view, gfx::Texture* destination, const float* camera,
             float near_depth, float far_depth, const MotionDraws& motion_draws,
             const Matrix4* vote);
  uint32_t TakeApplications() {
    const uint32_t n = applications_;
    applications_ = 0;
    return n;
  }

  gfx::Texture* motion_vectors() const { return motion_vectors_.get(); }
  gfx::Texture* depth_texture() const { return depth_.get(); }
  bool failed() const { return failed_; }
  bool ready() const { return ready_; }
  uint32_t jitter_phases() const { return jitter_phases_; }
  int32_t last_applied_frame() const { return last_applied_frame_; }
  const MotionConstants& last_constants() const { return last_constants_; }
  bool last_reset() const { return last_reset_; }
  // Super resolution objects come from this factory maker (tests give their own).
  std::function<std::shared_ptr<gfx::SuperResolutionFactory>(gfx::RenderDevice*)>
      make_super_resolution_factory = &gfx::CreateSuperResolutionFactory;

  bool frame_generation = false;  // frame generation needs depth (set by the renderer core)
  uint32_t input_width = 0, input_height = 0;
  uint32_t output_width = 0, output_height = 0;
  uint32_t quality = 0;  // the mode: 0 native resolution to 4 ultra performance
  uint8_t provider = kDlss;
  float jitter[2] = {};
  uint32_t frame_counter = 0;
  double dispatch_ms = -1;       // the last Apply's upscale on the CPU, -1 when none ran
  double camera_agreement = -1;  // pixels between the game camera's and the vote's reprojection
  FrameGeneration::Inputs frame_generation_inputs;
  float previous_camera[16] = {};

 private:
  bool InitializeFsr(uint32_t width, uint32_t height);
  bool InitializeDlss(uint32_t width, uint32_t height);
  bool CreateMotionPass(const char* name, const char* pixel_name, const char* source,
                        bool with_depth, std::shared_ptr<gfx::PipelineState>* pipeline,
                        std::shared_ptr<gfx::ShaderResourceBinding>* binding);
  void ResetFrameGenerationInputs();

  gfx::RenderDevice* device_ = nullptr;
  std::shared_ptr<gfx::SuperResolutionFactory> dlss_factory_;
  std::shared_ptr<gfx::SuperResolution> dlss_;
  bool ready_ = false;
  bool failed_ = false;
  gfx::SuperResolutionVariant dlss_variant_;
  std::unique_ptr<Fsr> fsr_;
  std::shared_ptr<gfx::PipelineState> combined_pipeline_;
  std::shared_ptr<gfx::ShaderResourceBinding> combined_binding_;
  std::shared_ptr<gfx::Texture> depth_;
  uint8_t dlss_optimization_ = 0;
  std::shared_ptr<gfx::PipelineState> motion_pipeline_;
  std::shared_ptr<gfx::ShaderResourceBinding> motion_binding_;
  std::shared_ptr<gfx::Shader> vertex_shader_;
  std::shared_ptr<gfx::Buffer> constants_;
  std::shared_ptr<gfx::Texture> motion_vectors_;
  std::shared_ptr<gfx::Texture> output_;
  uint32_t jitter_phases_ = 64;
  int32_t last_applied_frame_ = -1;
  uint32_t applications_ = 0;
  MotionConstants last_constants_ = {};
  bool last_reset_ = false;
};

}  // namespace dudovu_z_orovorad
