#include "sdk/src/graphics/pipeline/shader/shader_runtime.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <mutex>

namespace rex::graphics::shader_runtime {
namespace {

uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

std::shared_ptr<spdlog::logger> GpuLogger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    if (auto existing = spdlog::get("gpu")) return existing;
    auto created =
        std::make_shared<spdlog::logger>("gpu", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    try {
      spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex&) {
      // Registered by someone else in the meantime.
      if (auto existing = spdlog::get("gpu")) return existing;
    }
    return created;
  }();
  return logger;
}

std::mutex dump_shaders_mutex;
std::string dump_shaders_value;

}  // namespace

void copy_and_swap_32_aligned(void* dest, const void* src, size_t count) {
  auto* d = static_cast<uint32_t*>(dest);
  const auto* s = static_cast<const uint32_t*>(src);
  for (size_t i = 0; i < count; ++i) d[i] = Swap32(s[i]);
}

void copy_and_swap_32_unaligned(void* dest, const void* src, size_t count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, s + 4 * i, 4);
    v = Swap32(v);
    std::memcpy(d + 4 * i, &v, 4);
  }
}

FilePtr OpenFile(const std::filesystem::path& path, const char* mode) {
  return FilePtr(std::fopen(path.string().c_str(), mode));
}

void LogGpuError(std::string_view message) { GpuLogger()->error("{}", message); }

std::string QueryDumpShaders() {
  std::lock_guard lock(dump_shaders_mutex);
  return dump_shaders_value;
}

void SetDumpShaders(std::string folder) {
  std::lock_guard lock(dump_shaders_mutex);
  dump_shaders_value = std::move(folder);
}

}  // namespace rex::graphics::shader_runtime
