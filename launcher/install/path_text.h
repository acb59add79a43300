#pragma once
// UTF-8 texts and file-system paths: the installation keeps paths inside disc images and in its
// status records as UTF-8 and converts them only at file-system calls.

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace launcher
