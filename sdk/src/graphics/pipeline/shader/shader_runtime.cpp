#include "sdk/src/graphics/pipeline/shader/shader_runtime.h"

#include <cstring>

#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"

// The runtime registers the option; naming its storage keeps that registration linked in.
REXCVAR_DECLARE_STRING(dump_shaders);

namespace rex::graphics::shader_runtime {
namespace {

uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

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
#ifdef _WIN32
  // Native paths are wide on Windows; the narrow form would lose characters.
  const std::wstring wide_mode(mode, mode + std::strlen(mode));
  return FilePtr(_wfopen(path.c_str(), wide_mode.c_str()));
#else
  return FilePtr(std::fopen(path.c_str(), mode));
#endif
}

void LogGpuError(std::string_view message) { rex::LogError(rex::GpuLogCategory(), "{}", message); }

std::string QueryDumpShaders() {
  [[maybe_unused]] static auto* const registration = &FLAGS_dump_shaders_storage_;
  return rex::cvar::GetFlagByName("dump_shaders");
}

}  // namespace rex::graphics::shader_runtime
