// Buffers, textures, their views and samplers.
#include "platform/gfx/resources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx/context.h"
#include "platform/gfx/core.h"

namespace gfx {
namespace {

// The typed format a view of a typeless texture takes when the caller names none.
TextureFormat DefaultViewFormat(TextureFormat format, TextureViewType type) {
  // Only the two combined depth-stencil families depend on the view type: a depth-stencil view
  // gets the full format, any other view gets the form that reads depth alone. D24_UNORM_S8_UINT
  // seen as a shader resource therefore becomes R24_UNORM_X8_TYPELESS.
  switch (format) {
    case TEX_FORMAT_R24G8_TYPELESS:
    case TEX_FORMAT_D24_UNORM_S8_UINT:
      return type == TEXTURE_VIEW_DEPTH_STENCIL ? TEX_FORMAT_D24_UNORM_S8_UINT
                                                : TEX_FORMAT_R24_UNORM_X8_TYPELESS;
    case TEX_FORMAT_R32G8X24_TYPELESS:
    case TEX_FORMAT_D32_FLOAT_S8X24_UINT:
      return type == TEXTURE_VIEW_DEPTH_STENCIL ? TEX_FORMAT_D32_FLOAT_S8X24_UINT
                                                : TEX_FORMAT_R32_FLOAT_X8X24_TYPELESS;
    case TEX_FORMAT_R32_TYPELESS:
      return TEX_FORMAT_R32_FLOAT;
    case TEX_FORMAT_R16_TYPELESS:
      return TEX_FORMAT_R16_UNORM;
    case TEX_FORMAT_RGBA8_TYPELESS:
      return TEX_FORMAT_RGBA8_UNORM;
    case TEX_FORMAT_BGRA8_TYPELESS:
      return TEX_FORMAT_BGRA8_UNORM;
    case TEX_FORMAT_RGBA16_TYPELESS:
      return TEX_FORMAT_RGBA16_UNORM;
    case TEX_FORMAT_RG16_TYPELESS:
      return TEX_FORMAT_RG16_UNORM;
    case TEX_FORMAT_RG8_TYPELESS:
      return TEX_FORMAT_RG8_UNORM;
    case TEX_FORMAT_R8_TYPELESS:
      return TEX_FORMAT_R8_UNORM;
    case TEX_FORMAT_RGBA32_TYPELESS:
      return TEX_FORMAT_RGBA32_FLOAT;
    case TEX_FORMAT_RG32_TYPELESS:
      return TEX_FORMAT_RG32_FLOAT;
    case TEX_FORMAT_RGB10A2_TYPELESS:
      return TEX_FORMAT_RGB10A2_UNORM;
    case TEX_FORMAT_BC1_TYPELESS:
      return TEX_FORMAT_BC1_UNORM;
    case TEX_FORMAT_BC2_TYPELESS:
      return TEX_FORMAT_BC2_UNORM;
    case TEX_FORMAT_BC3_TYPELESS:
      return TEX_FORMAT_BC3_UNORM;
    case TEX_FORMAT_BC4_TYPELESS:
      return TEX_FORMAT_BC4_UNORM;
    case TEX_FORMAT_BC5_TYPELESS:
      return TEX_FORMAT_BC5_UNORM;
    default:
      // Formats that are already typed pass through unchanged.
      return format;
  }
}

// For a 3D texture array_size_or_depth is the depth, so the image has one layer however deep it
// is. For other types a count of 0 is taken as 1.
uint32_t Layers(const TextureDesc& desc) {
  return desc.type == RESOURCE_DIM_TEX_3D ? 1 : std::max(1u, desc.array_size_or_depth);
}

VkSamplerAddressMode ToVkAddress(TextureAddressMode mode) {
  switch (mode) {
    case TEXTURE_ADDRESS_WRAP:
      return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case TEXTURE_ADDRESS_MIRROR:
      return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case TEXTURE_ADDRESS_BORDER:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case TEXTURE_ADDRESS_MIRROR_ONCE:
      return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    // Clamping also catches any mode not listed above.
    default:
      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  }
}

}  // namespace

// ---- DeviceCore helpers that make resources -----------------------------------------------

bool DeviceCore::RunOneShot(const std::function<void(VkCommandBuffer)>& record, const char* what) {
  // The pool lives for this one call, so no other thread can be recording from it and nothing has
  // to be reset afterwards.
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool_info.queueFamilyIndex = queue_family;
  VkCommandPool pool = VK_NULL_HANDLE;
  if (vk.vkCreateCommandPool(device, &pool_info, nullptr, &pool) != VK_SUCCESS) return false;
  VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  alloc.commandPool = pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  bool ok = vk.vkAllocateCommandBuffers(device, &alloc, &cmd) == VK_SUCCESS;
  if (ok) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vk.vkBeginCommandBuffer(cmd, &begin);
    // Recording happens before queue_mutex is taken, so other threads can still submit while the
    // callback runs.
    record(cmd);
    vk.vkEndCommandBuffer(cmd);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    // Not on the submission timeline: the work is waited for here and now.
    std::lock_guard lock(queue_mutex);
    // Vulkan requires access to a queue to be externally synchronized, so the lock covers both the
    // submit and the wait. With simulate_loss set nothing is submitted and the path below behaves
    // as for a real device loss.
    VkResult result =
        simulate_loss ? VK_ERROR_DEVICE_LOST : vk.vkQueueSubmit(queue, 1, &submit, nullptr);
    // This waits for everything on the queue, not only for this command buffer. Callers rely on it
    // to destroy their staging buffer right after the call returns.
    if (result == VK_SUCCESS) result = vk.vkQueueWaitIdle(queue);
    if (result != VK_SUCCESS) {
      ok = false;
      // The exchange returns the previous value, so the loss is reported once even if several
      // threads run into it. Other failures are passed on through the return value alone.
      if (result == VK_ERROR_DEVICE_LOST && !device_lost.exchange(true)) {
        Error(std::string("the Vulkan device was lost (") + what + ")");
      }
    }
  }
  // Destroying the pool also frees the command buffer allocated from it, on success and on
  // failure.
  vk.vkDestroyCommandPool(device, pool, nullptr);
  return ok;
}

