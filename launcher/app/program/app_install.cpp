// The App's test of whether the game is installed, apart from the achievements' sources (both
// subsystems name the title id).
#include <filesystem>
#include <functional>

#include "launcher/install/image_check.h"
#include "platform/os/command_line.h"

namespace launcher {

std::function<bool(const std::filesystem::path&)> InstalledTest() {
  return [](const std::filesystem::path& folder) {
    // The whole command line, for the test's "--game_data_root" search.
    std::wstring wide;
    for (unsigned char c : larkmoor::os::CurrentCommandLine().text) wide += wchar_t(c);
    return GameDataInstalled(folder, wide);
  };
}

}  // namespace launcher
