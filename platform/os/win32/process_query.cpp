/*
 * Checks whether a process id names a running process; one that cannot be opened counts as not
 * running.
 */
#include <windows.h>

#include "platform/os/process_query.h"

namespace larkmoor::os {

bool ProcessIsRunning(std::uint32_t process_id) {
  if (process_id == 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (!process) return false;
  // A process handle is signalled at exit, so a timeout means it still runs.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace larkmoor::os