// Returns a cached zero-filled texture view for a shader slot with nothing bound, creating it on
// first use. The cache keeps ownership and the caller borrows the pointer. Null means creation
// failed; since nothing is cached then, the next call tries again.
TextureView* DeviceCore::DummyView(uint32_t dim, bool arrayed, uint32_t sampled_kind) {
  // Packs the three parameters into one number: dim 3, arrayed, kind 2 gives 48 + 8 + 2 = 58. The
  // keys stay distinct only while sampled_kind is below 8.
  const uint32_t key = dim * 16 + (arrayed ? 8 : 0) + sampled_kind;
  // The lock stays held through creation, so two threads cannot build the same entry. Init below
  // uploads through RunOneShot, which takes queue_mutex, so the lock order is dummy_mutex first; a
  // caller already holding queue_mutex could deadlock.
  std::lock_guard lock(dummy_mutex);
  auto found = dummy_views.find(key);
  if (found != dummy_views.end()) return found->second.get();
  TextureDesc desc;
  desc.name = "gfx unbound texture";
  // The format's numeric class has to match what the shader samples: 2 selects unsigned integers,
  // 1 signed integers, anything else normalized floats.
  desc.format = sampled_kind == 2   ? TEX_FORMAT_RGBA8_UINT
                : sampled_kind == 1 ? TEX_FORMAT_RGBA8_SINT
                                    : TEX_FORMAT_RGBA8_UNORM;
  desc.bind_flags = BIND_SHADER_RESOURCE;
  desc.type = dim == 2   ? RESOURCE_DIM_TEX_3D
              : dim == 3 ? RESOURCE_DIM_TEX_CUBE
                         : (arrayed ? RESOURCE_DIM_TEX_2D_ARRAY : RESOURCE_DIM_TEX_2D);
  // A cube needs six layers, one per face. For the 3D case the same field is the depth, so it is
  // one slice deep.
  desc.array_size_or_depth = dim == 3 ? 6 : 1;
  const uint32_t zero[6] = {};
  TextureData data;
  // All layers point at the same zero bytes; a stride of 4 is one four-byte RGBA8 texel.
  for (uint32_t i = 0; i < desc.array_size_or_depth; ++i) data.subresources.push_back({zero, 4, 4});
  auto texture = std::make_shared<Texture>(shared_from_this(), desc);
  if (!texture->Init(&data)) return nullptr;
  TextureViewDesc view;
  view.view_type = TEXTURE_VIEW_SHADER_RESOURCE;
  if (dim == 3 && arrayed) view.texture_dim = RESOURCE_DIM_TEX_CUBE;
  auto made = texture->CreateView(view);
  if (!made) return nullptr;
  // Stored only after both the texture and the view exist, so a cache hit is never half built.
  dummy_textures[key] = texture;
  dummy_views[key] = made;
  return made.get();
}

// One buffer serves uniform, read-only and read-write slots alike, hence the three bind flags.
// Shares dummy_mutex with DummyView and, like it, caches nothing on failure.
Buffer* DeviceCore::DummyBuffer() {
  std::lock_guard lock(dummy_mutex);
  if (!dummy_buffer) {
    BufferDesc desc;
    desc.name = "gfx unbound buffer";
    desc.size = 256;
    desc.bind_flags = BIND_UNIFORM_BUFFER | BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS;
    // Init makes default views only for raw and structured buffers, so the mode is what gives this
    // buffer its shader resource and unordered access views.
    desc.mode = BUFFER_MODE_RAW;
    auto buffer = std::make_shared<Buffer>(shared_from_this(), desc);
    if (!buffer->Init(nullptr)) return nullptr;
    dummy_buffer = buffer;
  }
  return dummy_buffer.get();
}

// ---- Sampler ------------------------------------------------------------------------------

Sampler::Sampler(std::shared_ptr<DeviceCore> core, const SamplerDesc& desc, VkSampler sampler)
    : DeviceObject(ObjectKind::kSampler, std::move(core), desc.name),
      desc_(desc),
      sampler_(sampler) {}

// The deferred callback captures copies of the handles and not this, because the sampler object no
// longer exists once the destructor has returned.
Sampler::~Sampler() {
  DeviceCore* core = core_.get();
  VkSampler sampler = sampler_;
  core_->Defer([core, sampler] { core->vk.vkDestroySampler(core->device, sampler, nullptr); });
}

