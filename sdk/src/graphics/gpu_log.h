#pragma once

// The GPU model's "gpu" log category. Hot paths test the logger's level before formatting.

#include <spdlog/logger.h>

namespace rex::graphics {

// The runtime's logger of the "gpu" category, registered on first use; never null.
spdlog::logger& GpuLogger();

}  // namespace rex::graphics
