// The swap chain of the graphics layer (in place of Diligent Core's): on an SDL3 window
// through SDL_Vulkan_CreateSurface, or offscreen (plain textures) for headless use.
#pragma once

#include <vulkan/vulkan_core.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/context.h"

struct SDL_Window;

namespace gfx {

struct SwapChainDesc {
  uint32_t width = 0;  // 0: the window's size
  uint32_t height = 0;
  TextureFormat color_format = TEX_FORMAT_RGBA8_UNORM;
  TextureFormat depth_format = TEX_FORMAT_UNKNOWN;  // no depth buffer is made in this layer
  BindFlags usage = BIND_RENDER_TARGET;
  uint32_t buffer_count = 3;
  float default_depth = 1.0f;
  uint8_t default_stencil = 0;
  bool is_primary = true;
};

class SwapChain {
 public:
  SwapChain(std::shared_ptr<DeviceCore> core, std::shared_ptr<DeviceContext> context,
            const SwapChainDesc& desc, SDL_Window* window);
  ~SwapChain();
  SwapChain(const SwapChain&) = delete;
  SwapChain& operator=(const SwapChain&) = delete;
  bool Init();

  // The actual size and colour format (the surface may not offer the one asked for).
  const SwapChainDesc& GetDesc() const { return desc_; }
  // The image to draw into, or null when the swap chain has none: its window's surface is lost
  // (the window is gone), out of date, or has no area (minimised). The swap chain is then made
  // again at each call, once the surface allows, and GetUnavailableReason says why there is
  // none; after start-up these states are not reported as messages, so the owner can report
  // them once.
  TextureView* GetCurrentBackBufferRTV();
  Texture* GetCurrentBackBuffer();
  const std::string& GetUnavailableReason() const { return unavailable_; }
  TextureView* GetDepthBufferDSV() { return nullptr; }
  // Shows the back buffer: sync interval 0 lets the present mode decide waiting and tearing,
  // 1 or more asks for FIFO. False when the device is lost, the queue refused the present, or
  // there is no back buffer; a surface lost or out of date at the present is made again next.
  bool Present(uint32_t sync_interval = 1);
  bool Resize(uint32_t width, uint32_t height);
  // Acceptable present modes in order of preference, the first the surface offers used;
  // empty: mailbox, else immediate, else FIFO. Takes effect at the next present.
  void SetPresentModes(std::vector<PresentMode> modes);
  PresentMode GetPresentMode() const { return present_mode_; }
  uint32_t GetPresentCount() const { return present_count_; }
  // The images in turn: present n showed image n % GetBackBufferCount() (offscreen: for tests
  // that read every presented image).
  uint32_t GetBackBufferCount() const { return static_cast<uint32_t>(images_.size()); }
  Texture* GetBackBuffer(uint32_t index) const {
    return images_.empty() ? nullptr : images_[index % images_.size()].get();
  }
  VkSwapchainKHR GetVkSwapchain() const { return swapchain_; }
  // Tests: while on, the window's surface reports no area, as a minimised window's does on
  // Windows (its images are out of date and a new swap chain cannot be made).
  void SimulateNoAreaForTesting(bool on);

 private:
  bool CreateSwapchain();
  void DestroySwapchain();
  bool Acquire();
  bool CreateSurface();
  // Records why there is no image; a message only while the swap chain is first made.
  bool Unavailable(std::string reason, bool error);

  std::shared_ptr<DeviceCore> core_;
  std::shared_ptr<DeviceContext> context_;
  SwapChainDesc desc_;
  SDL_Window* window_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<Texture>> images_;
  std::vector<VkSemaphore> acquire_semaphores_;
  std::vector<VkSemaphore> present_semaphores_;
  uint32_t semaphore_index_ = 0;
  uint32_t image_index_ = 0;
  bool acquired_ = false;
  bool needs_recreate_ = false;
  bool surface_lost_ = false;
  bool initialised_ = false;
  bool simulate_no_area_ = false;
  std::string unavailable_;
  std::vector<PresentMode> wanted_modes_;
  bool fifo_forced_ = false;
  PresentMode present_mode_ = PRESENT_MODE_FIFO;
  uint32_t present_count_ = 0;
};

// Null (with a message) when the window has no Vulkan surface or the device was made without
// enable_surface; a null window gives the offscreen form.
std::shared_ptr<SwapChain> CreateSwapChain(RenderDevice* device,
                                           std::shared_ptr<DeviceContext> context,
                                           const SwapChainDesc& desc, SDL_Window* window);

}  // namespace gfx
