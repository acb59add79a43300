/*
 * Finds the user's data and documents folders from environment variables, falling back to fixed
 * names under HOME. The documents search tries XDG_DOCUMENTS_DIR in the environment, then the same
 * key in user-dirs.dirs, then Documents under HOME. Nothing here checks that a folder exists, and
 * an empty path means no usable location was found.
 */
#include "platform/os/known_folders.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace larkmoor::os {

std::filesystem::path RoamingAppDataFolder() {
  std::filesystem::path data_home = PathFromEnvironment("XDG_DATA_HOME");
  // The XDG rules ignore a relative data home.
  if (!data_home.empty() && data_home.is_absolute()) return data_home;
  std::filesystem::path home = PathFromEnvironment("HOME");
  if (home.empty()) return {};
  return home / ".local" / "share";
}

namespace {

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs, a shell assignment such as
// XDG_DOCUMENTS_DIR="$HOME/Documents" where only a leading $HOME is expanded.
std::filesystem::path DocumentsFromUserDirs(const std::filesystem::path& home) {
  std::filesystem::path config = PathFromEnvironment("XDG_CONFIG_HOME");
  if (config.empty() || !config.is_absolute()) config = home / ".config";
  // A missing file needs no check: getline fails at once and the result is empty.
  std::ifstream file(config / "user-dirs.dirs");
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  for (std::string line; std::getline(file, line);) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.starts_with(kKey)) continue;
    text.remove_prefix(kKey.size());
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    // The size test rejects a lone quote, which would otherwise count as both the opening and the
    // closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return {};
    text = text.substr(1, text.size() - 2);
    if (text.starts_with("$HOME")) {
      text.remove_prefix(5);
      // After $HOME comes either nothing or a slash, so "$HOMEWORK/x" is refused instead of being
      // read as HOME plus "WORK/x".
      if (!text.empty() && text.front() != '/') return {};
      if (home.empty()) return {};
      return home.string() + std::string(text);
    }
    if (!text.starts_with('/')) return {};
    return std::filesystem::path(std::string(text));
  }
  return {};
}

}  // namespace

std::filesystem::path DocumentsFolder() {
  const std::filesystem::path home = PathFromEnvironment("HOME");
  std::filesystem::path documents = PathFromEnvironment("XDG_DOCUMENTS_DIR");
  if (!documents.empty() && documents.is_absolute()) return documents;
  documents = DocumentsFromUserDirs(home);
  if (!documents.empty()) return documents;
  if (home.empty()) return {};
  return home / "Documents";
}

std::filesystem::path PathFromEnvironment(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy. Unset
  // and empty variables look the same to callers.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') return {};
  return std::filesystem::path(value);
}

}  // namespace larkmoor::os
