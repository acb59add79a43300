#include "platform/os/trash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/posix/fd_io.h"

#include "platform/os/known_folders.h"
#include "platform/os/local_time.h"

namespace larkmoor::os {
namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int code) { return std::strerror(code); }

// Path= of a .trashinfo file: URL-escaped bytes, '/' kept.
std::string EscapePath(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string DeletionDate() {
  std::tm local{};
  char text[32] = "1970-01-01T00:00:00";
  if (LocalTimeOf(static_cast<std::int64_t>(std::time(nullptr)), local)) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  }
  return text;
}

bool MakeFolder(const fs::path& folder) {
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Moves `item` into one trash folder (holding files/ and info/). `info_path` is the original
// location as the .trashinfo file records it. Returns 0 or the errno of the failure.
int MoveIntoTrash(const fs::path& trash, const fs::path& item, const std::string& info_path) {
  std::error_code ec;
  fs::create_directories(trash.parent_path(), ec);  // the data home may not exist yet
  if (!MakeFolder(trash) || !MakeFolder(trash / "files") || !MakeFolder(trash / "info")) {
    return errno;
  }
  const std::string base = item.filename().string();
  for (int attempt = 1; attempt < 10000; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
    const fs::path info = trash / "info" / (name + ".trashinfo");
    const fs::path target = trash / "files" / name;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) continue;
    // The info file is claimed first and exclusively: two programs trashing the same name at
    // once end up with different names.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const std::string text =
        "[Trash Info]\nPath=" + EscapePath(info_path) + "\nDeletionDate=" + DeletionDate() + "\n";
    const bool written = posix::WriteAll(fd, text);
    const int write_error = errno;
    ::close(fd);
    if (!written) {
      ::unlink(info.c_str());
      return write_error;
    }
    if (::rename(item.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(info.c_str());
      return error;
    }
    return 0;
  }
  return EEXIST;
}

// The top folder of the file system that holds `item`: the last ancestor on the same device.
fs::path TopFolderOf(const fs::path& item) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return {};
  const dev_t device = st.st_dev;
  fs::path top = item.parent_path();
  while (top.has_relative_path()) {
    const fs::path up = top.parent_path();
    struct stat up_st {};
    if (::stat(up.c_str(), &up_st) != 0 || up_st.st_dev != device) break;
    top = up;
  }
  return top;
}

class FreedesktopTrash final : public RecycleBin {
 public:
  bool Recycle(const fs::path& item, std::string& error) override {
    std::error_code ec;
    const fs::path absolute = fs::absolute(item, ec).lexically_normal();
    if (ec || !absolute.has_filename()) {
      error = "cannot trash " + item.string() + ": not a usable path";
      return false;
    }
    struct stat st {};
    if (::lstat(absolute.c_str(), &st) != 0) {
      error = "cannot trash " + absolute.string() + ": " + ErrnoText(errno);
      return false;
    }
    const fs::path data_home = RoamingAppDataFolder();
    int result = EXDEV;
    if (!data_home.empty())
      result = MoveIntoTrash(data_home / "Trash", absolute, absolute.string());
    if (result == EXDEV) {
      // A file system of its own keeps its trash in its top folder, as .Trash-<uid>.
      const fs::path top = TopFolderOf(absolute);
      if (!top.empty()) {
        const fs::path trash = top / (".Trash-" + std::to_string(::getuid()));
        result = MoveIntoTrash(trash, absolute, absolute.lexically_relative(top).string());
      }
    }
    if (result != 0) {
      error = "no recycle bin could take " + absolute.string() + ": " + ErrnoText(result);
      return false;
    }
    return true;
  }
};

}  // namespace

RecycleBin& SystemRecycleBin() {
  static FreedesktopTrash trash;
  return trash;
}

}  // namespace larkmoor::os
