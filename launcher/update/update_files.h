#pragma once
// The file calls of the update's swap, behind one interface so that tests can fail any of them.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/os/file_io.h"
#include "platform/os/file_swap.h"

namespace launcher {

class UpdateFileOps {
 public:
  virtual ~UpdateFileOps() = default;
  // MoveFileExW with larkmoor::os::kMoveReplaceExisting and kMoveCopyAllowed as flags.
  virtual bool Move(const std::filesystem::path& from, const std::filesystem::path& to,
                    uint32_t flags, larkmoor::os::ErrorCode& error);
  virtual larkmoor::os::Existence Exists(const std::filesystem::path& path,
                                         larkmoor::os::ErrorCode& error);
  // Deletes a file or a link, never a folder.
  virtual bool Delete(const std::filesystem::path& path, larkmoor::os::ErrorCode& error);
  // Writes a small file whole through `path` and ".tmp" and a rename, flushed to the disk, so
  // that it is never seen half-written.
  virtual bool WriteWhole(const std::filesystem::path& path, std::string_view bytes);
};
UpdateFileOps& DefaultUpdateFileOps();

}  // namespace launcher
