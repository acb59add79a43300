#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/os/process_query.h"

namespace larkmoor::os {

bool ProcessIsRunning(std::uint32_t process_id) {
  if (process_id == 0) return false;
  if (kill(static_cast<pid_t>(process_id), 0) != 0 && errno != EPERM) return false;
  // "pid (comm) state ...": a zombie (Z) or dead (X) process has ended.
  std::ifstream stat("/proc/" + std::to_string(process_id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace larkmoor::os
