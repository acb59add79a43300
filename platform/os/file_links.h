// Stands in for GetFileAttributesW and the reparse tag of FindFirstFileW: what a path names
// without following a final link, with Windows junctions and mount points counted as links.
#pragma once

#include <filesystem>

namespace larkmoor::os {

struct FileNode {
  bool is_link = false;       // a symbolic link, or a junction or mount point on Windows
  bool is_directory = false;  // a real directory (false for any link)
};

// Reads what is at `path` without following it. False when its attributes cannot be read
// (missing, or an error).
bool InspectFileNode(const std::filesystem::path& path, FileNode& out);

}  // namespace larkmoor::os
