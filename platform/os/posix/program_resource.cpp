/*
 * Finds a font file by name in the usual font folders and maps it read-only into memory. The wide
 * name is turned into UTF-8 first, then each folder is walked recursively until a matching regular
 * file can be mapped. An empty result means no match could be mapped.
 */
#include "platform/os/program_resource.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/utf8.h"

namespace larkmoor::os {
namespace {

std::string Utf8(std::wstring_view text) {
  std::string out;
  // wchar_t is 32 bits on Linux, so each element is a whole code point and no surrogate pairs need
  // joining.
  for (wchar_t c : text) AppendUtf8(out, static_cast<char32_t>(c));
  return out;
}

// Folds just ASCII letters, as in 'A' (65) + 32 = 'a' (97). Bytes of multi-byte UTF-8 characters
// fall outside that range and must match exactly.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The system's font folders, as fontconfig lists them by default.
std::vector<std::filesystem::path> FontFolders() {
  std::vector<std::filesystem::path> folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    folders.emplace_back(std::filesystem::path(data) / "fonts");
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folders.emplace_back(std::filesystem::path(home) / ".local/share/fonts");
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    folders.emplace_back(std::filesystem::path(home) / ".fonts");
  }
  return folders;
}

}  // namespace

// Programs carry no numbered resources here, so each lookup gives an empty result.
MappedBytes FindProgramResource(uint16_t) { return {}; }

MappedBytes MapSystemFontFile(std::wstring_view file_name) {
  const std::string name = Utf8(file_name);
  // A slash would make this a path, which could not equal a single file name.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  for (const auto& folder : FontFolders()) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    // A missing folder sets error at construction and skips the loop; a failed increment ends this
    // folder's walk and the next folder is tried.
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (!SameNameIgnoringCase(it->path().filename().string(), name)) continue;
      const int fd = open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat info = {};
      void* view = MAP_FAILED;
      // mmap refuses a length of zero, and directories or devices that share the name are passed
      // over.
      if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        view = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      }
      // The mapping stays valid after its descriptor is closed.
      close(fd);
      // Never unmapped: the font atlas reads the font from it for the rest of the process.
      if (view != MAP_FAILED) return {view, static_cast<size_t>(info.st_size)};
    }
  }
  return {};
}

}  // namespace larkmoor::os
