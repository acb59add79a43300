/*
 * Converts between UTF-8 text and paths by way of char8_t, so that the bytes are taken as UTF-8
 * and not in the platform's narrow encoding, and finds the program's folders through larkmoor::os.
 */
#include "platform/runtime/filesystem.h"

#include "platform/os/known_folders.h"
#include "platform/os/process_image.h"

namespace rex {

std::filesystem::path to_path(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace rex

namespace rex::filesystem {

std::filesystem::path GetExecutablePath() { return larkmoor::os::ExecutablePath(); }

// An empty executable path has an empty parent.
std::filesystem::path GetExecutableFolder() { return GetExecutablePath().parent_path(); }

std::filesystem::path GetUserFolder() { return larkmoor::os::DocumentsFolder(); }

}  // namespace rex::filesystem