std::shared_ptr<Sampler> RenderDevice::CreateSampler(const SamplerDesc& desc) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  auto filter = [](FilterType f) {
    // Anisotropic filters count as linear here; the anisotropy itself is switched on separately
    // below.
    return f == FILTER_TYPE_POINT || f == FILTER_TYPE_COMPARISON_POINT ? VK_FILTER_NEAREST
                                                                       : VK_FILTER_LINEAR;
  };
  info.minFilter = filter(desc.min_filter);
  info.magFilter = filter(desc.mag_filter);
  info.mipmapMode =
      desc.mip_filter == FILTER_TYPE_POINT || desc.mip_filter == FILTER_TYPE_COMPARISON_POINT
          ? VK_SAMPLER_MIPMAP_MODE_NEAREST
          : VK_SAMPLER_MIPMAP_MODE_LINEAR;
  info.addressModeU = ToVkAddress(desc.address_u);
  info.addressModeV = ToVkAddress(desc.address_v);
  info.addressModeW = ToVkAddress(desc.address_w);
  // Vulkan requires the absolute bias to stay within the device limit, so larger requests are cut
  // to it instead of failing.
  const float bias_limit = core_->properties.limits.maxSamplerLodBias;
  info.mipLodBias = std::clamp(desc.mip_lod_bias, -bias_limit, bias_limit);
  const bool anisotropic = desc.min_filter == FILTER_TYPE_ANISOTROPIC ||
                           desc.mag_filter == FILTER_TYPE_ANISOTROPIC ||
                           desc.min_filter == FILTER_TYPE_COMPARISON_ANISOTROPIC;
  // Without device support the sampler quietly falls back to plain linear filtering.
  if (anisotropic && core_->adapter.max_anisotropy > 1.0f) {
    info.anisotropyEnable = VK_TRUE;
    // A requested 0 becomes 1, and 16 on a device whose limit is 8 becomes 8.
    info.maxAnisotropy = std::clamp(static_cast<float>(std::max(1u, desc.max_anisotropy)), 1.0f,
                                    core_->adapter.max_anisotropy);
  }
  // The range test depends on the comparison filters being contiguous in the enum, from point to
  // anisotropic. The minification filter alone decides, so a comparison filter given only for
  // magnification does not enable comparison.
  const bool comparison = desc.min_filter >= FILTER_TYPE_COMPARISON_POINT &&
                          desc.min_filter <= FILTER_TYPE_COMPARISON_ANISOTROPIC;
  info.compareEnable = comparison;
  info.compareOp = ToVkCompare(desc.comparison_func);
  info.minLod = std::max(0.0f, desc.min_lod);
  // The upper bound cannot fall below minLod, which Vulkan requires: min 3 with max 1 gives 3 for
  // both.
  info.maxLod = std::clamp(desc.max_lod, info.minLod, VK_LOD_CLAMP_NONE);
  // The color is reduced to one of three fixed Vulkan border colors. Zero alpha gives transparent
  // black whatever the RGB values are, and any other non-black color turns opaque white, so (0.5,
  // 0, 0, 1) samples as white.
  const float* c = desc.border_color;
  if (c[3] == 0.0f) {
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  } else if (c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f) {
    info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  } else {
    info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  }
  VkSampler sampler = VK_NULL_HANDLE;
  if (core_->vk.vkCreateSampler(core_->device, &info, nullptr, &sampler) != VK_SUCCESS) {
    core_->Error("cannot create the sampler \"" + desc.name + "\"");
    return nullptr;
  }
  return std::make_shared<Sampler>(core_, desc, sampler);
}

// ---- Buffer -------------------------------------------------------------------------------

BufferView::BufferView(std::shared_ptr<DeviceCore> core, Buffer* buffer,
                       std::shared_ptr<Buffer> owner, const BufferViewDesc& desc)
    : DeviceObject(ObjectKind::kBufferView, std::move(core), buffer->name() + " view"),
      buffer_(buffer),
      owner_(std::move(owner)),
      desc_(desc) {}

// Returns a reference that keeps the view usable. A view from CreateView is itself shared and
// holds its buffer through owner_. A default view belongs to the buffer through a unique_ptr and
// has no control block of its own, so the result shares the buffer's ownership while pointing at
// the view.
std::shared_ptr<DeviceObject> BufferView::Keep() {
  if (owner_) return shared_from_this();
  return std::shared_ptr<DeviceObject>(buffer_->Keep(), this);
}

Buffer::Buffer(std::shared_ptr<DeviceCore> core, const BufferDesc& desc)
    : DeviceObject(ObjectKind::kBuffer, std::move(core), desc.name), desc_(desc) {}

Buffer::~Buffer() {
  // Dynamic buffers never get a Vulkan buffer, and neither do those whose Init failed early.
  if (!buffer_) return;
  DeviceCore* core = core_.get();
  VkBuffer buffer = buffer_;
  VkDeviceMemory memory = memory_;
  // The buffer goes before the memory it is bound to.
  core_->Defer([core, buffer, memory] {
    core->vk.vkDestroyBuffer(core->device, buffer, nullptr);
    core->Free(memory);
  });
}

