// Stands in for the shell's known folders (SHGetKnownFolderPath) and the process environment
// as both programs read them; on Linux the folders are the XDG ones.
#pragma once

#include <filesystem>
#include <string_view>

namespace larkmoor::os {

// The user's roaming application-data folder: FOLDERID_RoamingAppData on Windows; elsewhere
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. Empty when neither can be
// found. Nothing is created.
std::filesystem::path RoamingAppDataFolder();

// The user's documents folder: FOLDERID_Documents on Windows; elsewhere $XDG_DOCUMENTS_DIR, then
// the XDG_DOCUMENTS_DIR line of the user-dirs.dirs file, when either is an absolute path, else
// ~/Documents. Empty when none can be found. Nothing is created.
std::filesystem::path DocumentsFolder();

// The value of an environment variable as a path; empty when the variable is unset or empty.
std::filesystem::path PathFromEnvironment(std::string_view name);

}  // namespace larkmoor::os
