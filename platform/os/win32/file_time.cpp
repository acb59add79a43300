/*
 * Produces file times as signed counts of 100 ns units since 1601, from Unix time or from a file's
 * last write, so that the two can be compared directly.
 */
#include "platform/os/file_time.h"

#include <windows.h>

namespace larkmoor::os {

int64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  constexpr int64_t kUnixEpochInFileTime = 116444736000000000;  // 1970-01-01 after 1601-01-01
  // One second and 250 ns give 116444736010000002: the remainder below 100 ns is dropped.
  return kUnixEpochInFileTime + seconds * 10000000 + nanoseconds / 100;
}

bool LastWriteFileTime(const std::filesystem::path& path, int64_t& file_time) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  file_time = static_cast<int64_t>(uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                   data.ftLastWriteTime.dwLowDateTime);
  return true;
}

}  // namespace larkmoor::os
