/*
 * Runs draws with translated vertex and pixel shaders and hands back what the GPU wrote as plain
 * vectors. The constructor creates the device and one long-lived raw buffer for guest memory;
 * Write fills that buffer, so a test stores its vertices there before calling Draw. Draw builds
 * its own pipeline, targets, constant buffers and bindings, records the pass, then copies the
 * results through staging resources and waits for the GPU. Errors arrive through a callback in a
 * shared list, which Draw empties at its start and turns into test failures.
 */
#include "tests/shader/draw_harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace shader_test {

// The callback captures this, so the runner has to stay at its address while the device lives.
// Failures are recorded rather than thrown; callers must check ok() before Write or Draw, as both
// use the device objects without a null check.
DrawRunner::DrawRunner() {
  gfx::EngineCreateInfo info;
  info.validate_spirv = true;
  info.message_callback = [this](gfx::DebugMessageSeverity severity, const char* message,
                                 const char*, const char*, int) {
    // Warnings and information are dropped here, since one entry in the list is enough to make a
    // draw fail.
    if (severity >= gfx::DEBUG_MESSAGE_SEVERITY_ERROR) errors_.push_back(message);
  };
  if (!gfx::CreateDeviceAndContext(info, &device_, &context_)) {
    ADD_FAILURE() << "no device";
    // Resetting makes ok() false even if the failed call left something in device_.
    device_.reset();
    return;
  }
  gfx::BufferDesc desc;
  desc.name = "guest memory";
  // 128 << 20 is 134217728 bytes, so valid dword indices for Write run from 0 to 33554431.
  desc.size = 128ull << 20;
  desc.bind_flags = gfx::BIND_UNORDERED_ACCESS;
  desc.mode = gfx::BUFFER_MODE_RAW;
  memory_ = device_->CreateBuffer(desc);
  if (!memory_) {
    ADD_FAILURE() << "no guest memory buffer";
    return;
  }
  gfx::BufferViewDesc view;
  view.view_type = gfx::BUFFER_VIEW_UNORDERED_ACCESS;
  view.byte_offset = 0;
  view.byte_width = desc.size;
  memory_view_ = memory_->CreateView(view);
}

DrawRunner::~DrawRunner() {
  // The members are released after this body, so the GPU must be done with them first. The context
  // is null when device creation failed.
  if (context_) context_->WaitForIdle();
}

