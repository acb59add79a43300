#include "launcher/install/user_data.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

#include "launcher/install/image_check.h"
#include "platform/os/known_folders.h"

namespace launcher {

std::string TitleIdText() {
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", kTitleId);
  return text;
}

std::filesystem::path UserDataRoot(const std::filesystem::path& game_folder) {
  const std::filesystem::path candidate = game_folder / "userdata";
  bool writable = false;
  {
    // Every call uses the same probe file: one call's removal must not make another call's
    // open fail (on Windows a file being deleted cannot be opened), so the probes take turns.
    static std::mutex probe_lock;
    const std::lock_guard<std::mutex> lock(probe_lock);
    std::error_code error;
    std::filesystem::create_directories(candidate, error);
    const std::filesystem::path probe = candidate / ".write_test";
    {
      std::ofstream file(probe, std::ios::binary | std::ios::trunc);
      writable = file.is_open();
    }
    std::filesystem::remove(probe, error);
  }
  if (writable) return candidate;
  const std::filesystem::path documents = larkmoor::os::DocumentsFolder();
  if (documents.empty()) return candidate;
  return documents / "larkmoor";
}

std::filesystem::path InstalledContentFolder(const std::filesystem::path& game_folder) {
  return UserDataRoot(game_folder) / "0000000000000000" / TitleIdText() / "00000002";
}

std::filesystem::path InstalledHeaderFile(const std::filesystem::path& game_folder,
                                          const std::filesystem::path& package_file_name) {
  std::filesystem::path name = package_file_name;
  name += ".header";
  return InstalledContentFolder(game_folder).parent_path() / "Headers" / "00000002" / name;
}

}  // namespace launcher
