/*
 * Locates the game data folder, falling back from the launcher's own assets to a development
 * folder, and judges a chosen disc image. Folders are compared as normalised FolderKey texts, so
 * "is inside" becomes a plain prefix test. CheckIso goes through volume, default.xex, title id and
 * CRC in that order, and the first stage that fails sets the verdict. These functions keep nothing
 * between calls; their results are returned by value.
 */
#include "launcher/install/image_check.h"

#include <cwctype>
#include <new>
#include <system_error>
#include <vector>

namespace launcher {
namespace {

bool Exists(const std::filesystem::path& path) {
  // A lookup that fails, on a denied folder for instance, counts as absent instead of throwing.
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds A to Z only, whatever the locale: 'D' (68) becomes 'd' (100), while other bytes must
    // match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path DevelopmentGameDataFolder() {
#if defined(LARKMOOR_DEVELOPMENT_GAME_DATA_DIR)
  return std::filesystem::path(LARKMOOR_DEVELOPMENT_GAME_DATA_DIR);
#else
  return {};
#endif
}

std::wstring FolderKey(const std::filesystem::path& folder) {
  std::error_code error;
  // weakly_canonical can leave a path relative when none of it exists, so the path is made
  // absolute first.
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
  if (error) return {};
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  if (error) return {};
  std::wstring key;
  try {
    key = canonical.wstring();
  } catch (const std::exception&) {  // a name that does not convert
    return {};
  }
  for (wchar_t& c : key) {
    if (c == L'\\') c = L'/';
    c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  }
  // The closing slash makes a prefix end at a whole name: "/games/lark/" is no prefix of
  // "/games/larkmoor/".
  if (key.empty() || key.back() != L'/') key += L'/';
  return key;
}

std::filesystem::path GameDataRoot(const std::filesystem::path& launcher_folder) {
  return GameDataRoot(launcher_folder, DevelopmentGameDataFolder());
}

std::filesystem::path GameDataRoot(const std::filesystem::path& launcher_folder,
                                   const std::filesystem::path& development) {
  const std::filesystem::path assets = launcher_folder / "assets";
  if (Exists(assets / "default.xex")) return assets;
  if (!development.empty()) {
    const std::wstring parent = FolderKey(development.parent_path());
    // An empty key would be a prefix of everything, and "/" of every Unix path, so a parent key
    // under two characters is refused.
    if (parent.size() >= 2 && FolderKey(launcher_folder).starts_with(parent) &&
        Exists(development / "default.xex")) {
      return development;
    }
  }
  return {};
}

bool GameDataInstalled(const std::filesystem::path& launcher_folder,
                       std::wstring_view command_line) {
  if (!GameDataRoot(launcher_folder).empty()) return true;
  // 16 is the length of the option's own text.
  return command_line.size() >= 16 && command_line.find(L"--game_data_root") != std::wstring::npos;
}

IsoCheck CheckIso(std::filesystem::path image) {
  IsoCheck check;
  check.path = std::move(image);
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(check.path, error);
  check.size = error ? -1 : static_cast<int64_t>(size);
  // The check runs on a task whose future the UI thread takes: running out of memory for a
  // huge listing or executable is an unreadable image, not an exception there.
  try {
    const int found = FindXdvdfsVolume(check.path, check.listing);
    if (found != 0) {
      check.verdict = found == 2 ? IsoCheck::NotXbox360Disc : IsoCheck::Unreadable;
      return check;
    }
    const IsoFile* executable = nullptr;
    // The whole path is compared, so a default.xex inside a subfolder does not match.
    for (const IsoFile& file : check.listing.files) {
      if (EqualsIgnoringAsciiCase(file.path, "default.xex")) {
        executable = &file;
        break;
      }
    }
    if (!executable) {
      check.verdict = IsoCheck::NoDefaultXex;
      return check;
    }
    std::vector<uint8_t> bytes;
    if (!ReadImageFile(check.path, *executable, bytes)) {
      check.verdict = IsoCheck::Unreadable;
      return check;
    }
    check.title_id = ReadXexTitleId(bytes);
    check.crc = Crc32(bytes.data(), bytes.size(), 0);
    // The title id goes first: another game's CRC differs too and would otherwise be reported as
    // an unsupported version.
    if (check.title_id != kTitleId) {
      check.verdict = IsoCheck::WrongGame;
    } else if (check.crc != ExpectedXexCrc32()) {
      check.verdict = IsoCheck::UnsupportedVersion;
    } else {
      check.verdict = IsoCheck::Valid;
    }
  } catch (const std::bad_alloc&) {
    check.verdict = IsoCheck::Unreadable;
  }
  return check;
}

}  // namespace launcher
