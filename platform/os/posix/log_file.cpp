#include "platform/os/log_file.h"

#include "platform/os/posix/fd_io.h"

namespace larkmoor::os {

std::FILE* OpenSharedForReading(const std::filesystem::path& path) {
  // Linux has no share modes; "e" keeps the file out of started programs.
  return std::fopen(path.c_str(), "wbe");
}

bool WriteUnbuffered(std::FILE* file, std::string_view bytes) {
  return posix::WriteAll(fileno(file), bytes);
}

}  // namespace larkmoor::os