// Creates the storage, uploads the initial data and makes the default views. When it returns false
// the object may be partly built; the destructor releases whatever was created, so the caller only
// has to drop it.
bool Buffer::Init(const BufferData* data) {
  const BufferDesc& d = desc_;
  if (d.size == 0) {
    core_->Error("buffer \"" + d.name + "\" has size 0");
    return false;
  }
  // Dynamic buffers end here with no buffer_, no default views and the initial data ignored.
  if (d.usage == USAGE_DYNAMIC) {
    if (d.bind_flags & (BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS)) {
      core_->Error("buffer \"" + d.name + "\": a dynamic buffer cannot be a shader resource");
      return false;
    }
    return true;  // lives in the context's ring
  }
  if (d.usage == USAGE_IMMUTABLE && (!data || !data->data)) {
    core_->Error("immutable buffer \"" + d.name + "\" needs initial data");
    return false;
  }
  // Both transfer directions are allowed for every buffer; the upload below needs the destination
  // bit.
  VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (d.bind_flags & BIND_VERTEX_BUFFER) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (d.bind_flags & BIND_INDEX_BUFFER) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (d.bind_flags & BIND_UNIFORM_BUFFER) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (d.bind_flags & BIND_INDIRECT_DRAW_ARGS) usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  // Read-only and read-write shader access both go through storage buffers, so CreateView checks
  // offsets against the storage buffer alignment for either kind.
  if (d.bind_flags & (BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS)) {
    usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  }
  // Only staging buffers are host visible. For them mapped_ is set and the data below is written
  // directly.
  const bool host = d.usage == USAGE_STAGING;
  if (!core_->CreateBuffer(d.size, usage, host, &buffer_, &memory_, &mapped_)) {
    core_->Error("cannot create the buffer \"" + d.name + "\" (" + std::to_string(d.size) +
                 " bytes)");
    return false;
  }
  if (data && data->data && data->size) {
    // Data longer than the buffer is cut to fit; shorter data leaves the rest of the buffer
    // uninitialized.
    const uint64_t size = std::min(data->size, d.size);
    if (mapped_) {
      std::memcpy(mapped_, data->data, size);
    } else {
      VkBuffer staging;
      VkDeviceMemory staging_memory;
      void* mapped = nullptr;
      if (!core_->CreateBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, &staging,
                               &staging_memory, &mapped)) {
        return false;
      }
      std::memcpy(mapped, data->data, size);
      VkBuffer target = buffer_;
      auto& vk = core_->vk;
      // Blocks until the copy has finished, which is why the staging buffer can be destroyed
      // directly below instead of through Defer.
      const bool ok = core_->RunOneShot(
          [&](VkCommandBuffer cmd) {
            VkBufferCopy region{0, 0, size};
            vk.vkCmdCopyBuffer(cmd, staging, target, 1, &region);
          },
          "buffer initial data");
      vk.vkDestroyBuffer(core_->device, staging, nullptr);
      core_->Free(staging_memory);
      if (!ok) return false;
    }
  }
  if (d.mode == BUFFER_MODE_RAW || d.mode == BUFFER_MODE_STRUCTURED) {
    BufferViewDesc view;
    view.byte_width = d.size;
    if (d.bind_flags & BIND_SHADER_RESOURCE) {
      view.view_type = BUFFER_VIEW_SHADER_RESOURCE;
      // The null owner is deliberate: the buffer owns this view, so a shared reference back would
      // be a cycle and neither would ever be freed.
      default_srv_ = std::make_unique<BufferView>(core_, this, nullptr, view);
    }
    if (d.bind_flags & BIND_UNORDERED_ACCESS) {
      view.view_type = BUFFER_VIEW_UNORDERED_ACCESS;
      default_uav_ = std::make_unique<BufferView>(core_, this, nullptr, view);
    }
  }
  return true;
}

// The pointer is borrowed from the buffer. It is null when the bind flag is absent or the mode is
// neither raw nor structured.
BufferView* Buffer::GetDefaultView(BufferViewType type) {
  if (type == BUFFER_VIEW_SHADER_RESOURCE) return default_srv_.get();
  if (type == BUFFER_VIEW_UNORDERED_ACCESS) return default_uav_.get();
  return nullptr;
}

// Makes a view of part of the buffer that holds a reference to it, so the buffer outlives the
// view. The buffer itself must be owned by a shared_ptr.
std::shared_ptr<BufferView> Buffer::CreateView(const BufferViewDesc& desc) {
  BufferViewDesc view = desc;
  // A width of 0 means up to the end: offset 64 in a 256-byte buffer gives 192. With the offset at
  // or past the end the width stays 0 and the range check refuses it.
  if (view.byte_width == 0 && view.byte_offset < desc_.size) {
    view.byte_width = desc_.size - view.byte_offset;
  }
  const uint64_t alignment = core_->adapter.min_storage_offset_alignment;
  if (view.byte_offset + view.byte_width > desc_.size || view.byte_width == 0) {
    core_->Error("buffer \"" + desc_.name + "\": view out of the buffer's range");
    return nullptr;
  }
  // Testing alignment first avoids a division by zero when the adapter reports none.
  if (alignment && view.byte_offset % alignment != 0) {
    core_->Error("buffer \"" + desc_.name + "\": view offset " + std::to_string(view.byte_offset) +
                 " is not a multiple of " + std::to_string(alignment));
    return nullptr;
  }
  const BindFlags needed =
      view.view_type == BUFFER_VIEW_UNORDERED_ACCESS ? BIND_UNORDERED_ACCESS : BIND_SHADER_RESOURCE;
  // An undefined view type would fall into the shader resource branch above, so it has to be
  // refused by name.
  if (!(desc_.bind_flags & needed) || view.view_type == BUFFER_VIEW_UNDEFINED) {
    core_->Error("buffer \"" + desc_.name + "\" is not bound for that view");
    return nullptr;
  }
  auto self = std::static_pointer_cast<Buffer>(shared_from_this());
  return std::make_shared<BufferView>(core_, this, self, view);
}

