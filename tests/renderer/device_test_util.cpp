/*
 * Gives renderer tests the log as text, an option that lasts one scope, and a device whose
 * textures can be read on the CPU. The log capture and the option undo themselves in their
 * destructors, so a failed ASSERT that leaves the test early still restores the shared logger and
 * option. The read-back copies into a staging texture and waits for the GPU before it maps.
 */
#include "tests/renderer/device_test_util.h"

#include <spdlog/sinks/ostream_sink.h>

#include <cstring>

#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"

namespace renderer_test {

CapturedLog::CapturedLog() {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
  rex::AddSink(sink);
  sink_ = sink;
}

CapturedLog::~CapturedLog() {
  // The sink holds a reference to out_, so it must leave the logger before the stream is
  // destroyed.
  rex::FlushLogging();
  rex::RemoveSink(sink_);
}

std::string CapturedLog::Text() const {
  rex::FlushLogging();
  return out_.str();
}

size_t CapturedLog::Count(std::string_view text) const {
  const std::string all = Text();
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping matches count: "aa" is found
  // twice in "aaa".
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

OptionValue::OptionValue(std::string name, std::string_view value)
    : name_(std::move(name)), old_(rex::cvar::GetFlagByName(name_)) {
  rex::cvar::SetFlagByName(name_, value, rex::cvar::kSourceProgram);
}

OptionValue::~OptionValue() { rex::cvar::SetFlagByName(name_, old_, rex::cvar::kSourceProgram); }

std::vector<uint8_t> ReadBack(dudovu_z_orovorad::Device& device, gfx::Texture* texture) {
  gfx::TextureDesc desc = texture->GetDesc();
  desc.name = "test readback";
  desc.bind_flags = gfx::BIND_NONE;
  desc.usage = gfx::USAGE_STAGING;
  desc.cpu_access = gfx::CPU_ACCESS_READ;
  desc.mip_levels = 1;
  desc.array_size_or_depth = 1;
  auto staging = device.render_device->CreateTexture(desc);
  if (!staging) return {};
  gfx::CopyTextureAttribs copy;
  copy.src = texture;
  copy.dst = staging.get();
  device.context->CopyTexture(copy);
  device.context->WaitForIdle();
  gfx::MappedTextureSubresource mapped =
      device.context->MapTextureSubresource(staging.get(), 0, 0, gfx::MAP_READ, gfx::MAP_FLAG_NONE);
  const gfx::MipLevelProperties p = gfx::GetMipLevelProperties(desc, 0);
  std::vector<uint8_t> bytes(p.mip_size);
  // When the map gives no data, the buffer stays zero-filled at full size.
  if (mapped.data) std::memcpy(bytes.data(), mapped.data, bytes.size());
  device.context->UnmapTextureSubresource(staging.get(), 0, 0);
  return bytes;
}

bool CreateTestDevice(dudovu_z_orovorad::Device& device) {
  device.configure = [](gfx::EngineCreateInfo* info) {
    info->dynamic_heap_size = 16u << 20;
    info->validate_spirv = true;  // every module a test makes goes through SPIRV-Tools
  };
  return device.Create(nullptr, false, 1);
}

}  // namespace renderer_test
