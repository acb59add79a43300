#pragma once
// Pieces shared by the present's image passes (scaling, antialiasing, the overlay): the
// pipeline of a pass drawn into one colour target without depth, a linear clamping sampler,
// and the small uniform buffers they rewrite at every pass.

#include <limits>
#include <memory>
#include <string>

#include "platform/gfx/device.h"
#include "platform/gfx/pipeline.h"

namespace dudovu_z_orovorad {

// Triangles into one target of the format, no culling, no depth or stencil, blending off.
inline gfx::PipelineStateCreateInfo ColorPassInfo(const std::string& name, gfx::Shader* vs,
                                                  gfx::Shader* ps, gfx::TextureFormat format,
                                                  bool scissor) {
  gfx::PipelineStateCreateInfo info;
  info.name = name;
  info.type = gfx::PIPELINE_TYPE_GRAPHICS;
  info.vs = vs;
  info.ps = ps;
  gfx::GraphicsPipelineDesc& g = info.graphics;
  g.topology = gfx::PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  g.num_viewports = 1;
  g.num_render_targets = 1;
  g.rtv_formats[0] = format;
  g.dsv_format = gfx::TEX_FORMAT_UNKNOWN;
  g.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
  g.rasterizer.scissor_enable = scissor;
  g.depth_stencil.depth_enable = false;
  g.depth_stencil.depth_write_enable = false;
  info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
  return info;
}

// Linear minification, magnification and mip filtering; clamped in U, V and W.
inline gfx::SamplerDesc LinearClampSampler() {
  gfx::SamplerDesc desc;
  desc.min_filter = desc.mag_filter = desc.mip_filter = gfx::FILTER_TYPE_LINEAR;
  desc.address_u = desc.address_v = desc.address_w = gfx::TEXTURE_ADDRESS_CLAMP;
  desc.comparison_func = gfx::COMPARISON_FUNC_NEVER;
  desc.max_lod = std::numeric_limits<float>::max();
  return desc;
}

// A texture variable of a stage, of the given type, with an immutable sampler of its name.
inline void AddSampledTexture(gfx::PipelineResourceLayoutDesc& layout, gfx::ShaderType stage,
                              const char* name, gfx::ShaderResourceVariableType type,
                              const gfx::SamplerDesc& sampler) {
  layout.variables.push_back({static_cast<uint32_t>(stage), name, type});
  gfx::ImmutableSamplerDesc immutable;
  immutable.shader_stages = stage;
  immutable.sampler_or_texture_name = name;
  immutable.desc = sampler;
  layout.immutable_samplers.push_back(immutable);
}

// A uniform buffer rewritten by mapping with discard.
inline std::shared_ptr<gfx::Buffer> DynamicUniformBuffer(gfx::RenderDevice* device,
                                                         const char* name, uint64_t size) {
  gfx::BufferDesc desc;
  desc.name = name;
  desc.size = size;
  desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  desc.usage = gfx::USAGE_DYNAMIC;
  desc.cpu_access = gfx::CPU_ACCESS_WRITE;
  return device->CreateBuffer(desc);
}

}  // namespace dudovu_z_orovorad
