// Device objects of the graphics layer (in place of Diligent Core's buffers, textures, views
// and samplers), over Vulkan. Objects are shared: whoever binds one (a binding, a context)
// keeps a reference, and the Vulkan handles of a released object are destroyed only once the
// GPU has finished every command recorded before the release.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <memory>
#include <string>

#include "platform/gfx/types.h"

namespace gfx {

struct DeviceCore;
class Texture;
class Buffer;
class Sampler;

enum class ObjectKind : uint8_t {
  kBuffer,
  kBufferView,
  kTexture,
  kTextureView,
  kSampler,
  kShader,
  kPipelineState,
  kResourceSignature,
  kShaderResourceBinding,
  kFence,
  kQuery,
  kPipelineStateCache,
};

class DeviceObject : public std::enable_shared_from_this<DeviceObject> {
 public:
  virtual ~DeviceObject() = default;
  DeviceObject(const DeviceObject&) = delete;
  DeviceObject& operator=(const DeviceObject&) = delete;

  ObjectKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  // A strong reference to the object; a default view answers with one that keeps its texture
  // or buffer alive, since it belongs to it.
  virtual std::shared_ptr<DeviceObject> Keep() { return shared_from_this(); }

 protected:
  DeviceObject(ObjectKind kind, std::shared_ptr<DeviceCore> core, std::string name)
      : kind_(kind), core_(std::move(core)), name_(std::move(name)) {}

  ObjectKind kind_;
  std::shared_ptr<DeviceCore> core_;
  std::string name_;
};

class Sampler final : public DeviceObject {
 public:
  Sampler(std::shared_ptr<DeviceCore> core, const SamplerDesc& desc, VkSampler sampler);
  ~Sampler() override;
  const SamplerDesc& GetDesc() const { return desc_; }
  VkSampler GetVkSampler() const { return sampler_; }

 private:
  SamplerDesc desc_;
  VkSampler sampler_;
};

class BufferView final : public DeviceObject {
 public:
  BufferView(std::shared_ptr<DeviceCore> core, Buffer* buffer, std::shared_ptr<Buffer> owner,
             const BufferViewDesc& desc);
  const BufferViewDesc& GetDesc() const { return desc_; }
  Buffer* GetBuffer() const { return buffer_; }
  std::shared_ptr<DeviceObject> Keep() override;

 private:
  Buffer* buffer_;
  std::shared_ptr<Buffer> owner_;  // null for a default view, which its buffer owns
  BufferViewDesc desc_;
};

class Buffer final : public DeviceObject {
 public:
  Buffer(std::shared_ptr<DeviceCore> core, const BufferDesc& desc);
  ~Buffer() override;

  const BufferDesc& GetDesc() const { return desc_; }
  // The whole-buffer view of the given type; null unless the buffer is bound for it.
  BufferView* GetDefaultView(BufferViewType type);
  std::shared_ptr<BufferView> CreateView(const BufferViewDesc& desc);
  ResourceState GetState() const { return state_; }
  void SetState(ResourceState state) { state_ = state; }
  // The native buffer; a dynamic buffer lives in the context's upload ring instead.
  VkBuffer GetVkBuffer() const { return buffer_; }

 private:
  friend class RenderDevice;
  friend class DeviceContext;
  friend class ShaderResourceBinding;
  friend struct DeviceCore;
  bool Init(const BufferData* data);

  BufferDesc desc_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  void* mapped_ = nullptr;  // host-visible buffers stay mapped
  ResourceState state_ = RESOURCE_STATE_UNDEFINED;
  // Dynamic buffers: where the latest map-with-discard put the contents in the ring.
  uint64_t dynamic_offset_ = 0;
  uint64_t dynamic_ring_lap_ = 0;  // ring lap of that allocation, 0 before the first map
  std::unique_ptr<BufferView> default_srv_, default_uav_;
};

class TextureView final : public DeviceObject {
 public:
  TextureView(std::shared_ptr<DeviceCore> core, Texture* texture, std::shared_ptr<Texture> owner,
              const TextureViewDesc& desc, VkImageView view, VkImageSubresourceRange range);
  ~TextureView() override;

  const TextureViewDesc& GetDesc() const { return desc_; }
  Texture* GetTexture() const { return texture_; }
  // The sampler a combined texture-sampler binding uses when its layout has no immutable one.
  void SetSampler(Sampler* sampler);
  Sampler* GetSampler() const { return sampler_.get(); }
  VkImageView GetVkImageView() const { return view_; }
  const VkImageSubresourceRange& GetVkSubresourceRange() const { return range_; }
  std::shared_ptr<DeviceObject> Keep() override;

 private:
  Texture* texture_;
  std::shared_ptr<Texture> owner_;
  TextureViewDesc desc_;
  VkImageView view_;
  VkImageSubresourceRange range_;
  std::shared_ptr<Sampler> sampler_;
};

class Texture final : public DeviceObject {
 public:
  Texture(std::shared_ptr<DeviceCore> core, const TextureDesc& desc);
  ~Texture() override;

  const TextureDesc& GetDesc() const { return desc_; }
  // The default view of each type the texture is bound for (null otherwise).
  TextureView* GetDefaultView(TextureViewType type);
  std::shared_ptr<TextureView> CreateView(const TextureViewDesc& desc);
  ResourceState GetState() const { return state_; }
  void SetState(ResourceState state) { state_ = state; }
  VkImage GetVkImage() const { return image_; }
  VkFormat GetVkFormat() const { return vk_format_; }
  VkImageLayout GetVkImageLayout() const;

 private:
  friend class RenderDevice;
  friend class DeviceContext;
  friend class SwapChain;
  friend struct DeviceCore;
  bool Init(const TextureData* data);
  bool InitStaging();
  // Wraps an image the texture does not own (swap-chain images).
  void Wrap(VkImage image, VkFormat format);
  std::unique_ptr<TextureView> MakeView(const TextureViewDesc& desc,
                                        std::shared_ptr<Texture> owner);
  VkImageAspectFlags Aspect() const { return aspect_; }
  uint64_t StagingOffset(uint32_t mip, uint32_t slice) const;

  TextureDesc desc_;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkFormat vk_format_ = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspect_ = VK_IMAGE_ASPECT_COLOR_BIT;
  bool owns_image_ = true;
  ResourceState state_ = RESOURCE_STATE_UNDEFINED;
  // Staging textures are a linear buffer, subresources packed mip by mip, slice by slice.
  VkBuffer staging_ = VK_NULL_HANDLE;
  void* staging_mapped_ = nullptr;
  std::array<std::unique_ptr<TextureView>, 5> default_views_;
};

// Attributes of a texture format (all zero for an unknown one).
const TextureFormatAttribs& GetTextureFormatAttribs(TextureFormat format);
// Size of one mip level of a texture; compressed levels are counted in whole blocks.
MipLevelProperties GetMipLevelProperties(const TextureDesc& desc, uint32_t mip);

}  // namespace gfx