std::shared_ptr<Buffer> RenderDevice::CreateBuffer(const BufferDesc& desc, const BufferData* data) {
  auto buffer = std::make_shared<Buffer>(core_, desc);
  // A failed buffer is released here as the shared_ptr goes out of scope.
  if (!buffer->Init(data)) return nullptr;
  return buffer;
}

// ---- Texture ------------------------------------------------------------------------------

TextureView::TextureView(std::shared_ptr<DeviceCore> core, Texture* texture,
                         std::shared_ptr<Texture> owner, const TextureViewDesc& desc,
                         VkImageView view, VkImageSubresourceRange range)
    : DeviceObject(ObjectKind::kTextureView, std::move(core), texture->name() + " view"),
      texture_(texture),
      owner_(std::move(owner)),
      desc_(desc),
      view_(view),
      range_(range) {}

TextureView::~TextureView() {
  DeviceCore* core = core_.get();
  VkImageView view = view_;
  core_->Defer([core, view] { core->vk.vkDestroyImageView(core->device, view, nullptr); });
}

void TextureView::SetSampler(Sampler* sampler) {
  // The view shares ownership of the sampler, so it stays alive as long as it is set here. Null
  // clears it. The sampler must already be owned by a shared_ptr, or shared_from_this throws.
  sampler_ = sampler ? std::static_pointer_cast<Sampler>(sampler->shared_from_this()) : nullptr;
}

// Works like BufferView::Keep: default views have no owner_ and borrow the texture's ownership
// through an aliasing pointer.
std::shared_ptr<DeviceObject> TextureView::Keep() {
  if (owner_) return shared_from_this();
  return std::shared_ptr<DeviceObject>(texture_->Keep(), this);
}

Texture::Texture(std::shared_ptr<DeviceCore> core, const TextureDesc& desc)
    : DeviceObject(ObjectKind::kTexture, std::move(core), desc.name), desc_(desc) {}

Texture::~Texture() {
  // Reset by hand so that the views hand their handles to Defer before the image does. Left to
  // member destruction, they would come after it.
  for (auto& view : default_views_) view.reset();
  DeviceCore* core = core_.get();
  // An image given to Wrap belongs to someone else and must not be destroyed here; its views still
  // are.
  VkImage image = owns_image_ ? image_ : VK_NULL_HANDLE;
  VkDeviceMemory memory = memory_;
  VkBuffer staging = staging_;
  if (!image && !memory && !staging) return;
  core_->Defer([core, image, memory, staging] {
    if (image) core->vk.vkDestroyImage(core->device, image, nullptr);
    if (staging) core->vk.vkDestroyBuffer(core->device, staging, nullptr);
    core->Free(memory);
  });
}

// Gives the byte position of a subresource in the staging buffer. All mips of slice 0 come first,
// then those of slice 1, each padded to 16 bytes. With mip sizes 64, 16 and 4 the offsets are 0,
// 64 and 80, and slice 1 starts at 96. An index outside the texture yields the total size.
uint64_t Texture::StagingOffset(uint32_t mip, uint32_t slice) const {
  uint64_t offset = 0;
  for (uint32_t s = 0; s < Layers(desc_); ++s) {
    for (uint32_t m = 0; m < desc_.mip_levels; ++m) {
      if (s == slice && m == mip) return offset;
      offset += (GetMipLevelProperties(desc_, m).mip_size + 15) & ~uint64_t{15};
    }
  }
  return offset;
}

// A staging texture is a host-visible buffer with no VkImage behind it.
bool Texture::InitStaging() {
  uint64_t total = 0;
  for (uint32_t s = 0; s < Layers(desc_); ++s) {
    for (uint32_t m = 0; m < desc_.mip_levels; ++m) {
      // The rounding and the set of subresources must match StagingOffset, or offsets would run
      // past the end of the buffer.
      total += (GetMipLevelProperties(desc_, m).mip_size + 15) & ~uint64_t{15};
    }
  }
  void* mapped = nullptr;
  if (!core_->CreateBuffer(total,
                           VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                           true, &staging_, &memory_, &mapped)) {
    core_->Error("cannot create the staging texture \"" + desc_.name + "\"");
    return false;
  }
  staging_mapped_ = mapped;
  state_ = RESOURCE_STATE_COPY_DEST;
  return true;
}

// Adopts an image created elsewhere, without taking ownership. The image and aspect have to be set
// before MakeView, which reads them. As a color image, its views take their format from desc_ and
// not from the Vulkan format passed in, so the two must agree.
void Texture::Wrap(VkImage image, VkFormat format) {
  image_ = image;
  vk_format_ = format;
  owns_image_ = false;
  aspect_ = VK_IMAGE_ASPECT_COLOR_BIT;
  TextureViewDesc rtv;
  rtv.view_type = TEXTURE_VIEW_RENDER_TARGET;
  default_views_[TEXTURE_VIEW_RENDER_TARGET] = MakeView(rtv, nullptr);
  if (desc_.bind_flags & BIND_SHADER_RESOURCE) {
    TextureViewDesc srv;
    srv.view_type = TEXTURE_VIEW_SHADER_RESOURCE;
    default_views_[TEXTURE_VIEW_SHADER_RESOURCE] = MakeView(srv, nullptr);
  }
}

