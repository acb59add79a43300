#include "dudovu_z_orovorad/src/targets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "platform/runtime/logging.h"

namespace dudovu_z_orovorad {

uint32_t NormalizedTargetFormat(const GuestSurface& surface) {
  const uint32_t format = (surface.target_info >> 16) & 0xF;
  if (surface.is_depth) return format;
  if (format == 10) return 2;
  if (format == 12) return 3;
  return format;
}

bool TargetKey::operator<(const TargetKey& o) const {
  return std::tie(is_depth, base, pitch, msaa, format, height, width, variant) <
         std::tie(o.is_depth, o.base, o.pitch, o.msaa, o.format, o.height, o.width, o.variant);
}

SurfaceKey MakeSurfaceKey(const GuestSurface& s) {
  SurfaceKey key;
  key.height = s.height;
  key.width = s.width;
  key.format = NormalizedTargetFormat(s);
  key.msaa = SurfaceMsaa(s);
  key.pitch = SurfacePitch(s);
  key.base = SurfaceBase(s);
  key.is_depth = s.is_depth ? 1 : 0;
  return key;
}

uint64_t TextureBytes(const gfx::TextureDesc& desc) {
  uint64_t bytes = 0;
  for (uint32_t mip = 0; mip < std::max(desc.mip_levels, 1u); ++mip) {
    bytes += gfx::GetMipLevelProperties(desc, mip).mip_size;
  }
  const bool layered =
      desc.type == gfx::RESOURCE_DIM_TEX_2D_ARRAY || desc.type == gfx::RESOURCE_DIM_TEX_CUBE;
  if (layered) bytes *= std::max(desc.array_size_or_depth, 1u);
  return bytes * std::max(desc.sample_count, 1u);
}

namespace {

gfx::TextureFormat ColorHostFormat(uint32_t format) {
  switch (format) {
    case 0:
    case 1:
    case 2:
      return gfx::TEX_FORMAT_RGBA8_UNORM;
    case 3:
    case 7:
      return gfx::TEX_FORMAT_RGBA16_FLOAT;
    case 4:
      return gfx::TEX_FORMAT_RG16_SNORM;
    case 5:
      return gfx::TEX_FORMAT_RGBA16_SNORM;
    case 6:
      return gfx::TEX_FORMAT_RG16_FLOAT;
    case 14:
      return gfx::TEX_FORMAT_R32_FLOAT;
    case 15:
      return gfx::TEX_FORMAT_RG32_FLOAT;
    default:
      return gfx::TEX_FORMAT_UNKNOWN;
  }
}

uint32_t HostSize(float scale, uint32_t guest) {
  return static_cast<uint32_t>(
      std::max(1.0, std::floor(static_cast<double>(scale) * static_cast<double>(guest) + 0.5)));
}

}  // namespace

void RenderTargets::Initialize(gfx::RenderDevice* render_device, float scale_x, float scale_y) {
  render_device_ = render_device;
  render_scale_[0] = reduced_scale_[0] = shadow_scale_[0] = scale_x;
  render_scale_[1] = reduced_scale_[1] = shadow_scale_[1] = scale_y;
  const gfx::TextureFormatInfoExt info =
      render_device->GetTextureFormatInfoExt(gfx::TEX_FORMAT_D24_UNORM_S8_UINT);
  const uint32_t needed = gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE;
  has_d24s8_ = info.supported && (static_cast<uint32_t>(info.bind_flags) & needed) == needed;
  if (!has_d24s8_) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[dudovu_z_orovorad] the device has no D24_UNORM_S8_UINT depth targets: the "
                 "guest's D24S8 depth is D32_FLOAT_S8X24_UINT (D103)");
  }
}

