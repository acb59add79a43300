#pragma once
// Runs of the built LarkmoorRecomp on the sample title from a temp program folder laid out as a
// player's installation is: the program, the sample's "assets" and the stand-in GPU plug-in
// beside it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/os/child_process.h"

namespace larkmoor_test {

// Seconds since midnight of a log line's "[YYYY-mm-dd HH:MM:SS.mmm]" stamp, or nullopt.
inline std::optional<double> LogStampSeconds(const std::string& line) {
  int year, month, day, hour, minute, second, milli;
  if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &year, &month, &day, &hour, &minute,
                  &second, &milli) != 7) {
    return std::nullopt;
  }
  return hour * 3600.0 + minute * 60.0 + second + milli / 1000.0;
}

// Makes `root` anew with the program, the assets and the plug-in; gives the program's path in
// it.
inline std::filesystem::path MakeSampleProgramFolder(const std::filesystem::path& root,
                                                     const std::filesystem::path& program,
                                                     const std::filesystem::path& assets,
                                                     const std::filesystem::path& plugin) {
  namespace fs = std::filesystem;
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path copy = root / program.filename();
  fs::copy_file(program, copy);
  fs::copy(assets, root / "assets", fs::copy_options::recursive);
  fs::copy_file(plugin, root / plugin.filename());
  return copy;
}

// The start of a run from `root`: its working folder, its output into "output.txt", no audio
// device and the profile store inside the folder, so no run sees another's.
inline larkmoor::os::ChildProcessOptions SampleRunOptions(const std::filesystem::path& root) {
  larkmoor::os::ChildProcessOptions options;
  options.working_folder = root;
  options.output_file = root / "output.txt";
  options.environment = {{"SDL_AUDIO_DRIVER", "dummy"},
                         {"TOVRENZ_RECOMPS_DIR", (root / "store").string()}};
  return options;
}

// What a run from `root` printed and logged so far.
inline std::string SampleRunLog(const std::filesystem::path& root) {
  std::string text;
  for (const auto& path : {root / "output.txt", root / "logs" / "larkmoor.log"}) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream part;
    part << file.rdbuf();
    text += part.str();
  }
  return text;
}

}  // namespace larkmoor_test