VkImageLayout Texture::GetVkImageLayout() const {
  switch (state_) {
    // As the old layout of a barrier, UNDEFINED allows the driver to discard the contents.
    case RESOURCE_STATE_UNDEFINED:
    case RESOURCE_STATE_UNKNOWN:
      return VK_IMAGE_LAYOUT_UNDEFINED;
    case RESOURCE_STATE_RENDER_TARGET:
      return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RESOURCE_STATE_DEPTH_WRITE:
      return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RESOURCE_STATE_DEPTH_READ:
      return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case RESOURCE_STATE_SHADER_RESOURCE:
      return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RESOURCE_STATE_COPY_DEST:
      return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RESOURCE_STATE_COPY_SOURCE:
      return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RESOURCE_STATE_PRESENT:
      return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // States without a dedicated layout use GENERAL, which permits every kind of access but may be
    // slower.
    default:
      return VK_IMAGE_LAYOUT_GENERAL;
  }
}

// Creates the image or staging buffer, then the default views, then uploads the data. As with
// Buffer::Init, a false return can leave partial objects for the destructor to release.
bool Texture::Init(const TextureData* data) {
  const TextureDesc& d = desc_;
  const VkFormatInfo vkf = ToVkFormat(d.format);
  if (vkf.format == VK_FORMAT_UNDEFINED) {
    core_->Error("texture \"" + d.name + "\": unknown format " + std::to_string(d.format));
    return false;
  }
  if (d.width == 0 || d.height == 0 || d.mip_levels == 0) {
    core_->Error("texture \"" + d.name + "\": empty size");
    return false;
  }
  // Set before any view is made, since MakeView depends on both fields.
  vk_format_ = vkf.format;
  aspect_ = vkf.aspect;
  if (d.usage == USAGE_STAGING) {
    if (!InitStaging()) return false;
  } else {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    // Cubes and arrays are 2D images with several layers; only volumes use the 3D type, with the
    // depth in the extent.
    info.imageType = d.type == RESOURCE_DIM_TEX_3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    info.format = vkf.format;
    info.extent = {d.width, d.height, d.type == RESOURCE_DIM_TEX_3D ? d.array_size_or_depth : 1};
    info.mipLevels = d.mip_levels;
    info.arrayLayers = Layers(d);
    info.samples = static_cast<VkSampleCountFlagBits>(std::max(1u, d.sample_count));
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (d.bind_flags & BIND_SHADER_RESOURCE) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (d.bind_flags & BIND_RENDER_TARGET) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (d.bind_flags & BIND_DEPTH_STENCIL)
      info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (d.bind_flags & BIND_UNORDERED_ACCESS) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Vulkan refuses a cube view of an image created without this flag.
    if (d.type == RESOURCE_DIM_TEX_CUBE) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    const TextureFormatAttribs& attribs = GetTextureFormatAttribs(d.format);
    // Typeless color images are viewed in a typed format that may differ from the image's own,
    // which needs the mutable flag. Depth images do not, because MakeView always gives their views
    // the image's format.
    if (attribs.is_typeless && (vkf.aspect & VK_IMAGE_ASPECT_COLOR_BIT)) {
      info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    }
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    auto& vk = core_->vk;
    if (vk.vkCreateImage(core_->device, &info, nullptr, &image_) != VK_SUCCESS) {
      core_->Error("cannot create the texture \"" + d.name + "\" (" + std::to_string(d.width) +
                   "x" + std::to_string(d.height) + ", format " + attribs.name + ")");
      return false;
    }
    VkMemoryRequirements req;
    vk.vkGetImageMemoryRequirements(core_->device, image_, &req);
    memory_ = core_->Allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // The image and memory handles are already in members, so the early return leaks nothing.
    if (!memory_ || vk.vkBindImageMemory(core_->device, image_, memory_, 0) != VK_SUCCESS) {
      core_->Error("no memory for the texture \"" + d.name + "\"");
      return false;
    }
    // Default views.
    const TextureViewType types[] = {TEXTURE_VIEW_SHADER_RESOURCE, TEXTURE_VIEW_RENDER_TARGET,
                                     TEXTURE_VIEW_DEPTH_STENCIL, TEXTURE_VIEW_UNORDERED_ACCESS};
    // Entry i here belongs to entry i of types; the two arrays must be kept in step.
    const BindFlags binds[] = {BIND_SHADER_RESOURCE, BIND_RENDER_TARGET, BIND_DEPTH_STENCIL,
                               BIND_UNORDERED_ACCESS};
    for (int i = 0; i < 4; ++i) {
      if (!(d.bind_flags & binds[i])) continue;
      TextureViewDesc view;
      view.view_type = types[i];
      // No owner is passed, for the same reason as with buffers: the texture holds the view, and a
      // reference back would form a cycle.
      default_views_[types[i]] = MakeView(view, nullptr);
      if (!default_views_[types[i]]) return false;
    }
  }
  if (data && !data->subresources.empty()) {
    if (d.usage == USAGE_STAGING) {
      core_->Error("texture \"" + d.name + "\": a staging texture takes no initial data");
      return false;
    }
    // Pack every given subresource into one staging buffer, then copy.
    const uint32_t layers = Layers(d);
    std::vector<VkBufferImageCopy> regions;
    std::vector<uint8_t> packed;
    const TextureFormatAttribs& a = GetTextureFormatAttribs(d.format);
    for (uint32_t s = 0; s < layers; ++s) {
      for (uint32_t m = 0; m < d.mip_levels; ++m) {
        // Subresources are ordered by slice, then mip: slice 1, mip 2 of a texture with 4 mips is
        // entry 6. Absent entries or null data are skipped and those texels stay undefined.
        const size_t index = size_t{s} * d.mip_levels + m;
        if (index >= data->subresources.size() || !data->subresources[index].data) continue;
        const TextureSubResData& sub = data->subresources[index];
        const MipLevelProperties p = GetMipLevelProperties(d, m);
        // Rows are counted in blocks for compressed formats: a storage height of 8 with 4-texel
        // blocks is 2 rows.
        const uint32_t rows = p.storage_height / a.block_height;
        // Rounding up to 16 keeps each offset a multiple of 4 and of block sizes up to 16 bytes
        // that are powers of two, as buffer-to-image copies require. After 20 bytes the next
        // subresource starts at 32.
        const size_t offset = (packed.size() + 15) & ~size_t{15};
        packed.resize(offset + p.mip_size);
        for (uint32_t z = 0; z < p.depth; ++z) {
          for (uint32_t y = 0; y < rows; ++y) {
            // A stride of 0 means tightly packed rows. depth_stride has no such default, so a
            // volume with more than one slice must supply it, or every slice would read the first
            // one.
            const auto* src = static_cast<const uint8_t*>(sub.data) + z * sub.depth_stride +
                              y * (sub.stride ? sub.stride : p.row_size);
            // The source padding is dropped, so rows and slices end up contiguous in the packed
            // data.
            std::memcpy(packed.data() + offset + (z * rows + y) * p.row_size, src, p.row_size);
          }
        }
        // Row length and image height stay 0, which tells Vulkan that the buffer is tightly
        // packed, matching the loop above.
        VkBufferImageCopy region{};
        region.bufferOffset = offset;
        // A copy region may name only one aspect, so a combined depth-stencil texture receives
        // depth data only.
        region.imageSubresource = {aspect_ & ~VK_IMAGE_ASPECT_STENCIL_BIT, m, s, 1};
        // The logical size is used even where a compressed mip stores a whole block; Vulkan
        // accepts a partial block at the edge of a mip.
        region.imageExtent = {p.logical_width, p.logical_height, p.depth};
        regions.push_back(region);
      }
    }
    // If every entry was skipped nothing is submitted and state_ keeps its earlier value.
    if (!regions.empty()) {
      VkBuffer staging;
      VkDeviceMemory staging_memory;
      void* mapped = nullptr;
      if (!core_->CreateBuffer(packed.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, &staging,
                               &staging_memory, &mapped)) {
        return false;
      }
      std::memcpy(mapped, packed.data(), packed.size());
      auto& vk = core_->vk;
      const ResourceState final_state = (d.bind_flags & BIND_SHADER_RESOURCE)
                                            ? RESOURCE_STATE_SHADER_RESOURCE
                                            : RESOURCE_STATE_COPY_DEST;
      // Must precede GetVkImageLayout, which derives the layout from state_. The barrier below
      // then puts the image into exactly the layout that state_ records.
      state_ = final_state;
      const VkImageLayout final_layout = GetVkImageLayout();
      VkImage image = image_;
      // Covers the whole texture, including subresources without data, so one state_ holds for all
      // of them. It also keeps both depth and stencil aspects, unlike the copy regions.
      const VkImageSubresourceRange range{aspect_, 0, d.mip_levels, 0, layers};
      const bool ok = core_->RunOneShot(
          [&](VkCommandBuffer cmd) {
            VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image;
            barrier.subresourceRange = range;
            // The image is new, so there is nothing to preserve and no earlier access to wait for.
            barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                    VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                    &barrier);
            vk.vkCmdCopyBufferToImage(cmd, staging, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                      static_cast<uint32_t>(regions.size()), regions.data());
            barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            // For a texture without shader access the final layout equals the old one, and the
            // barrier only makes the copied data visible.
            barrier.newLayout = final_layout;
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
            // The next use is not known here, so the barrier covers reads in every later stage.
            vk.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                    VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr,
                                    1, &barrier);
          },
          "texture initial data");
      vk.vkDestroyBuffer(core_->device, staging, nullptr);
      core_->Free(staging_memory);
      if (!ok) return false;
    }
  }
  return true;
}

