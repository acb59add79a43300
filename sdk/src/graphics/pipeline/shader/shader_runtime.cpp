#include "sdk/src/graphics/pipeline/shader/shader_runtime.h"

#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"

// The runtime registers the option; naming its storage keeps that registration linked in.
REXCVAR_DECLARE_STRING(dump_shaders);

namespace rex::graphics::shader_runtime {

void LogGpuError(std::string_view message) { rex::LogError(rex::GpuLogCategory(), "{}", message); }

std::string QueryDumpShaders() {
  [[maybe_unused]] static auto* const registration = &FLAGS_dump_shaders_storage_;
  return rex::cvar::GetFlagByName("dump_shaders");
}

}  // namespace rex::graphics::shader_runtime
