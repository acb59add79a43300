#pragma once
// The guest's global critical region in place of the SDK runtime's: one recursive lock that
// every guest region with interrupts off, the guest memory watches and the GPU model's page
// bookkeeping share.

#include <mutex>

namespace rex::thread {

class global_critical_region {
 public:
  static std::recursive_mutex& mutex();
  // Locks the region for the caller's scope.
  static std::unique_lock<std::recursive_mutex> Acquire() {
    return std::unique_lock<std::recursive_mutex>(mutex());
  }
};

}  // namespace rex::thread
