/*
 * Reads names, sizes and pictures from the fixed-offset header of content packages, and lists the
 * packages found in a chosen place or already installed. FindDlcPackages passes candidates to
 * IsDlcPackage, which checks the head of the file before filling a record, then marks those whose
 * folder exists under the game. ListInstalledDlc walks that same content folder and takes names
 * from the separate header files. File errors do not throw here: they skip an entry or end a walk
 * with what it has gathered.
 */
#include "launcher/install/content_package.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "launcher/install/path_text.h"
#include "launcher/install/user_data.h"
#include "platform/os/utf8.h"

namespace launcher {
namespace {

// These are byte offsets from the start of the file. IsDlcPackage reads up to 0x1711, the end of
// the title name, so kPackageTestBytes must be at least that; the pictures need kPackageImageBytes
// to reach 0x971A.
constexpr size_t kContentTypeOffset = 0x344;
constexpr size_t kContentSizeOffset = 0x34C;
constexpr size_t kTitleIdOffset = 0x360;
constexpr size_t kDisplayNameOffset = 0x411;
constexpr size_t kDisplayNameSlots = 18;
constexpr size_t kTextFieldBytes = 128;
constexpr size_t kTitleNameOffset = 0x1691;
constexpr size_t kThumbnailSizeOffset = 0x1712;
constexpr size_t kTitleThumbnailSizeOffset = 0x1716;
constexpr size_t kThumbnailOffset = 0x171A;
constexpr size_t kTitleThumbnailOffset = 0x571A;
// This is also the distance between the two picture offsets (0x4000), so a picture within the
// limit does not run into the next.
constexpr size_t kMaxImageBytes = 16384;
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t Big32(const uint8_t* p) {
  // Big-endian: 12 34 56 78 gives 0x12345678. Widening each byte to unsigned first keeps a high
  // top byte from overflowing a signed int.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t Big64(const uint8_t* p) { return uint64_t{Big32(p)} << 32 | Big32(p + 4); }

bool HasPackageMagic(const uint8_t* p) {
  return std::memcmp(p, "LIVE", 4) == 0 || std::memcmp(p, "PIRS", 4) == 0 ||
         std::memcmp(p, "CON ", 4) == 0;
}

// Reads the first `count` bytes of a file into a zeroed buffer; false on a failed open or a
// short read. The stream shares the file with other readers and writers.
bool ReadHead(const std::filesystem::path& file, size_t count, std::vector<uint8_t>& bytes) {
  bytes.assign(count, 0);
  std::ifstream input(file, std::ios::binary);
  if (!input.is_open()) return false;
  input.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  return static_cast<size_t>(input.gcount()) == count;
}

bool ByDisplayName(const auto& a, const auto& b) {
  // std::string compares its bytes as unsigned values; a prefix sorts first.
  return a.display_name < b.display_name;
}

bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

}  // namespace

// Decodes big-endian UTF-16 up to a zero unit or the end of the field, so a full field needs no
// terminator. The bytes 00 41 00 42 00 00 give "AB"; an odd last byte is ignored, and a field of
// spaces comes out empty.
std::string HeaderText(const uint8_t* bytes, size_t length) {
  std::u16string units;
  for (size_t i = 0; i + 1 < length; i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]);
    if (unit == 0) break;
    units += unit;
  }
  while (!units.empty() && units.back() == u' ') units.pop_back();
  return larkmoor::os::Utf8FromUtf16(units);
}

// The record is written only after the tests have passed, so a false result leaves `package` as it
// was.
bool IsDlcPackage(const std::filesystem::path& file, DlcPackage& package) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  const uintmax_t size = std::filesystem::file_size(file, error);
  // Rejects short files without opening them. If the size query fails, the read below decides
  // instead.
  if (!error && size < kPackageTestBytes) return false;
  std::vector<uint8_t> head;
  if (!ReadHead(file, kPackageTestBytes, head)) return false;
  if (!HasPackageMagic(head.data())) return false;

  package.path = file;
  package.file_name = PathToUtf8(file.filename());
  package.content_type = Big32(head.data() + kContentTypeOffset);
  package.content_size = Big64(head.data() + kContentSizeOffset);
  package.title_id = Big32(head.data() + kTitleIdOffset);
  package.display_name.clear();
  // The name slots are 128 bytes apart; the first with any text wins, so an empty first slot falls
  // through to the next.
  for (size_t slot = 0; slot < kDisplayNameSlots && package.display_name.empty(); ++slot) {
    package.display_name =
        HeaderText(head.data() + kDisplayNameOffset + kTextFieldBytes * slot, kTextFieldBytes);
  }
  if (package.display_name.empty()) package.display_name = package.file_name;
  package.title_name = HeaderText(head.data() + kTitleNameOffset, kTextFieldBytes);
  return true;
}

