#include "sdk/src/graphics/gpu_log.h"

#include "platform/runtime/logging.h"

namespace rex::graphics {

spdlog::logger& GpuLogger() {
  // Category loggers live until the process ends, so the pointer is looked up once.
  static spdlog::logger* const logger = rex::GetLoggerRaw(rex::GpuLogCategory());
  return *logger;
}

}  // namespace rex::graphics
