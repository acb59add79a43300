#pragma once
// Frame generation: one extra picture between each two of the game's frames, shown before the
// game's own. Two providers interpolate: AMD FSR 3.1 through the FidelityFX runtime, loaded at
// run time from the executable's folder, and NVIDIA DLSS-G through the NGX kit, with a fallback
// to AMD when DLSS-G fails on "auto". The renderer core calls Prepare (when the upscale point
// ran), Generate and EndFrame per presented frame; the three are virtual so that tests can
// drive the core against a frame generation of their own.

#include <cstdint>
#include <memory>
#include <string_view>

#include "dudovu_z_orovorad/src/fsr.h"
#include "platform/gfx/context.h"
#include "platform/gfx/device.h"
#include "platform/gfx/resources.h"
#include "platform/vendor/fidelityfx.h"
#include "platform/vendor/ngx.h"

namespace dudovu_z_orovorad {

class FrameGeneration {
 public:
  enum Provider : uint8_t { kOff = 0, kAuto = 1, kNvidia = 2, kAmd = 3 };

  // What the upscale point hands on (the upscaler's depth and motion at the render size).
  struct Inputs {
    gfx::Texture* depth = nullptr;   // R32_FLOAT
    gfx::Texture* motion = nullptr;  // RG16_FLOAT, pixels of that texture
    float jitter_x = 0, jitter_y = 0;
    float near_plane = 0.1f, far_plane = 1000.0f;
    float fov = 1.0f;  // vertical, radians
    uint8_t reset = 0;
  };

  FrameGeneration() = default;
  virtual ~FrameGeneration();
  FrameGeneration(const FrameGeneration&) = delete;
  FrameGeneration& operator=(const FrameGeneration&) = delete;

  // Empty or "auto" (any case) 1; "nvidia", "dlssg", "dlss" 2; "amd", "fsr3", "fsr" 3; false
  // for any other text, leaving `provider` as it was.
  static bool ParseProvider(std::string_view text, Provider* provider);
  // The FidelityFX surface format of a picture format (0: none the runtime takes here).
  static uint32_t SurfaceFormat(gfx::TextureFormat format);
  // The Vulkan format of a picture or resource format (0: none).
  static uint32_t VulkanFormat(gfx::TextureFormat format);

  const char* ProviderName() const;
  // Chooses and loads a provider; true when one is active.
  bool Load(gfx::RenderDevice* render_device, Provider provider);
  virtual void Prepare(gfx::DeviceContext* context, const Inputs& inputs, uint32_t width,
                       uint32_t height);
  // `rect` is {x, y, width, height} of the game's picture in `picture`. True when the generated
  // frame holds a picture to show first.
  virtual bool Generate(gfx::DeviceContext* context, gfx::Texture* picture, gfx::Texture* hudless,
                        const uint32_t* rect);
  virtual void EndFrame();
  // The generated frames shown and the game frames without one, since the last call.
  void TakeCounts(uint32_t* generated, uint32_t* without) {
    *generated = frames_generated;
    *without = frames_without;
    frames_generated = frames_without = 0;
  }

  Provider requested() const { return requested_; }
  Provider active() const { return active_; }
  bool has_context() const { return ffx_context_ != nullptr; }
  uint64_t frame_id() const { return frame_id_; }
  gfx::Texture* generated() const { return generated_.get(); }
  // The prepare pass's frame-time clock (tests give their own).
  MonotonicClock clock = &SteadyNowNs;
  // Forgets the prepare pass's kept time and the once-per-process messages (tests only).
  static void ResetProcessStateForTesting();

  gfx::TextureView* generated_view = nullptr;
  uint32_t frames_generated = 0;
  uint32_t frames_without = 0;

 private:
  bool LoadAmd();
  bool CreateContext(uint32_t picture_width, uint32_t picture_height, uint32_t view_width,
                     uint32_t view_height, uint32_t backbuffer_format);
  bool EnsureGeneratedFrame(uint32_t width, uint32_t height, gfx::TextureFormat format);
  bool GenerateAmd(gfx::DeviceContext* context, gfx::Texture* picture, gfx::Texture* hudless,
                   const uint32_t* rect, bool prepared);
  bool FailFrame();
  static void Message(uint32_t type, const wchar_t* text);

  // NVIDIA DLSS-G.
  bool LoadNvidia();
  bool CreateNvidiaFeature(gfx::DeviceContext* context, uint32_t picture_width,
                           uint32_t picture_height, uint32_t view_width, uint32_t view_height,
                           uint32_t format);
  bool FallbackAfterNvidiaFailure();
  bool EnsureCommandBuffer(gfx::DeviceContext* context);
  void ReleaseCommandObjects();
  // After an idle wait: the DLSS-G feature and its command objects, and the sizes they had.
  void ReleaseFeature();
  void ReleaseNvidia();
  bool GenerateNvidia(gfx::DeviceContext* context, gfx::Texture* picture, gfx::Texture* hudless,
                      const uint32_t* rect, bool prepared);
  void ResetNvidiaInputs();

  gfx::RenderDevice* device_ = nullptr;
  Provider requested_ = kAuto;
  Provider active_ = kOff;
  larkmoor::vendor::ffx::Runtime ffx_;
  larkmoor::vendor::ffx::Context ffx_context_ = nullptr;
  // NVIDIA state.
  larkmoor::vendor::ngx::Parameter* ngx_parameters_ = nullptr;
  larkmoor::vendor::ngx::Handle* dlssg_feature_ = nullptr;
  VkCommandPool command_pool_ = VK_NULL_HANDLE;
  VkCommandBuffer command_buffer_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  bool recording_ = false;
  bool ngx_initialised_here_ = false;
  bool dlssg_failed_ = false;
  bool evaluate_failure_logged_ = false;
  uint32_t backbuffer_format_ = 0;
  Inputs nvidia_inputs_;
  // Shared.
  uint32_t picture_width_ = 0, picture_height_ = 0;
  uint32_t view_width_ = 0, view_height_ = 0;
  uint32_t context_format_ = larkmoor::vendor::ffx::kSurfaceR8G8B8A8Unorm;
  uint32_t next_format_ = larkmoor::vendor::ffx::kSurfaceR8G8B8A8Unorm;
  bool creation_logged_ = false;
  uint64_t frame_id_ = 0;
  bool prepared_ = false;
  bool reset_requested_ = false;
  bool history_valid_ = false;
  std::shared_ptr<gfx::Texture> generated_;
};

}  // namespace dudovu_z_orovorad
