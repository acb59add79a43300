// The swap chain of the graphics layer (in place of Diligent Core's): on an SDL3 window
// through SDL_Vulkan_CreateSurface, or offscreen (plain textures) for headless use.
#pragma once

#include <vulkan/vulkan_core.h>

#include <memory>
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
  TextureView* GetCurrentBackBufferRTV();
  Texture* GetCurrentBackBuffer();
  TextureView* GetDepthBufferDSV() { return nullptr; }
  // Shows the back buffer: sync interval 0 lets the present mode decide waiting and tearing,
  // 1 or more asks for FIFO. False when the device is lost or the swap chain is gone.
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

 private:
  bool CreateSwapchain();
  void DestroySwapchain();
  bool Acquire();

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
