#pragma once
// Installed content in place of the SDK runtime's rex::system::xam::ContentManager: checks a
// downloadable-content package (an STFS package: "LIVE", "PIRS" or "CON ") and lays it out
// under the user data root as the launcher expects it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace rex::system {
class KernelState;
}  // namespace rex::system

namespace rex::system::xam {

// What the package header tells.
struct ContentPackageInfo {
  uint32_t content_type = 0;
  uint64_t content_size = 0;
  uint32_t title_id = 0;
  std::string display_name;         // UTF-8, the first non-empty of the 18 language slots
  uint8_t display_name_raw[256]{};  // that slot's UTF-16 big-endian code units as stored
};

// Reads and checks a package header: false when the file cannot be read, is shorter than the
// header, or has another magic.
bool ReadContentPackageHeader(const std::filesystem::path& path, ContentPackageInfo& out);

class ContentManager {
 public:
  ContentManager(KernelState* kernel_state, std::filesystem::path user_data_root);

  // Installs one package for the running title into
  // <user data>/0000000000000000/<TITLEID>/<TYPE>/<package file name>/ with the header file
  // <user data>/0000000000000000/<TITLEID>/Headers/<TYPE>/<package file name>.header (bytes 8
  // to 263: the display name as 128 UTF-16 big-endian code units). The package's files are kept
  // as the package itself inside its folder. 0 on success, else a console status (and a log
  // line): no such file, no package, another title's package, or a write failure. An existing
  // installation of the same package is replaced only once the new one is complete.
  uint32_t InstallContent(const std::filesystem::path& package_path);

  std::filesystem::path ContentFolder(uint32_t title_id, uint32_t content_type) const;
  std::filesystem::path HeaderFolder(uint32_t title_id, uint32_t content_type) const;

  // The title's saves in the guest profile folder: <profile data root>/B13EBABEBABEBABE/
  // <TITLEID>, the profile data root being the player profile's folder when one is in use and
  // the user data root otherwise.
  std::filesystem::path SaveFolder(uint32_t title_id) const;
  // The folder of one content item the title opens by name: a saved game (type 1) under
  // SaveFolder/<TYPE>/<file name>, other types under ContentFolder/<file name>. Nullopt for a
  // file name that is empty or is not one plain name ("..", separators, a drive).
  std::optional<std::filesystem::path> ItemFolder(uint32_t title_id, uint32_t content_type,
                                                  std::string_view file_name) const;

  // Guest devices of opened content ("save:" after XamContentCreate with root "save"): names
  // compare without case. Mount replaces an earlier folder of the same name.
  void Mount(std::string_view root_name, std::filesystem::path folder);
  bool Unmount(std::string_view root_name);
  // The host file a guest path "<root>:\<name>[\<name>...]" names on a mounted device;
  // nullopt when the device is not mounted or a name is not a plain one.
  std::optional<std::filesystem::path> ResolvePath(std::string_view guest_path) const;

 private:
  KernelState* kernel_state_;
  std::filesystem::path user_data_root_;
  mutable std::mutex mounts_mutex_;
  std::map<std::string, std::filesystem::path> mounts_;
};

}  // namespace rex::system::xam
