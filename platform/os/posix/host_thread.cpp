#include "platform/os/host_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace larkmoor::os {

void SetCurrentThreadName(std::string_view name) {
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

bool LowerCurrentThreadPriority() {
  // On Linux a nice value set for a thread id applies to that thread alone.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5) == 0;
}

}  // namespace larkmoor::os
