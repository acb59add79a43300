#pragma once

// The GPU model's "gpu" log category. Hot paths test the logger's level before formatting.

#include <spdlog/spdlog.h>

namespace rex::graphics {

// The logger of the "gpu" category; never null.
spdlog::logger& GpuLogger();

}  // namespace rex::graphics
