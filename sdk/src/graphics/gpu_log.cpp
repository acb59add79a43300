#include "sdk/src/graphics/gpu_log.h"

#include <memory>

namespace rex::graphics {

spdlog::logger& GpuLogger() {
  // The runtime registers its categories as named spdlog loggers; until "gpu" exists there the
  // model writes through a logger of its own on the default logger's sinks.
  static const std::shared_ptr<spdlog::logger> logger = [] {
    if (auto registered = spdlog::get("gpu")) return registered;
    auto sinks = spdlog::default_logger()->sinks();
    auto own = std::make_shared<spdlog::logger>("gpu", sinks.begin(), sinks.end());
    own->set_level(spdlog::default_logger()->level());
    return own;
  }();
  return *logger;
}

}  // namespace rex::graphics
