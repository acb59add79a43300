/*
 * Forwards the swap's file calls to the platform layer, adding only the temporary name that a
 * whole write goes through.
 */
#include "launcher/update/update_files.h"

#include "platform/os/atomic_file.h"

namespace launcher {

namespace os = larkmoor::os;

bool UpdateFileOps::Move(const std::filesystem::path& from, const std::filesystem::path& to,
                         uint32_t flags, os::ErrorCode& error) {
  return os::MoveFileWithFlags(from, to, flags, error);
}

os::Existence UpdateFileOps::Exists(const std::filesystem::path& path, os::ErrorCode& error) {
  return os::QueryExistence(path, error);
}

bool UpdateFileOps::Delete(const std::filesystem::path& path, os::ErrorCode& error) {
  return os::DeleteFileOrLink(path, error);
}

bool UpdateFileOps::WriteWhole(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  return os::ReplaceFileDurably(temporary, path, bytes);
}

// One shared object, built on the first call and kept until the program ends, so an Update can
// hold the reference for its whole life.
UpdateFileOps& DefaultUpdateFileOps() {
  static UpdateFileOps ops;
  return ops;
}

}  // namespace launcher
