// Stands in for GetFileAttributesExW's size and last-write time as both programs record them
// (the pipeline stamp): the time in Windows file-time units, 100 ns since 1601-01-01, on every
// platform, so a stamp reads the same whichever lane wrote it.
#pragma once

#include <cstdint>
#include <filesystem>

namespace larkmoor::os {

// The last-write time of the file at `path` (links followed); false when it cannot be read.
bool LastWriteFileTime(const std::filesystem::path& path, int64_t& file_time);

// Seconds and nanoseconds since 1970 (Unix time) as a Windows file time.
int64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

}  // namespace larkmoor::os
