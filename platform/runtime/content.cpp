/*
 * Checks console content packages, installs them under the user data root, and turns the names and
 * paths a title uses into host paths. An installation reads the fixed package header first,
 * refuses anything that does not belong to the running title, builds a staging folder and a
 * temporary header file, and only then renames both into place. Path lookup goes through a table
 * of mounted devices keyed by lower-case name and guarded by a mutex, so a device must be mounted
 * before its paths resolve. Title-supplied names pass one shared check before they become part of
 * a host path.
 */
#include "platform/runtime/content.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/os/utf8.h"
#include "platform/runtime/kernel_state.h"
#include "platform/runtime/logging.h"
#include "platform/runtime/xobject.h"

namespace rex::system::xam {
namespace {

constexpr size_t kHeaderBytes = 0x1711;  // up to the end of the title name
constexpr size_t kContentTypeOffset = 0x344;
constexpr size_t kContentSizeOffset = 0x34C;
constexpr size_t kTitleIdOffset = 0x360;
// Eighteen slots of 128 bytes from here end at 0xD11, well inside the kHeaderBytes that are read,
// so the slot loop needs no bounds check of its own.
constexpr size_t kDisplayNameOffset = 0x411;
constexpr size_t kDisplayNameSlot = 128;
constexpr size_t kDisplayNameSlots = 18;
// Two 32-bit words and the 256 name bytes: 8 + 256 = 264.
constexpr size_t kHeaderFileSize = 264;

uint32_t ReadBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// UTF-16 big-endian up to the first 0 unit, trailing spaces dropped; broken pairs become U+FFFD.
std::string DecodeUtf16Big(const uint8_t* bytes, size_t length) {
  std::string out;
  for (size_t i = 0; i + 1 < length; i += 2) {
    uint32_t unit = uint32_t{bytes[i]} << 8 | bytes[i + 1];
    if (unit == 0) break;
    // The i + 3 bound keeps the second unit of a pair inside the field; a high surrogate in the
    // last unit falls through to U+FFFD.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
      uint32_t low = uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
      if (low >= 0xDC00 && low < 0xE000) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
        // 2 below skips the low surrogate just consumed.
        larkmoor::os::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    larkmoor::os::AppendUtf8(out, (unit >= 0xD800 && unit < 0xE000) ? 0xFFFD : unit);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

bool ReadContentPackageHeader(const std::filesystem::path& path, ContentPackageInfo& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> header(kHeaderBytes);
  in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  // A file shorter than the header ends here, so the fixed offsets below stay inside the buffer.
  // Up to the magic check, `out` is left untouched.
  if (static_cast<size_t>(in.gcount()) != header.size()) return false;
  if (std::memcmp(header.data(), "LIVE", 4) != 0 && std::memcmp(header.data(), "PIRS", 4) != 0 &&
      std::memcmp(header.data(), "CON ", 4) != 0) {
    return false;
  }
  out.content_type = ReadBig32(&header[kContentTypeOffset]);
  // The size is stored as two big-endian words, the high one first.
  out.content_size = uint64_t{ReadBig32(&header[kContentSizeOffset])} << 32 |
                     ReadBig32(&header[kContentSizeOffset + 4]);
  out.title_id = ReadBig32(&header[kTitleIdOffset]);
  // Clears what an earlier call may have left in `out`, since a package with all slots empty still
  // succeeds, with an empty name.
  out.display_name.clear();
  std::memset(out.display_name_raw, 0, sizeof(out.display_name_raw));
  for (size_t slot = 0; slot < kDisplayNameSlots; ++slot) {
    const uint8_t* field = &header[kDisplayNameOffset + slot * kDisplayNameSlot];
    std::string name = DecodeUtf16Big(field, kDisplayNameSlot);
    // A slot holding only spaces also decodes to nothing and is passed over.
    if (!name.empty()) {
      out.display_name = std::move(name);
      // Fills the first 128 of the 256 bytes; the rest stay zero from the memset above.
      std::memcpy(out.display_name_raw, field, kDisplayNameSlot);
      break;
    }
  }
  return true;
}

ContentManager::ContentManager(KernelState* kernel_state, std::filesystem::path user_data_root)
    : kernel_state_(kernel_state), user_data_root_(std::move(user_data_root)) {}

std::filesystem::path ContentManager::ContentFolder(uint32_t title_id,
                                                    uint32_t content_type) const {
  return user_data_root_ / "0000000000000000" / fmt::format("{:08X}", title_id) /
         fmt::format("{:08X}", content_type);
}

std::filesystem::path ContentManager::HeaderFolder(uint32_t title_id, uint32_t content_type) const {
  return user_data_root_ / "0000000000000000" / fmt::format("{:08X}", title_id) / "Headers" /
         fmt::format("{:08X}", content_type);
}

namespace {

// Folds ASCII letters only, independent of the locale. Mount, Unmount and ResolvePath must all use
// it, or their keys would not match.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// One name of a guest path: not empty, not "." or "..", no separator, drive or control
// character, so that a title's name can only ever name a file inside its own folder.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed
    // and count as control characters.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path ContentManager::SaveFolder(uint32_t title_id) const {
  const std::filesystem::path& root =
      kernel_state_ ? kernel_state_->profile_data_root() : user_data_root_;
  return root / "B13EBABEBABEBABE" / fmt::format("{:08X}", title_id);
}

std::optional<std::filesystem::path> ContentManager::ItemFolder(uint32_t title_id,
                                                                uint32_t content_type,
                                                                std::string_view file_name) const {
  if (!IsPlainName(file_name)) return std::nullopt;
  // Going through u8string makes the path read the bytes as UTF-8 instead of the host's narrow
  // encoding.
  const std::filesystem::path name(std::u8string(file_name.begin(), file_name.end()));
  if (content_type == 1) {
    return SaveFolder(title_id) / fmt::format("{:08X}", content_type) / name;
  }
  return ContentFolder(title_id, content_type) / name;
}

void ContentManager::Mount(std::string_view root_name, std::filesystem::path folder) {
  std::lock_guard lock(mounts_mutex_);
  mounts_[Lower(root_name)] = std::move(folder);
}

bool ContentManager::Unmount(std::string_view root_name) {
  std::lock_guard lock(mounts_mutex_);
  return mounts_.erase(Lower(root_name)) != 0;
}

std::optional<std::filesystem::path> ContentManager::ResolvePath(
    std::string_view guest_path) const {
  const size_t colon = guest_path.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::filesystem::path path;
  {
    std::lock_guard lock(mounts_mutex_);
    auto it = mounts_.find(Lower(guest_path.substr(0, colon)));
    if (it == mounts_.end()) return std::nullopt;
    // Copies the folder so that the lock covers only the lookup; a later Unmount does not disturb
    // the path being built.
    path = it->second;
  }
  std::string_view rest = guest_path.substr(colon + 1);
  // Refuses a bare "save:" and a relative "save:a". It also ensures that the first remove_prefix
  // below drops a separator.
  if (rest.empty() || rest.front() != '\\') return std::nullopt;
  bool any = false;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the separator
    const size_t end = rest.find('\\');
    // For "save:\a\b" the first pass takes "a" and leaves "\b", the second takes "b" and leaves
    // nothing. A trailing or doubled separator yields an empty name, which is refused.
    const std::string_view name = rest.substr(0, end);
    if (!IsPlainName(name)) return std::nullopt;
    path /= std::filesystem::path(std::u8string(name.begin(), name.end()));
    any = true;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!any) return std::nullopt;
  return path;
}

uint32_t ContentManager::InstallContent(const std::filesystem::path& package_path) {
  const std::string shown = package_path.string();
  std::error_code error;
  if (!std::filesystem::is_regular_file(package_path, error)) {
    LogError(CoreLogCategory(), "[content] {} is no file", shown);
    return X_STATUS_OBJECT_NAME_NOT_FOUND;
  }
  ContentPackageInfo info;
  if (!ReadContentPackageHeader(package_path, info)) {
    LogError(CoreLogCategory(), "[content] {} is no content package", shown);
    return X_STATUS_FILE_CORRUPT_ERROR;
  }
  // Without a kernel state the id is 0, which the next check refuses.
  const uint32_t title_id = kernel_state_ ? kernel_state_->title_id() : 0;
  if (info.content_type == 0 || title_id == 0 || info.title_id != title_id) {
    LogError(CoreLogCategory(),
             "[content] {} (type {:08X}, title {:08X}) is not content of title {:08X}", shown,
             info.content_type, info.title_id, title_id);
    return X_STATUS_INVALID_PARAMETER;
  }
  if (user_data_root_.empty()) {
    LogError(CoreLogCategory(), "[content] No user data folder to install {} into", shown);
    return X_STATUS_UNSUCCESSFUL;
  }
  const std::filesystem::path name = package_path.filename();
  const std::filesystem::path content_folder = ContentFolder(title_id, info.content_type);
  const std::filesystem::path header_folder = HeaderFolder(title_id, info.content_type);
  const std::filesystem::path target = content_folder / name;
  // Staging sits beside the target, so the final rename stays within one directory and need not
  // copy data.
  std::filesystem::path staging = target;
  staging += ".tmp";

  auto fail = [&](std::string_view what, const std::error_code& code) {
    LogError(CoreLogCategory(), "[content] write {}: {}", what, code.message());
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return X_STATUS_UNSUCCESSFUL;
  };
  // Clears what an interrupted installation may have left; the next call overwrites this result in
  // `error`.
  std::filesystem::remove_all(staging, error);
  std::filesystem::create_directories(staging, error);
  if (error) return fail(staging.string(), error);
  std::filesystem::copy_file(package_path, staging / name,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) return fail((staging / name).string(), error);

  // The header file: the content type and title id, then the display name's 256 bytes.
  std::vector<uint8_t> header(kHeaderFileSize, 0);
  const uint32_t words[2] = {info.content_type, info.title_id};
  for (int w = 0; w < 2; ++w) {
    // Writes each word high byte first: 0x12345678 becomes 12 34 56 78.
    for (int b = 0; b < 4; ++b) header[4 * w + b] = static_cast<uint8_t>(words[w] >> (24 - 8 * b));
  }
  std::memcpy(&header[8], info.display_name_raw, sizeof(info.display_name_raw));
  std::filesystem::create_directories(header_folder, error);
  if (error) return fail(header_folder.string(), error);
  std::filesystem::path header_file = header_folder / name;
  header_file += ".header";
  std::filesystem::path header_temporary = header_file;
  header_temporary += ".tmp";
  {
    // The enclosing block closes the stream before the rename below, which Windows can refuse for
    // an open file.
    std::ofstream out(header_temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()),
              static_cast<std::streamsize>(header.size()));
    // A failed open or write leaves the stream in a failed state, so this one test covers those as
    // well as the flush.
    if (!out.flush())
      return fail(header_temporary.string(), std::make_error_code(std::errc::io_error));
  }
  // Swap the complete installation in, then the header that tells the launcher it is there.
  std::filesystem::remove_all(target, error);
  // A rename cannot replace a folder that has files in it, so the old one goes first. A missing
  // target is no error, which lets a first installation pass.
  if (error) return fail(target.string(), error);
  std::filesystem::rename(staging, target, error);
  if (error) return fail(target.string(), error);
  std::filesystem::rename(header_temporary, header_file, error);
  if (error) return fail(header_file.string(), error);
  LogInfo(CoreLogCategory(), "[content] {} \"{}\" installed in {}", shown, info.display_name,
          target.string());
  return X_STATUS_SUCCESS;
}

}  // namespace rex::system::xam
