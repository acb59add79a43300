// Swap chains: on an SDL3 window's Vulkan surface, or offscreen.
#include "platform/gfx/swap_chain.h"

#include <SDL3/SDL_video.h>
#include <SDL3/SDL_vulkan.h>

#include <algorithm>

#include "platform/gfx/core.h"

namespace gfx {

// Only stores its arguments; the surface, images and semaphores are made in Init, which can fail.
SwapChain::SwapChain(std::shared_ptr<DeviceCore> core, std::shared_ptr<DeviceContext> context,
                     const SwapChainDesc& desc, SDL_Window* window)
    : core_(std::move(core)), context_(std::move(context)), desc_(desc), window_(window) {}

// Recorded work is submitted first, then the queue drains, because the GPU may still be using the
// images and semaphores. The surface goes last: Vulkan requires its swap chain to be destroyed
// before it.
SwapChain::~SwapChain() {
  context_->Flush();
  {
    std::lock_guard lock(core_->queue_mutex);
    core_->vk.vkQueueWaitIdle(core_->queue);
  }
  DestroySwapchain();
  if (surface_) core_->vk.vkDestroySurfaceKHR(core_->instance, surface_, nullptr);
}

bool SwapChain::Init() {
  if (window_) {
    if (!core_->surface_enabled) {
      core_->Error("swap chain: the device was made without surface support (enable_surface)");
      return false;
    }
    if (!CreateSurface()) return false;
  }
  const bool made = CreateSwapchain() && Acquire();
  // Set even after a failed first attempt. From here on Unavailable only stores its reason, so a
  // minimised window retried every frame does not fill the log.
  initialised_ = true;
  return made;
}

// Always returns false, so that a failing step can record its reason and leave in one statement.
// The reason is taken by value, which lets Acquire pass unavailable_ itself.
bool SwapChain::Unavailable(std::string reason, bool error) {
  if (!initialised_) {
    if (error) {
      core_->Error("swap chain: " + reason);
    } else {
      core_->Warning("swap chain: " + reason);
    }
  }
  unavailable_ = std::move(reason);
  return false;
}

bool SwapChain::CreateSurface() {
  if (!SDL_Vulkan_CreateSurface(window_, core_->instance, nullptr, &surface_)) {
    surface_ = VK_NULL_HANDLE;
    return Unavailable(std::string("SDL_Vulkan_CreateSurface failed: ") + SDL_GetError(), true);
  }
  // Stays false if the query fails for a reason other than a lost surface, so such a failure is
  // reported as a queue that cannot present. The surface is kept in surface_ on these paths;
  // Resize or the destructor destroys it.
  VkBool32 supported = VK_FALSE;
  const VkResult result = core_->vk.vkGetPhysicalDeviceSurfaceSupportKHR(
      core_->physical_device, core_->queue_family, surface_, &supported);
  if (result == VK_ERROR_SURFACE_LOST_KHR) {
    return Unavailable("the window's surface is lost", false);
  }
  if (!supported) return Unavailable("the device's queue cannot present to the window", true);
  return true;
}

void SwapChain::SimulateNoAreaForTesting(bool on) {
  simulate_no_area_ = on;
  // An image already acquired can still be presented; the rebuild, which then finds no area, comes
  // after it. Switching off leaves needs_recreate_ alone, so the next request for a back buffer
  // recovers by itself.
  if (on) needs_recreate_ = window_ != nullptr;
}

// The callers must have idled the queue, since nothing here waits for the GPU. The surface is left
// alone so that a new swap chain can be made on it.
void SwapChain::DestroySwapchain() {
  images_.clear();  // the textures defer their views' destruction
  // Runs the deferred destructions now: views of swap chain images must be gone before the swap
  // chain that owns those images.
  core_->CollectGarbage(true);
  auto& vk = core_->vk;
  for (VkSemaphore s : acquire_semaphores_) vk.vkDestroySemaphore(core_->device, s, nullptr);
  for (VkSemaphore s : present_semaphores_) vk.vkDestroySemaphore(core_->device, s, nullptr);
  acquire_semaphores_.clear();
  present_semaphores_.clear();
  if (swapchain_) vk.vkDestroySwapchainKHR(core_->device, swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
  acquired_ = false;
}

bool SwapChain::CreateSwapchain() {
  auto& vk = core_->vk;
  if (!window_) {
    // Offscreen: plain textures taking turns.
    if (!desc_.width) desc_.width = 1280;
    // Each zero dimension is filled separately, so a width of 640 with no height gives 640 by 720.
    // A buffer count of zero still makes one image, which keeps the modulo in Present valid.
    if (!desc_.height) desc_.height = 720;
    for (uint32_t i = 0; i < std::max(1u, desc_.buffer_count); ++i) {
      TextureDesc t;
      t.name = "gfx offscreen back buffer";
      t.width = desc_.width;
      t.height = desc_.height;
      t.format = desc_.color_format;
      t.bind_flags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
      auto texture = std::make_shared<Texture>(core_, t);
      if (!texture->Init(nullptr)) return false;
      images_.push_back(texture);
    }
    return true;
  }
  VkSurfaceCapabilitiesKHR caps{};
  const VkResult caps_result =
      vk.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(core_->physical_device, surface_, &caps);
  if (caps_result == VK_ERROR_SURFACE_LOST_KHR) {
    // Tells the next Resize to make a new surface first; retrying on this one could not succeed.
    surface_lost_ = true;
    return Unavailable("the window's surface is lost", false);
  }
  if (caps_result != VK_SUCCESS) {
    core_->NoteResult(caps_result, "surface capabilities");
    return Unavailable(
        "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed (" + std::to_string(caps_result) + ")",
        true);
  }
  // With all three extents zero, the clamp below yields zero and the code leaves through the same
  // exit as for a minimised window.
  if (simulate_no_area_) caps.currentExtent = caps.minImageExtent = caps.maxImageExtent = {0, 0};
  uint32_t count = 0;
  // The usual Vulkan pair of calls: the first gets the count, the second fills an array of that
  // size. Present modes and images are fetched the same way.
  vk.vkGetPhysicalDeviceSurfaceFormatsKHR(core_->physical_device, surface_, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vk.vkGetPhysicalDeviceSurfaceFormatsKHR(core_->physical_device, surface_, &count, formats.data());
  if (formats.empty()) return Unavailable("the surface offers no format", true);
  // The asked format when offered, else its BGRA twin, else the first.
  const VkFormat wanted = ToVkFormat(desc_.color_format).format;
  VkSurfaceFormatKHR chosen = formats[0];
  TextureFormat chosen_format = TEX_FORMAT_UNKNOWN;
  // Each Vulkan format is paired with the layer's own, because desc_ and the back buffer textures
  // must name the format really used. If RGBA8 is asked for and only BGRA8 is offered, the second
  // entry matches.
  const std::pair<VkFormat, TextureFormat> tries[] = {
      {wanted, desc_.color_format},
      {VK_FORMAT_B8G8R8A8_UNORM, TEX_FORMAT_BGRA8_UNORM},
      {VK_FORMAT_R8G8B8A8_UNORM, TEX_FORMAT_RGBA8_UNORM}};
  for (const auto& [vkf, format] : tries) {
    auto it = std::find_if(formats.begin(), formats.end(),
                           [&](const VkSurfaceFormatKHR& f) { return f.format == vkf; });
    if (it != formats.end()) {
      chosen = *it;
      chosen_format = format;
      break;
    }
  }
  if (chosen_format == TEX_FORMAT_UNKNOWN) {
    return Unavailable("the surface offers neither RGBA8 nor BGRA8", true);
  }
  if (chosen_format != desc_.color_format && !initialised_) {
    core_->Info(std::string("swap chain: ") + GetTextureFormatAttribs(desc_.color_format).name +
                " is not offered; using " + GetTextureFormatAttribs(chosen_format).name);
  }
  // Overwrites the request, so later rebuilds try this format first and the back buffers keep
  // their format across a resize where the surface allows.
  desc_.color_format = chosen_format;
  VkExtent2D extent = caps.currentExtent;
  // All ones is Vulkan's sign that the surface takes its size from the swap chain. Zeros in desc_
  // then mean the window's pixel size: Resize(800, 0) on a 1920 by 1080 window asks for 800 by
  // 1080. Otherwise the surface's own extent wins over the requested size.
  if (extent.width == 0xFFFFFFFFu) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window_, &w, &h);
    extent = {desc_.width ? desc_.width : uint32_t(w), desc_.height ? desc_.height : uint32_t(h)};
  }
  extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  // Vulkan forbids a swap chain with a zero extent. This is an ordinary state of a minimised
  // window, hence a warning at most.
  if (extent.width == 0 || extent.height == 0) return Unavailable("the window has no area", false);
  desc_.width = extent.width;
  desc_.height = extent.height;
  // Present mode: the first acceptable one the surface offers.
  vk.vkGetPhysicalDeviceSurfacePresentModesKHR(core_->physical_device, surface_, &count, nullptr);
  std::vector<VkPresentModeKHR> offered(count);
  vk.vkGetPhysicalDeviceSurfacePresentModesKHR(core_->physical_device, surface_, &count,
                                               offered.data());
  std::vector<PresentMode> order = wanted_modes_;
  // A sync interval of 1 or more outranks the caller's list while it lasts; wanted_modes_ is
  // untouched and applies again once the forcing ends.
  if (fifo_forced_) order = {PRESENT_MODE_FIFO};
  if (order.empty()) order = {PRESENT_MODE_MAILBOX, PRESENT_MODE_IMMEDIATE};
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;  // always offered
  for (PresentMode m : order) {
    // The cast works because PresentMode has Vulkan's own values. With the default order and a
    // surface offering only FIFO and immediate, mailbox is passed over and immediate is used.
    if (std::find(offered.begin(), offered.end(), static_cast<VkPresentModeKHR>(m)) !=
        offered.end()) {
      mode = static_cast<VkPresentModeKHR>(m);
      break;
    }
  }
  present_mode_ = static_cast<PresentMode>(mode);
  uint32_t images = std::max(caps.minImageCount, desc_.buffer_count);
  // A maximum of zero means no upper limit. Asking for 3 with a minimum of 2 gives 3; a minimum of
  // 4 gives 4, and a maximum of 2 gives 2.
  if (caps.maxImageCount) images = std::min(images, caps.maxImageCount);
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = surface_;
  info.minImageCount = images;
  info.imageFormat = chosen.format;
  info.imageColorSpace = chosen.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Sampling is optional for a surface, and requesting an unsupported usage would be invalid. The
  // back buffers get the shader resource flag below only when this bit was set.
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_SAMPLED_BIT)
    info.imageUsage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  // Opaque is preferred so the desktop does not show through. Otherwise x & -x keeps the lowest
  // supported bit, as exactly one may be given: 0xC (1100) becomes 0x4 (0100).
  info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                            : static_cast<VkCompositeAlphaFlagBitsKHR>(
                                  caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
  info.presentMode = mode;
  info.clipped = VK_TRUE;
  VkResult result = vk.vkCreateSwapchainKHR(core_->device, &info, nullptr, &swapchain_);
  if (result != VK_SUCCESS) {
    swapchain_ = VK_NULL_HANDLE;
    core_->NoteResult(result, "swap chain creation");
    if (result == VK_ERROR_SURFACE_LOST_KHR) {
      surface_lost_ = true;
      return Unavailable("the window's surface is lost", false);
    }
    return Unavailable("vkCreateSwapchainKHR failed (" + std::to_string(result) + ")", true);
  }
  // The count is read again because the driver may make more images than the minimum asked for.
  // Textures and semaphores follow this real count.
  vk.vkGetSwapchainImagesKHR(core_->device, swapchain_, &count, nullptr);
  std::vector<VkImage> handles(count);
  vk.vkGetSwapchainImagesKHR(core_->device, swapchain_, &count, handles.data());
  VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (uint32_t i = 0; i < count; ++i) {
    TextureDesc t;
    t.name = "gfx back buffer";
    t.width = extent.width;
    t.height = extent.height;
    t.format = chosen_format;
    t.bind_flags = (info.imageUsage & VK_IMAGE_USAGE_SAMPLED_BIT)
                       ? BIND_RENDER_TARGET | BIND_SHADER_RESOURCE
                       : BIND_RENDER_TARGET;
    auto texture = std::make_shared<Texture>(core_, t);
    texture->Wrap(handles[i], chosen.format);
    images_.push_back(texture);
    VkSemaphore a, p;
    vk.vkCreateSemaphore(core_->device, &semaphore_info, nullptr, &a);
    vk.vkCreateSemaphore(core_->device, &semaphore_info, nullptr, &p);
    acquire_semaphores_.push_back(a);
    present_semaphores_.push_back(p);
  }
  return true;
}

bool SwapChain::Acquire() {
  // Makes repeated calls within a frame harmless: one image is held until Present gives it back.
  if (acquired_) return true;
  if (!window_) {
    // Offscreen there is nothing to wait for; Present moves image_index_ on, and acquired_ stays
    // true from here.
    acquired_ = true;
    return true;
  }
  if (!swapchain_) {
    needs_recreate_ = true;
    // Passes on the reason that the failed creation left, rather than hiding it behind a general
    // one.
    return Unavailable(unavailable_.empty() ? "there is no swap chain" : unavailable_, true);
  }
  // Chosen by a counter of its own, because the image index is not known until the acquire
  // returns.
  VkSemaphore semaphore = acquire_semaphores_[semaphore_index_];
  // The acquire has no timeout and may block until an image is free.
  const VkResult result =
      simulate_no_area_ ? VK_ERROR_OUT_OF_DATE_KHR
                        : core_->vk.vkAcquireNextImageKHR(core_->device, swapchain_, UINT64_MAX,
                                                          semaphore, VK_NULL_HANDLE, &image_index_);
  if (result == VK_ERROR_OUT_OF_DATE_KHR) {
    needs_recreate_ = true;
    return Unavailable("its images are out of date", false);
  }
  if (result == VK_ERROR_SURFACE_LOST_KHR) {
    surface_lost_ = true;
    needs_recreate_ = true;
    return Unavailable("the window's surface is lost", false);
  }
  if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
    core_->NoteResult(result, "acquire");
    return Unavailable("vkAcquireNextImageKHR failed (" + std::to_string(result) + ")", true);
  }
  // Suboptimal is still a success: the image is held and the semaphore will be signalled, so this
  // frame uses it and the rebuild waits until after its present.
  if (result == VK_SUBOPTIMAL_KHR) needs_recreate_ = true;
  // The acquire can return before the image is ready. The next submission therefore waits on the
  // semaphore before it runs any commands.
  context_->AddWaitSemaphore(semaphore, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  // The old contents are not needed, and the image may come back in the present layout or never
  // used; undefined is a valid starting state for both.
  images_[image_index_]->SetState(RESOURCE_STATE_UNDEFINED);
  acquired_ = true;
  unavailable_.clear();
  return true;
}

Texture* SwapChain::GetCurrentBackBuffer() {
  // With an image in hand nothing is rebuilt, even if needs_recreate_ is set. Without one, a
  // pending rebuild goes through Resize, which also acquires; otherwise a plain acquire is enough.
  if (!acquired_ && (needs_recreate_ ? !Resize(0, 0) : !Acquire())) return nullptr;
  return image_index_ < images_.size() ? images_[image_index_].get() : nullptr;
}

TextureView* SwapChain::GetCurrentBackBufferRTV() {
  Texture* texture = GetCurrentBackBuffer();
  return texture ? texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET) : nullptr;
}

