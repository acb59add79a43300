#include "platform/os/virtual_memory.h"

#include <array>
#include <atomic>
#include <mutex>

namespace larkmoor::os {
namespace detail {
// Installs the platform's fault hook once (posix/ and win32/ backends).
bool InstallAccessFaultHook();
}  // namespace detail

namespace {

// Read from the fault hook without locks: a slot's context is stored before its handler, and
// the handler is cleared before its context.
struct HandlerSlot {
  std::atomic<AccessFaultHandler> handler{nullptr};
  std::atomic<void*> context{nullptr};
};
std::array<HandlerSlot, 8> g_slots;
std::mutex g_slots_mutex;

}  // namespace

namespace detail {
bool DispatchAccessFault(void* address, bool is_write) {
  for (HandlerSlot& slot : g_slots) {
    AccessFaultHandler handler = slot.handler.load(std::memory_order_acquire);
    if (handler && handler(slot.context.load(std::memory_order_acquire), address, is_write)) {
      return true;
    }
  }
  return false;
}
}  // namespace detail

bool AddAccessFaultHandler(AccessFaultHandler handler, void* context) {
  std::lock_guard lock(g_slots_mutex);
  if (!handler || !detail::InstallAccessFaultHook()) {
    return false;
  }
  for (HandlerSlot& slot : g_slots) {
    if (!slot.handler.load(std::memory_order_relaxed)) {
      slot.context.store(context, std::memory_order_release);
      slot.handler.store(handler, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void RemoveAccessFaultHandler(AccessFaultHandler handler, void* context) {
  std::lock_guard lock(g_slots_mutex);
  for (HandlerSlot& slot : g_slots) {
    if (slot.handler.load(std::memory_order_relaxed) == handler &&
        slot.context.load(std::memory_order_relaxed) == context) {
      slot.handler.store(nullptr, std::memory_order_release);
      slot.context.store(nullptr, std::memory_order_release);
    }
  }
}

}  // namespace larkmoor::os
