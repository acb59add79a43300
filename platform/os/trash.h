// Stands in for the shell's recycling delete (SHFileOperationW with FO_DELETE and
// FOF_ALLOWUNDO); on Linux the freedesktop.org trash ($XDG_DATA_HOME/Trash with files/ and
// info/<name>.trashinfo). Callers hold a RecycleBin so that tests can put their own in its place.
#pragma once

#include <filesystem>
#include <string>

namespace larkmoor::os {

class RecycleBin {
 public:
  virtual ~RecycleBin() = default;
  // Moves a file or a folder with everything in it into the recycle bin, silently. False, with
  // a message in `error`, when it could not be recycled; the item is then never deleted for
  // good instead.
  virtual bool Recycle(const std::filesystem::path& item, std::string& error) = 0;
};

// The user's recycle bin of this platform. Its location is looked up on every call.
RecycleBin& SystemRecycleBin();

}  // namespace larkmoor::os
