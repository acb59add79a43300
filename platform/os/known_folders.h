// Stands in for the shell's known folders (SHGetKnownFolderPath) and the process environment
// as the profile store reads them; on Linux the roaming application data is the XDG data home.
#pragma once

#include <filesystem>
#include <string_view>

namespace larkmoor::os {

// The user's roaming application-data folder: FOLDERID_RoamingAppData on Windows; elsewhere
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. Empty when neither can be
// found. Nothing is created.
std::filesystem::path RoamingAppDataFolder();

// The value of an environment variable as a path; empty when the variable is unset or empty.
std::filesystem::path PathFromEnvironment(std::string_view name);

}  // namespace larkmoor::os