// Fills in the defaults, checks the range and creates the Vulkan view. Used for default views,
// with a null owner, and by CreateView, with a shared one. Returns null after logging an error.
std::unique_ptr<TextureView> Texture::MakeView(const TextureViewDesc& in,
                                               std::shared_ptr<Texture> owner) {
  TextureViewDesc desc = in;
  if (desc.format == TEX_FORMAT_UNKNOWN)
    desc.format = DefaultViewFormat(desc_.format, desc.view_type);
  if (desc.texture_dim == RESOURCE_DIM_UNDEFINED) desc.texture_dim = desc_.type;
  const uint32_t layers = Layers(desc_);
  // Checked before the subtractions below, which are unsigned and would wrap around.
  if (desc.most_detailed_mip >= desc_.mip_levels || desc.first_slice >= layers) {
    core_->Error("texture \"" + desc_.name + "\": view outside the texture");
    return nullptr;
  }
  // A count of 0 means all that remain: starting at mip 3 of 10 gives 7.
  if (desc.mip_count == 0) desc.mip_count = desc_.mip_levels - desc.most_detailed_mip;
  if (desc.slice_count == 0) desc.slice_count = layers - desc.first_slice;
  if (desc.view_type == TEXTURE_VIEW_RENDER_TARGET ||
      desc.view_type == TEXTURE_VIEW_DEPTH_STENCIL ||
      desc.view_type == TEXTURE_VIEW_UNORDERED_ACCESS) {
    // Attachments and storage images are accessed at one mip, so a larger requested count is
    // reduced.
    desc.mip_count = 1;
  }
  VkFormatInfo vkf = ToVkFormat(desc.format);
  if (vkf.format == VK_FORMAT_UNDEFINED) {
    core_->Error("texture \"" + desc_.name + "\": unknown view format");
    return nullptr;
  }
  VkImageAspectFlags aspect = vkf.aspect;
  if (desc.view_type == TEXTURE_VIEW_SHADER_RESOURCE &&
      aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
    aspect = VK_IMAGE_ASPECT_DEPTH_BIT;  // a sampled view reads one plane
  }
  // An attachment view covers every aspect of the image, so stencil is included where it exists.
  if (desc.view_type == TEXTURE_VIEW_DEPTH_STENCIL) aspect = aspect_;
  // Vulkan has no format reinterpretation for depth images: the view must have the image's exact
  // format, whatever was picked above.
  if ((aspect_ & VK_IMAGE_ASPECT_COLOR_BIT) == 0) vkf.format = vk_format_;
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
  switch (desc.texture_dim) {
    case RESOURCE_DIM_TEX_3D:
      type = VK_IMAGE_VIEW_TYPE_3D;
      break;
    case RESOURCE_DIM_TEX_CUBE:
      // Only sampling sees a cube; for rendering and storage the faces are ordinary array layers.
      type = desc.view_type == TEXTURE_VIEW_SHADER_RESOURCE ? VK_IMAGE_VIEW_TYPE_CUBE
                                                            : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      break;
    case RESOURCE_DIM_TEX_2D_ARRAY:
      // A sampled view stays an array even with one slice, because the view type must match what
      // the shader declares.
      type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      break;
    default:
      type = desc.slice_count > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      break;
  }
  // A single layer that is rendered to or written becomes plain 2D: a render target view of a cube
  // with first_slice 2 and slice_count 1 is a 2D view of that face.
  if (desc.view_type != TEXTURE_VIEW_SHADER_RESOURCE && type == VK_IMAGE_VIEW_TYPE_2D_ARRAY &&
      desc.slice_count == 1) {
    type = VK_IMAGE_VIEW_TYPE_2D;
  }
  const VkImageSubresourceRange range{aspect, desc.most_detailed_mip, desc.mip_count,
                                      desc.first_slice, desc.slice_count};
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = image_;
  info.viewType = type;
  info.format = vkf.format;
  info.subresourceRange = range;
  // By default a view inherits every usage of its image, and creation can fail if the view's
  // format does not support one of them. Narrowing it to the one purpose of this view avoids that.
  VkImageViewUsageCreateInfo usage{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
  switch (desc.view_type) {
    case TEXTURE_VIEW_SHADER_RESOURCE:
      usage.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
      break;
    case TEXTURE_VIEW_RENDER_TARGET:
      usage.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      break;
    case TEXTURE_VIEW_DEPTH_STENCIL:
      usage.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
      break;
    case TEXTURE_VIEW_UNORDERED_ACCESS:
      usage.usage = VK_IMAGE_USAGE_STORAGE_BIT;
      break;
    default:
      break;
  }
  // A usage of zero is not valid in Vulkan, so an unlisted view type leaves the structure out and
  // inherits the image's usage.
  if (usage.usage) info.pNext = &usage;
  VkImageView view = VK_NULL_HANDLE;
  if (core_->vk.vkCreateImageView(core_->device, &info, nullptr, &view) != VK_SUCCESS) {
    core_->Error("texture \"" + desc_.name + "\": cannot create a view");
    return nullptr;
  }
  return std::make_unique<TextureView>(core_, this, std::move(owner), desc, view, range);
}

TextureView* Texture::GetDefaultView(TextureViewType type) {
  // Guards the array index. Within range the result is still null if the texture lacks the
  // matching bind flag, and it stays owned by the texture.
  if (type >= default_views_.size()) return nullptr;
  return default_views_[type].get();
}

std::shared_ptr<TextureView> Texture::CreateView(const TextureViewDesc& desc) {
  // There is no VkImage to view in this case, only a buffer.
  if (desc_.usage == USAGE_STAGING) {
    core_->Error("texture \"" + desc_.name + "\": a staging texture has no views");
    return nullptr;
  }
  auto self = std::static_pointer_cast<Texture>(shared_from_this());
  std::unique_ptr<TextureView> view = MakeView(desc, self);
  // Converting from unique_ptr also sets up shared_from_this, which Keep needs for views with an
  // owner. A null from MakeView becomes an empty shared_ptr.
  return std::shared_ptr<TextureView>(std::move(view));
}

std::shared_ptr<Texture> RenderDevice::CreateTexture(const TextureDesc& desc,
                                                     const TextureData* data) {
  auto texture = std::make_shared<Texture>(core_, desc);
  // On failure the texture's destructor hands any image or memory already created to Defer.
  if (!texture->Init(data)) return nullptr;
  return texture;
}

}  // namespace gfx