bool SwapChain::Present(uint32_t sync_interval) {
  // A swap chain's mode is fixed when it is made, so a change of interval needs a rebuild. An
  // image already held is still shown in the old mode: Present(1) under mailbox shows this frame
  // with mailbox and later ones with FIFO. Nothing is forced if FIFO is already in use.
  if (sync_interval > 0 && !fifo_forced_ && present_mode_ != PRESENT_MODE_FIFO && window_) {
    fifo_forced_ = true;
    needs_recreate_ = true;
  } else if (sync_interval == 0 && fifo_forced_) {
    fifo_forced_ = false;
    needs_recreate_ = true;
  }
  Texture* back = GetCurrentBackBuffer();
  if (!back) return false;
  if (!window_) {
    const bool ok = context_->Flush();
    // Index and count advance together, even after a failed flush, which keeps present n on image
    // n % size: with three images, presents 0 to 3 use images 0, 1, 2, 0.
    image_index_ = (image_index_ + 1) % images_.size();
    ++present_count_;
    return ok;
  }
  // The image goes to the present layout, then the queue shows it.
  StateTransitionDesc to_present;
  to_present.resource = back;
  to_present.new_state = RESOURCE_STATE_PRESENT;
  // The transition and the semaphore must both be added before the flush, so that they belong to
  // the submission which renders the frame. The present then waits for that rendering.
  context_->TransitionResourceStates(1, &to_present);
  VkSemaphore rendered = present_semaphores_[semaphore_index_];
  context_->AddSignalSemaphore(rendered);
  if (!context_->Flush()) return false;
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &rendered;
  info.swapchainCount = 1;
  info.pSwapchains = &swapchain_;
  info.pImageIndices = &image_index_;
  VkResult result;
  {
    // Vulkan wants access to a queue serialised, so everyone who submits, presents or waits on it
    // shares this mutex.
    std::lock_guard lock(core_->queue_mutex);
    result = core_->simulate_loss ? VK_ERROR_DEVICE_LOST
                                  : core_->vk.vkQueuePresentKHR(core_->queue, &info);
  }
  // The image is treated as given back whatever the result, so the next frame has to acquire
  // again.
  acquired_ = false;
  semaphore_index_ = (semaphore_index_ + 1) % acquire_semaphores_.size();
  ++present_count_;
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) {
    needs_recreate_ = true;
    // Counts as success: the caller has nothing to do, and the next request for a back buffer
    // rebuilds the swap chain.
    return true;
  }
  if (result == VK_ERROR_SURFACE_LOST_KHR) {
    surface_lost_ = true;
    needs_recreate_ = true;
    return true;
  }
  if (result != VK_SUCCESS) {
    core_->NoteResult(result, "present");
    // Device loss goes only through NoteResult; the message here is for other failures.
    if (result != VK_ERROR_DEVICE_LOST) {
      core_->Error("swap chain: vkQueuePresentKHR failed (" + std::to_string(result) + ")");
    }
    return false;
  }
  // The next image is taken now; when there is none, the next GetCurrentBackBuffer tries again.
  if (needs_recreate_) {
    Resize(0, 0);
  } else {
    Acquire();
  }
  return true;
}

