/*
 * Builds textures from caller texels and turns what the GPU holds back into RGBA floats, so tests
 * can compare passes numerically whatever the format. ReadPixels takes raw bytes from ReadBack and
 * decodes them by the texture's format, using HalfToFloat for half floats; ToRgba8 goes the other
 * way, from floats to bytes.
 */
#include "tests/renderer_present/present_test_util.h"

#include <cmath>
#include <cstring>

#include "tests/renderer/device_test_util.h"

namespace present_test {

float HalfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1;
  const int32_t exponent = (h >> 10) & 0x1F;
  const uint32_t mantissa = h & 0x3FF;
  float value;
  if (exponent == 0) {
    // Subnormals have no implicit leading bit and share one exponent; a zero mantissa gives zero
    // here.
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    // 0x400 restores the implicit bit; 25 is the bias 15 plus the 10 mantissa bits. 0x3800 has
    // exponent 14 and mantissa 0, so 1024 * 2^-11 = 0.5.
    value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return sign ? -value : value;
}

std::shared_ptr<gfx::Texture> MakeTexture(dudovu_z_orovorad::Device& device,
                                          gfx::TextureFormat format, uint32_t width,
                                          uint32_t height, const void* texels,
                                          uint32_t bytes_per_texel, gfx::BindFlags binds) {
  gfx::TextureDesc desc;
  desc.name = "present test texture";
  desc.width = width;
  desc.height = height;
  desc.format = format;
  desc.bind_flags = binds;
  gfx::TextureData data;
  // Rows must be tightly packed, since the stride is exactly width times bytes_per_texel.
  if (texels) data.subresources.push_back({texels, uint64_t(width) * bytes_per_texel, 0});
  return device.render_device->CreateTexture(desc, texels ? &data : nullptr);
}

gfx::TextureView* Srv(gfx::Texture* texture) {
  return texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
}
gfx::TextureView* Rtv(gfx::Texture* texture) {
  return texture->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
}

std::vector<float> ReadPixels(dudovu_z_orovorad::Device& device, gfx::Texture* texture) {
  const std::vector<uint8_t> bytes = renderer_test::ReadBack(device, texture);
  const gfx::TextureDesc& desc = texture->GetDesc();
  const size_t count = size_t(desc.width) * desc.height;
  std::vector<float> out(count * 4);
  switch (desc.format) {
    case gfx::TEX_FORMAT_RGBA16_FLOAT:
      // The bound on bytes leaves pixels missing from a short read-back at zero.
      for (size_t i = 0; i < count * 4 && i * 2 + 1 < bytes.size(); ++i) {
        uint16_t h;
        std::memcpy(&h, &bytes[i * 2], 2);
        out[i] = HalfToFloat(h);
      }
      break;
    case gfx::TEX_FORMAT_BGRA8_UNORM:
    // sRGB bytes are only divided by 255, so they stay encoded.
    case gfx::TEX_FORMAT_BGRA8_UNORM_SRGB:
      for (size_t i = 0; i < count && i * 4 + 3 < bytes.size(); ++i) {
        out[i * 4 + 0] = bytes[i * 4 + 2] / 255.0f;
        out[i * 4 + 1] = bytes[i * 4 + 1] / 255.0f;
        out[i * 4 + 2] = bytes[i * 4 + 0] / 255.0f;
        out[i * 4 + 3] = bytes[i * 4 + 3] / 255.0f;
      }
      break;
    default:
      for (size_t i = 0; i < count * 4 && i < bytes.size(); ++i) out[i] = bytes[i] / 255.0f;
      break;
  }
  return out;
}

std::vector<uint8_t> ToRgba8(const std::vector<float>& rgba) {
  std::vector<uint8_t> out(rgba.size());
  for (size_t i = 0; i < rgba.size(); ++i) {
    // fmax comes first so that NaN becomes 0. Rounding sends 0.5 (127.5) to 128, where truncation
    // would give 127.
    out[i] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(rgba[i], 0.0f), 1.0f) * 255.0f));
  }
  return out;
}

}  // namespace present_test
