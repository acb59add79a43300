#pragma once
// Paths and program folders in place of the SDK runtime's rex::filesystem helpers.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace rex {

// UTF-8 text <-> path, the same on every platform.
std::filesystem::path to_path(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace rex

namespace rex::filesystem {

// The running program's file and its folder; empty when the system cannot tell.
std::filesystem::path GetExecutablePath();
std::filesystem::path GetExecutableFolder();
// The runtime's per-user folder: the user's Documents folder, where the launcher keeps an
// installation's user data when the program folder cannot be written, so both programs agree
// on `<Documents>/larkmoor`. Empty when none can be found. Nothing is created.
std::filesystem::path GetUserFolder();

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
// Opens a file with a C stdio mode ("rb", "wb", ...), UTF-8 paths on every platform; null when
// it cannot be opened.
FilePtr OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace rex::filesystem