// Also the general rebuild path, called with 0, 0. A windowed swap chain is therefore remade even
// at an unchanged size, since its mode or surface may be what changed.
bool SwapChain::Resize(uint32_t width, uint32_t height) {
  if (!window_) {
    if (width == desc_.width && height == desc_.height) return true;
    context_->WaitForIdle();
    images_.clear();
    desc_.width = width;
    desc_.height = height;
    return CreateSwapchain();
  }
  context_->WaitForIdle();
  {
    std::lock_guard lock(core_->queue_mutex);
    // DestroySwapchain frees semaphores that a queued present may still wait on, so the queue
    // itself is drained as well as the context.
    core_->vk.vkQueueWaitIdle(core_->queue);
  }
  desc_.width = width;
  desc_.height = height;
  // Must come before the surface is replaced below, as the old swap chain was made on the old
  // surface.
  DestroySwapchain();
  // A lost surface (its window gone or remade) is made again from the window first.
  if (surface_lost_) {
    if (surface_) core_->vk.vkDestroySurfaceKHR(core_->instance, surface_, nullptr);
    surface_ = VK_NULL_HANDLE;
    // On failure surface_lost_ stays true, so the next attempt starts here again and destroys
    // whatever surface this one left.
    if (!CreateSurface()) {
      unavailable_ = "the window's surface is lost; a new one failed: " + unavailable_;
      needs_recreate_ = true;
      return false;
    }
    surface_lost_ = false;
  }
  // Until a swap chain is made, every GetCurrentBackBuffer tries again.
  needs_recreate_ = true;
  if (!CreateSwapchain()) return false;
  // Cleared before Acquire, which may set it again when the new images are already suboptimal or
  // out of date.
  needs_recreate_ = false;
  return Acquire();
}

void SwapChain::SetPresentModes(std::vector<PresentMode> modes) {
  // An unchanged list costs nothing, so a caller may set its modes every frame without causing
  // rebuilds.
  if (modes == wanted_modes_) return;
  wanted_modes_ = std::move(modes);
  needs_recreate_ = window_ != nullptr;
}

std::shared_ptr<SwapChain> CreateSwapChain(RenderDevice* device,
                                           std::shared_ptr<DeviceContext> context,
                                           const SwapChainDesc& desc, SDL_Window* window) {
  if (!device || !context) return nullptr;
  auto swap_chain = std::make_shared<SwapChain>(device->core(), std::move(context), desc, window);
  // A failed Init drops the only reference, and the destructor frees what was already made.
  if (!swap_chain->Init()) return nullptr;
  return swap_chain;
}

}  // namespace gfx
