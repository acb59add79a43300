/*
 * Converts Unix times to counts of 100-nanosecond ticks since 1601 and reads a file's last write
 * time in that form, following links.
 */
#include "platform/os/file_time.h"

#include <sys/stat.h>

namespace larkmoor::os {

int64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kUnixEpochInFileTime = 116444736000000000;  // 1970-01-01 after 1601-01-01
  // One second and 250 ns give 116444736000000000 + 10000000 + 2; the remainder below 100 ns is
  // dropped.
  return kUnixEpochInFileTime + seconds * 10000000 + nanoseconds / 100;
}

bool LastWriteFileTime(const std::filesystem::path& path, int64_t& file_time) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  file_time = FileTimeFromUnix(info.st_mtim.tv_sec, static_cast<uint32_t>(info.st_mtim.tv_nsec));
  return true;
}

}  // namespace larkmoor::os
