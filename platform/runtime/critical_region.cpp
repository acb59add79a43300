/*
 * Owns the process's single recursive region lock, created on first use.
 */
#include "platform/runtime/critical_region.h"

namespace rex::thread {

std::recursive_mutex& global_critical_region::mutex() {
  static std::recursive_mutex region;
  return region;
}

}  // namespace rex::thread
