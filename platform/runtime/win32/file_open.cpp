#include <stdio.h>

#include <string>

#include "platform/runtime/filesystem.h"

namespace rex::filesystem {

FilePtr OpenFile(const std::filesystem::path& path, const char* mode) {
  // The wide form so that any Unicode path opens, whatever the code page.
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return FilePtr(_wfopen(path.c_str(), wide_mode.c_str()));
}

}  // namespace rex::filesystem
