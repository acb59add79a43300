/*
 * Tells links and folders apart without following links: a link to a folder reports is_link true
 * and is_directory false.
 */
#include "platform/os/file_links.h"

#include <sys/stat.h>

namespace larkmoor::os {

bool InspectFileNode(const std::filesystem::path& path, FileNode& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  out.is_link = S_ISLNK(st.st_mode);
  out.is_directory = S_ISDIR(st.st_mode);
  return true;
}

}  // namespace larkmoor::os
