/*
 * Tells whether a path is a link, a folder or something else, without following the link.
 */
#include "platform/os/file_links.h"

#include <windows.h>

namespace larkmoor::os {

bool InspectFileNode(const std::filesystem::path& path, FileNode& out) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  out = FileNode{};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    // The tag in dwReserved0 is meaningful only for a reparse point. Other tags fall through and
    // are reported as the plain file or folder they appear as.
    if (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
        data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT) {
      out.is_link = true;
      return true;
    }
  }
  out.is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

}  // namespace larkmoor::os
