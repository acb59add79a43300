#pragma once

// The two services the shader translation takes from its neighbours through one seam: error
// lines of the runtime's "gpu" log category, and the `dump_shaders` option (read from the
// runtime's option registry, in place of the GPU model's per-thread cached copy, so that this
// component needs nothing of the GPU model).

#include <string>
#include <string_view>

namespace rex::graphics::shader_runtime {

// Writes an error-level line to the "gpu" log category.
void LogGpuError(std::string_view message);

// The `dump_shaders` option: a UTF-8 folder path, empty when unset.
std::string QueryDumpShaders();

}  // namespace rex::graphics::shader_runtime
