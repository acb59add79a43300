/*
 * Opens a file with fopen, whose null on failure goes into the FilePtr.
 */
#include <cstdio>

#include "platform/runtime/filesystem.h"

namespace rex::filesystem {

FilePtr OpenFile(const std::filesystem::path& path, const char* mode) {
  return FilePtr(std::fopen(path.c_str(), mode));
}

}  // namespace rex::filesystem
