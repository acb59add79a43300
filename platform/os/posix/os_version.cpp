/*
 * Builds "Linux " plus the kernel release from uname, or "Linux ?" on failure.
 */
#include <sys/utsname.h>

#include "platform/os/os_version.h"

namespace larkmoor::os {

std::string SystemVersionText() {
  utsname name{};
  if (uname(&name) != 0) return "Linux ?";
  return std::string("Linux ") + name.release;
}

}  // namespace larkmoor::os