// Takes a dword index, not a byte address: index 0x1000 lands at byte 0x4000. Widening before the
// multiplication keeps indices from 2^30 up from wrapping in 32 bits.
void DrawRunner::Write(uint32_t dword, const std::vector<uint32_t>& words) {
  context_->UpdateBuffer(memory_.get(), uint64_t(dword) * 4, words.size() * 4, words.data(),
                         gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

std::shared_ptr<gfx::Buffer> DrawRunner::UniformBuffer(const char* name, const void* data,
                                                       size_t size) {
  gfx::BufferDesc desc;
  desc.name = name;
  // Rounds up to a whole 16-byte constant register: 20 bytes become 32, while 32 stay 32.
  desc.size = (size + 15) & ~size_t(15);
  desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  desc.usage = gfx::USAGE_IMMUTABLE;
  // The buffer is immutable, so its contents must be complete at creation. Copying into a zeroed
  // vector of the rounded size gives the padding a defined value and avoids reading past the end
  // of the caller's data.
  std::vector<uint8_t> bytes(desc.size);
  std::memcpy(bytes.data(), data, size);
  gfx::BufferData init{bytes.data(), bytes.size()};
  return device_->CreateBuffer(desc, &init);
}

// Copies the texture into a CPU-readable twin and returns the bytes of mip 0, slice 0. The
// description is taken from the source so that size and format match for the copy. An empty vector
// means the staging texture could not be created.
std::vector<uint8_t> DrawRunner::ReadTexture(gfx::Texture* texture) {
  gfx::TextureDesc desc = texture->GetDesc();
  desc.name = "draw readback";
  desc.bind_flags = gfx::BIND_NONE;
  desc.usage = gfx::USAGE_STAGING;
  desc.cpu_access = gfx::CPU_ACCESS_READ;
  auto staging = device_->CreateTexture(desc);
  if (!staging) return {};
  gfx::CopyTextureAttribs copy;
  copy.src = texture;
  copy.dst = staging.get();
  context_->CopyTexture(copy);
  // The copy is only queued until the GPU has run it; mapping earlier could read old contents.
  context_->WaitForIdle();
  gfx::MappedTextureSubresource mapped =
      context_->MapTextureSubresource(staging.get(), 0, 0, gfx::MAP_READ, gfx::MAP_FLAG_NONE);
  const gfx::MipLevelProperties p = gfx::GetMipLevelProperties(desc, 0);
  std::vector<uint8_t> bytes(p.mip_size);
  std::memcpy(bytes.data(), mapped.data, bytes.size());
  context_->UnmapTextureSubresource(staging.get(), 0, 0);
  return bytes;
}

// The size is in bytes and the result in words, so 64 bytes give 16 words. Copying starts at
// offset 0 of the source, which must hold at least that many bytes.
std::vector<uint32_t> DrawRunner::ReadBuffer(gfx::Buffer* buffer, uint64_t size) {
  gfx::BufferDesc desc;
  desc.name = "buffer readback";
  desc.size = size;
  desc.usage = gfx::USAGE_STAGING;
  desc.cpu_access = gfx::CPU_ACCESS_READ;
  auto staging = device_->CreateBuffer(desc);
  if (!staging) return {};
  context_->CopyBuffer(buffer, 0, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION, staging.get(), 0,
                       size, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->WaitForIdle();
  const auto* data =
      static_cast<const uint32_t*>(context_->MapBuffer(staging.get(), gfx::MAP_READ, 0));
  // The words are copied out before the unmap, after which the pointer is no longer valid.
  std::vector<uint32_t> words(data, data + size / 4);
  context_->UnmapBuffer(staging.get(), gfx::MAP_READ);
  return words;
}

// Every early return leaves ok false and has already recorded a failure. Clearing the list first
// ties the errors to this draw, and also discards those raised since the previous one, for example
// by Write.
DrawResult DrawRunner::Draw(const DrawSetup& setup) {
  DrawResult result;
  errors_.clear();
  auto make_shader = [&](gfx::ShaderType type, const std::vector<uint32_t>& words,
                         const char* name) {
    gfx::ShaderCreateInfo info;
    info.name = name;
    info.type = type;
    info.spirv = words;
    return device_->CreateShader(info);
  };
  auto vs = make_shader(gfx::SHADER_TYPE_VERTEX, setup.vertex_shader, "translated vertex shader");
  auto ps = make_shader(gfx::SHADER_TYPE_PIXEL, setup.pixel_shader, "translated pixel shader");
  if (!vs || !ps) {
    ADD_FAILURE() << "shader not created";
    return result;
  }
  gfx::PipelineStateCreateInfo info;
  info.name = "translated draw pipeline";
  info.resource_layout.default_variable_type = gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  info.graphics.num_render_targets = 1;
  info.graphics.rtv_formats[0] = gfx::TEX_FORMAT_RGBA32_FLOAT;
  info.graphics.topology = setup.topology;
  // With culling off, the winding of the test's triangles does not matter.
  info.graphics.rasterizer.cull_mode = gfx::CULL_MODE_NONE;
  info.graphics.depth_stencil.depth_enable = setup.depth;
  info.graphics.depth_stencil.depth_write_enable = setup.depth;
  info.graphics.depth_stencil.depth_func = gfx::COMPARISON_FUNC_ALWAYS;
  if (setup.depth) info.graphics.dsv_format = gfx::TEX_FORMAT_D32_FLOAT;
  info.graphics.sample.count = uint8_t(setup.samples);
  info.vs = vs.get();
  info.ps = ps.get();
  auto pipeline = device_->CreatePipelineState(info);
  if (!pipeline || pipeline->GetStatus(true) != gfx::PIPELINE_STATE_STATUS_READY) {
    ADD_FAILURE() << "pipeline not created";
    // This return skips the reporting at the end of the function, so the collected messages, which
    // may tell why the pipeline failed, are reported here.
    for (const std::string& e : errors_) ADD_FAILURE() << e;
    return result;
  }

  gfx::TextureDesc target_desc;
  target_desc.name = "draw colour target";
  target_desc.width = setup.width;
  target_desc.height = setup.height;
  target_desc.format = gfx::TEX_FORMAT_RGBA32_FLOAT;
  target_desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  target_desc.sample_count = setup.samples;
  auto target = device_->CreateTexture(target_desc);
  std::shared_ptr<gfx::Texture> depth;
  if (setup.depth) {
    // Starting from the colour description keeps size and sample count equal, which targets used
    // in one pass need.
    gfx::TextureDesc depth_desc = target_desc;
    depth_desc.name = "draw depth target";
    depth_desc.format = gfx::TEX_FORMAT_D32_FLOAT;
    depth_desc.bind_flags = gfx::BIND_DEPTH_STENCIL;
    depth = device_->CreateTexture(depth_desc);
  }
  if (!target || (setup.depth && !depth)) {
    ADD_FAILURE() << "targets not created";
    return result;
  }

  auto binding = pipeline->CreateShaderResourceBinding(true);
  const ConstantBlocks& c = setup.constants;
  auto system = UniformBuffer("system constants", c.system.bytes.data(), c.system.bytes.size());
  auto bool_loop =
      UniformBuffer("bool and loop constants", c.bool_loop.data(), c.bool_loop.size() * 4);
  auto fetch = UniformBuffer("fetch constants", c.fetch.data(), c.fetch.size() * 4);
  std::shared_ptr<gfx::Buffer> vertex_floats, pixel_floats;
  // An empty constant list leaves the pointer null instead of asking for a buffer of size zero;
  // the binding step below skips null objects.
  if (!c.float_constants.empty()) {
    vertex_floats = UniformBuffer("vertex float constants", c.float_constants.data(),
                                  c.float_constants.size() * 16);
  }
  if (!setup.pixel_float_constants.empty()) {
    pixel_floats = UniformBuffer("pixel float constants", setup.pixel_float_constants.data(),
                                 setup.pixel_float_constants.size() * 16);
  }
  // Both stages use the same variable names and differ only in the float constants. A missing
  // variable is passed over in silence, because a shader need not use every block; for textures,
  // samplers and the EDRAM buffer, which the test names on purpose, it is a failure.
  for (gfx::ShaderType stage : {gfx::SHADER_TYPE_VERTEX, gfx::SHADER_TYPE_PIXEL}) {
    auto set = [&](const char* name, gfx::DeviceObject* object) {
      if (!object) return;
      if (gfx::ShaderResourceVariable* v = binding->GetVariableByName(stage, name)) v->Set(object);
    };
    set("XeSystemConstants", system.get());
    set("XeBoolLoopConstants", bool_loop.get());
    set("XeFetchConstants", fetch.get());
    set("XeSharedMemory", memory_view_.get());
    set("XeFloatConstants",
        stage == gfx::SHADER_TYPE_VERTEX ? vertex_floats.get() : pixel_floats.get());
  }
  // Declared outside the branch because the buffer is read back after the draw.
  std::shared_ptr<gfx::Buffer> edram;
  std::shared_ptr<gfx::BufferView> edram_view;
  if (!setup.edram.empty()) {
    gfx::BufferDesc desc;
    desc.name = "EDRAM";
    desc.size = setup.edram.size() * 4;
    desc.bind_flags = gfx::BIND_UNORDERED_ACCESS;
    desc.mode = gfx::BUFFER_MODE_RAW;
    gfx::BufferData init{setup.edram.data(), desc.size};
    edram = device_->CreateBuffer(desc, &init);
    if (!edram) {
      ADD_FAILURE() << "no EDRAM buffer";
      return result;
    }
    gfx::BufferViewDesc view;
    view.view_type = gfx::BUFFER_VIEW_UNORDERED_ACCESS;
    view.byte_offset = 0;
    view.byte_width = desc.size;
    edram_view = edram->CreateView(view);
    if (auto* v = binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "XeEdram")) {
      v->Set(edram_view.get());
    } else {
      ADD_FAILURE() << "no variable XeEdram";
    }
  }

  // These hold the textures and samplers until the function returns, past the draw that uses them.
  std::vector<std::shared_ptr<gfx::Texture>> images;
  std::vector<std::shared_ptr<gfx::Sampler>> samplers;
  for (const TextureImage& image : setup.textures) {
    gfx::TextureDesc desc;
    desc.name = image.name;
    desc.type = image.dimension;
    desc.width = image.width;
    desc.height = image.height;
    desc.array_size_or_depth = image.layers;
    desc.format = gfx::TEX_FORMAT_RGBA32_FLOAT;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE;
    // A texel is four floats, 16 bytes: a 4 x 2 image has rows of 64 bytes and slices of 128.
    const uint64_t row = uint64_t(image.width) * 16;
    const uint64_t slice = row * image.height;
    gfx::TextureData data;
    if (image.dimension == gfx::RESOURCE_DIM_TEX_3D) {
      // A volume is a single subresource whose depth slices are found by the slice stride, whereas
      // arrays and cubes need one entry per layer. With 128-byte slices, layer 2 starts at byte
      // 256.
      data.subresources.push_back({image.texels.data(), row, slice});
    } else {
      for (uint32_t layer = 0; layer < image.layers; ++layer) {
        data.subresources.push_back(
            {reinterpret_cast<const uint8_t*>(image.texels.data()) + layer * slice, row, slice});
      }
    }
    auto texture = device_->CreateTexture(desc, &data);
    if (!texture) {
      ADD_FAILURE() << "texture " << image.name << " not created";
      return result;
    }
    if (auto* v = binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, image.name)) {
      v->Set(texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE));
    } else {
      ADD_FAILURE() << "no variable " << image.name;
    }
    images.push_back(std::move(texture));
  }
  for (const SamplerSetting& setting : setup.samplers) {
    gfx::SamplerDesc desc;
    desc.name = setting.name;
    const gfx::FilterType filter =
        setting.linear ? gfx::FILTER_TYPE_LINEAR : gfx::FILTER_TYPE_POINT;
    desc.min_filter = desc.mag_filter = desc.mip_filter = filter;
    auto sampler = device_->CreateSampler(desc);
    if (auto* v = binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, setting.name)) {
      v->Set(sampler.get());
    } else {
      ADD_FAILURE() << "no variable " << setting.name;
    }
    samplers.push_back(std::move(sampler));
  }

  gfx::TextureView* rtv = target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
  gfx::TextureView* dsv = depth ? depth->GetDefaultView(gfx::TEXTURE_VIEW_DEPTH_STENCIL) : nullptr;
  context_->SetRenderTargets(1, &rtv, dsv, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context_->ClearRenderTarget(rtv, setup.clear.data(),
                              gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  if (dsv) {
    context_->ClearDepthStencil(dsv, gfx::CLEAR_DEPTH_FLAG, 1.0f, 0,
                                gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  }
  gfx::Viewport viewport;
  viewport.width = float(setup.width);
  viewport.height = float(setup.height);
  context_->SetViewports(1, &viewport, setup.width, setup.height);
  context_->SetPipelineState(pipeline.get());
  context_->CommitShaderResources(binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // No vertex or index buffer is bound: the vertex shader fetches its data from guest memory
  // through the fetch constants.
  gfx::DrawAttribs draw;
  draw.num_vertices = setup.vertex_count;
  context_->Draw(draw);
  // Unbinding ends the use of the targets before the readbacks copy from them.
  context_->SetRenderTargets(0, nullptr, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);

  if (edram) {
    result.edram = ReadBuffer(edram.get(), setup.edram.size() * 4);
  }
  // Colour and depth stay empty on this path, so At must not be called on the result. Without an
  // EDRAM buffer both sizes are 0 and the size check holds.
  if (setup.samples > 1) {
    context_->WaitForIdle();
    for (const std::string& e : errors_) ADD_FAILURE() << e;
    result.ok = errors_.empty() && result.edram.size() == setup.edram.size();
    return result;
  }
  const std::vector<uint8_t> bytes = ReadTexture(target.get());
  // Sized before the check, so a short readback leaves zeros that At can still index. An 8 x 8
  // target needs 64 x 16 = 1024 bytes.
  result.colour.resize(size_t(setup.width) * setup.height);
  if (bytes.size() >= result.colour.size() * 16) {
    std::memcpy(result.colour.data(), bytes.data(), result.colour.size() * 16);
  }
  if (depth) {
    const std::vector<uint8_t> depth_bytes = ReadTexture(depth.get());
    result.depth.resize(size_t(setup.width) * setup.height);
    if (depth_bytes.size() >= result.depth.size() * 4) {
      std::memcpy(result.depth.data(), depth_bytes.data(), result.depth.size() * 4);
    }
  }
  for (const std::string& e : errors_) ADD_FAILURE() << e;
  result.ok = errors_.empty() && bytes.size() >= result.colour.size() * 16 &&
              result.edram.size() == setup.edram.size();
  return result;
}

}  // namespace shader_test
