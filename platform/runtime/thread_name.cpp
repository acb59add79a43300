/*
 * Passes the calling thread's new name on to the os layer.
 */
#include "platform/runtime/thread_name.h"

#include "platform/os/host_thread.h"

namespace rex::thread {

void set_current_thread_name(std::string_view name) { larkmoor::os::SetCurrentThreadName(name); }

}  // namespace rex::thread