std::vector<DlcPackage> FindDlcPackages(std::filesystem::path chosen,
                                        std::filesystem::path game_folder) {
  std::vector<DlcPackage> found;
  std::error_code error;
  // A single file is tested alone; anything else is walked as a folder, and a missing path ends up
  // as an empty list.
  if (std::filesystem::is_regular_file(chosen, error) && !error) {
    DlcPackage package;
    if (IsDlcPackage(chosen, package)) found.push_back(std::move(package));
  } else {
    error.clear();
    std::filesystem::recursive_directory_iterator it(
        chosen, std::filesystem::directory_options::skip_permission_denied, error);
    size_t examined = 0;
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      // The limit counts entries of any kind, folders and other files included, so it bounds the
      // time spent and not the number of packages.
      if (examined >= kMaxSearchEntries) break;
      // Entries directly in the chosen folder have depth 0. A folder at the limit is still
      // examined but not entered.
      if (it.depth() >= kMaxSearchDepth) it.disable_recursion_pending();
      ++examined;
      DlcPackage package;
      if (IsDlcPackage(it->path(), package)) found.push_back(std::move(package));
    }
  }
  if (!found.empty()) {
    const std::filesystem::path installed = InstalledContentFolder(game_folder);
    for (DlcPackage& package : found) {
      package.installed = IsFolder(installed / PathFromUtf8(package.file_name));
    }
  }
  // The comparison is a template, so its types are spelled out: std::sort cannot deduce them from
  // the bare name.
  std::sort(found.begin(), found.end(), ByDisplayName<DlcPackage, DlcPackage>);
  return found;
}

std::vector<InstalledDlc> ListInstalledDlc(std::filesystem::path game_folder) {
  std::vector<InstalledDlc> listed;
  const std::filesystem::path folder = InstalledContentFolder(game_folder);
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // An error moving to the next entry ends the listing with what it has.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (!IsFolder(it->path())) continue;
    InstalledDlc dlc;
    const std::filesystem::path name = it->path().filename();
    dlc.folder_name = PathToUtf8(name);
    // The folder name stands in until a complete header with a non-empty text replaces it, so a
    // package with a missing or short header is still listed.
    dlc.display_name = dlc.folder_name;
    std::vector<uint8_t> header;
    if (ReadHead(InstalledHeaderFile(game_folder, name), kInstalledHeaderBytes, header)) {
      // The text starts after the header's first 8 bytes, and the length is cut by the same 8 to
      // stay inside the buffer.
      std::string text = HeaderText(header.data() + 8, kInstalledHeaderBytes - 8);
      if (!text.empty()) dlc.display_name = std::move(text);
    }
    dlc.size = FolderSize(it->path());
    listed.push_back(std::move(dlc));
  }
  std::sort(listed.begin(), listed.end(), ByDisplayName<InstalledDlc, InstalledDlc>);
  return listed;
}

// Adds up the sizes of the regular files at any depth. The install thread calls this while the
// folder is still growing, so a missing folder counts as 0 and the sum is a snapshot.
uint64_t FolderSize(const std::filesystem::path& folder) {
  uint64_t total = 0;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // Kept apart from the walk's own error, so a file that vanishes or cannot be read is skipped
    // without ending the loop.
    std::error_code entry_error;
    if (!std::filesystem::is_regular_file(it->path(), entry_error) || entry_error) continue;
    const uintmax_t size = std::filesystem::file_size(it->path(), entry_error);
    if (!entry_error) total += size;
  }
  return total;
}

// Returns the title's picture, else the package's own, else an empty vector. Each must pass the
// size and PNG signature checks by itself, so a damaged first picture still lets the second be
// used.
std::vector<uint8_t> ReadPackageTitleImage(const std::filesystem::path& file) {
  std::vector<uint8_t> head;
  if (!ReadHead(file, kPackageImageBytes, head) || !HasPackageMagic(head.data())) return {};
  const auto picture = [&](size_t size_offset, size_t offset) -> std::vector<uint8_t> {
    const uint32_t size = Big32(head.data() + size_offset);
    // Nine bytes is the 8-byte signature plus at least one more; the upper bound keeps the copy
    // inside the bytes read, as the size comes from the file.
    if (size < 9 || size > kMaxImageBytes) return {};
    if (std::memcmp(head.data() + offset, kPngSignature, sizeof(kPngSignature)) != 0) return {};
    return std::vector<uint8_t>(head.begin() + static_cast<std::ptrdiff_t>(offset),
                                head.begin() + static_cast<std::ptrdiff_t>(offset + size));
  };
  std::vector<uint8_t> image = picture(kTitleThumbnailSizeOffset, kTitleThumbnailOffset);
  if (image.empty()) image = picture(kThumbnailSizeOffset, kThumbnailOffset);
  return image;
}

}  // namespace launcher
