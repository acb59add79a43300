#pragma once
// Content packages (Xbox 360 STFS: "LIVE", "PIRS", "CON "): the header fields the launcher reads,
// the search of a chosen file or folder tree, the listing of installed packages, folder sizes
// and a package's title picture. Free functions without state; they only read files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

// A package file found by the search.
struct DlcPackage {
  std::filesystem::path path;
  std::string file_name;     // UTF-8, the last component of `path`
  std::string display_name;  // first non-empty display-name slot, else the file name
  std::string title_name;
  uint32_t title_id = 0;
  uint32_t content_type = 0;
  uint64_t content_size = 0;
  bool installed = false;  // a folder of `file_name` stands in the installed-content folder
};

// An installed package: its folder in the installed-content folder.
struct InstalledDlc {
  std::string folder_name;
  std::string display_name;  // from its header file, else the folder name
  uint64_t size = 0;         // bytes of the regular files below the folder
};

// Header layout, as far as the launcher reads it.
inline constexpr size_t kPackageTestBytes = 0x1711;   // up to the end of the title name
inline constexpr size_t kPackageImageBytes = 0x971A;  // up to the end of the title thumbnail
inline constexpr size_t kInstalledHeaderBytes = 264;
inline constexpr size_t kMaxSearchEntries = 20000;
inline constexpr int kMaxSearchDepth = 5;

// A UTF-16 big-endian text field as UTF-8: up to the first 0 code unit, trailing blanks
// (U+0020) removed, unpaired surrogates read as U+FFFD.
std::string HeaderText(const uint8_t* bytes, size_t length);

// Whether the file is a content package (a regular file of at least 5,905 bytes with one of the
// three magics); fills the record's header fields when it is. `installed` is left alone.
bool IsDlcPackage(const std::filesystem::path& file, DlcPackage& package);

// The packages of a chosen file, or of the tree below a chosen folder (at most 20,000 entries
// examined, folders five levels down not entered), with their `installed` flags, sorted by the
// bytes of their display names.
std::vector<DlcPackage> FindDlcPackages(std::filesystem::path chosen,
                                        std::filesystem::path game_folder);

// The installed packages of the game folder's installed-content folder, sorted as the search.
std::vector<InstalledDlc> ListInstalledDlc(std::filesystem::path game_folder);

// Bytes of the regular files below a folder (links to folders not entered); 0 when it cannot
// be opened.
uint64_t FolderSize(const std::filesystem::path& folder);

// The PNG picture a package carries: its title thumbnail, else its thumbnail; empty when it has
// neither or is no package.
std::vector<uint8_t> ReadPackageTitleImage(const std::filesystem::path& file);

}  // namespace launcher
