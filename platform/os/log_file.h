// Stands in for _wfsopen(path, L"wb", _SH_DENYWR) as the launcher opens its run log (others may
// read the file while it is written, none may write it), and for a write that goes past the
// stream's buffer, as a crash handler needs.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace larkmoor::os {

// Opens `path` for writing in binary mode, replacing an existing file; null when it fails.
std::FILE* OpenSharedForReading(const std::filesystem::path& path);

// Writes `bytes` straight to the stream's file, past its buffer (which the caller has flushed).
// Async-signal-safe on Linux. False on an error.
bool WriteUnbuffered(std::FILE* file, std::string_view bytes);

}  // namespace larkmoor::os