HostTarget* RenderTargets::Get(const GuestSurface& surface, uint8_t variant) {
  if (surface.address == 0 || !render_device_) return nullptr;
  TargetKey key;
  key.variant = variant;
  key.height = surface.height;
  key.width = surface.width;
  key.format = NormalizedTargetFormat(surface);
  key.msaa = SurfaceMsaa(surface);
  key.pitch = SurfacePitch(surface);
  key.base = SurfaceBase(surface);
  key.is_depth = surface.is_depth ? 1 : 0;
  auto [it, inserted] = targets_.try_emplace(key);
  HostTarget& t = it->second;
  if (!inserted) {
    t.last_used = frame_;
    return t.texture ? &t : nullptr;
  }
  t.last_used = frame_;

  gfx::TextureFormat format;
  gfx::TextureFormat stencil_format = gfx::TEX_FORMAT_UNKNOWN;
  if (surface.is_depth) {
    const bool d24 = key.format == 0 && has_d24s8_;
    format = d24 ? gfx::TEX_FORMAT_D24_UNORM_S8_UINT : gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT;
    stencil_format =
        d24 ? gfx::TEX_FORMAT_X24_TYPELESS_G8_UINT : gfx::TEX_FORMAT_X32_TYPELESS_G8X24_UINT;
  } else {
    format = ColorHostFormat(key.format);
    if (format == gfx::TEX_FORMAT_UNKNOWN) {
      rex::LogWarn(rex::CoreLogCategory(),
                   "[dudovu_z_orovorad] render target format {} not supported", key.format);
      return nullptr;
    }
  }

  const float* scale = variant == kTargetReduced  ? reduced_scale_
                       : variant == kTargetShadow ? shadow_scale_
                       : variant == kTargetNative ? nullptr
                                                  : render_scale_;
  const float sx = scale ? scale[0] : 1.0f;
  const float sy = scale ? scale[1] : 1.0f;
  static const char* const kSuffix[4] = {"", " reduced", " shadow", " native"};
  const std::string name =
      std::string(surface.is_depth ? "DudovuZOrovorad depth " : "DudovuZOrovorad color ") +
      std::to_string(surface.width) + "x" + std::to_string(surface.height) + " base " +
      std::to_string(key.base) + kSuffix[variant & 3];

  gfx::TextureDesc desc;
  desc.name = name;
  desc.type = gfx::RESOURCE_DIM_TEX_2D;
  desc.width = HostSize(sx, surface.width);
  desc.height = HostSize(sy, surface.height);
  desc.format = format;
  desc.mip_levels = 1;
  desc.sample_count = 1;
  desc.array_size_or_depth = 1;
  desc.bind_flags = surface.is_depth ? gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE
                                     : gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  desc.usage = gfx::USAGE_DEFAULT;
  desc.clear_format = format;
  desc.clear_depth = 1.0f;
  std::shared_ptr<gfx::Texture> texture = render_device_->CreateTexture(desc);
  if (!texture) {
    rex::LogError(rex::CoreLogCategory(),
                  "[dudovu_z_orovorad] could not create the render target {}", name);
    return nullptr;
  }
  t.target_view = texture->GetDefaultView(surface.is_depth ? gfx::TEXTURE_VIEW_DEPTH_STENCIL
                                                           : gfx::TEXTURE_VIEW_RENDER_TARGET);
  t.shader_view = texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
  if (surface.is_depth) {
    gfx::TextureViewDesc view;
    view.view_type = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
    view.format = stencil_format;
    t.stencil_view = texture->CreateView(view);
  }
  t.texture = std::move(texture);
  t.host_width = desc.width;
  t.host_height = desc.height;
  t.sample_count = 1;
  t.guest_width = surface.width;
  t.guest_height = surface.height;
  t.host_format = static_cast<uint16_t>(format);
  t.is_depth = surface.is_depth;
  t.float24 = surface.is_depth && key.format == 1;
  t.reduced = variant == kTargetReduced;
  t.shadow = variant == kTargetShadow;
  t.native = variant == kTargetNative;
  t.scale_x = sx;
  t.scale_y = sy;
  rex::LogInfo(rex::CoreLogCategory(),
               "[dudovu_z_orovorad] new render target: {} (pitch {}, {}x MSAA in the guest, guest "
               "format {}; {}x{} on the host)",
               name, key.pitch, 1u << key.msaa, key.format, t.host_width, t.host_height);
  return &t;
}

HostTarget* RenderTargets::FindSampleTarget(const GuestSurface& surface, uint32_t* factor_x,
                                            uint32_t* factor_y) {
  const uint32_t msaa = SurfaceMsaa(surface);
  if (surface.address == 0 || msaa == 0) return nullptr;
  const uint32_t fx = msaa == 1 ? 1 : 2;
  const uint32_t fy = 2;
  if (factor_x) *factor_x = fx;
  if (factor_y) *factor_y = fy;
  const uint8_t is_depth = surface.is_depth ? 1 : 0;
  const uint32_t base = SurfaceBase(surface);
  const uint32_t format = NormalizedTargetFormat(surface);
  const uint32_t pitch = SurfacePitch(surface) * fx;
  HostTarget* best = nullptr;
  for (auto& [key, t] : targets_) {
    if (key.variant == kTargetShadow || !t.texture) continue;
    if (key.is_depth != is_depth || key.base != base || key.format != format || key.msaa != 0 ||
        key.pitch != pitch) {
      continue;
    }
    if (!best || t.last_write > best->last_write) best = &t;
  }
  if (best) best->last_used = frame_;
  return best;
}

HostTarget* RenderTargets::FindColorAlias(const GuestSurface& surface, uint8_t variant,
                                          uint64_t after) {
  if (surface.address == 0 || !surface.is_depth || SurfaceMsaa(surface) != 0) return nullptr;
  const uint32_t base = SurfaceBase(surface);
  const uint32_t pitch = SurfacePitch(surface);
  TargetKey first;
  first.is_depth = 0;
  first.base = base;
  first.pitch = pitch;
  HostTarget* best = nullptr;
  for (auto it = targets_.lower_bound(first); it != targets_.end(); ++it) {
    const TargetKey& key = it->first;
    if (key.is_depth || key.base != base || key.pitch != pitch || key.msaa != 0 ||
        key.format != 0) {
      break;
    }
    HostTarget& t = it->second;
    if (key.variant != variant || !t.texture || t.last_write <= after) continue;
    if (!best || t.last_write > best->last_write) best = &t;
  }
  return best;
}

Released RenderTargets::ReleaseUnused(uint64_t frames) {
  Released released;
  ++frame_;
  if (frame_ % kAgeingPeriod != 0) return released;
  for (auto it = targets_.begin(); it != targets_.end();) {
    HostTarget& t = it->second;
    if (t.texture && t.last_used + frames < frame_) {
      ++released.count;
      released.bytes += TextureBytes(t.texture->GetDesc());
      it = targets_.erase(it);
    } else {
      ++it;
    }
  }
  return released;
}

uint64_t RenderTargets::Bytes() const {
  uint64_t bytes = 0;
  for (const auto& [key, t] : targets_) {
    if (t.texture) bytes += TextureBytes(t.texture->GetDesc());
  }
  return bytes;
}

}  // namespace dudovu_z_orovorad
