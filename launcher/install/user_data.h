#pragma once
// The user data root of an installation and where installed content packages and their header
// files lie below it. Every call takes the game folder (the folder of the programs) and keeps no
// state: the root is worked out afresh each time.

#include <filesystem>
#include <string>

namespace launcher {

// The title id as it names folders: eight upper-case hexadecimal digits.
std::string TitleIdText();

// `<game folder>/userdata` when a file can be created there (the folder is made on the way),
// else `<Documents>/larkmoor` (not created), else `<game folder>/userdata` after all. The probe
// file `.write_test` is created and removed again; probes on several threads take turns.
std::filesystem::path UserDataRoot(const std::filesystem::path& game_folder);

// `<user data root>/0000000000000000/<TITLEID>/00000002`: one folder per installed package.
std::filesystem::path InstalledContentFolder(const std::filesystem::path& game_folder);

// `<user data root>/0000000000000000/<TITLEID>/Headers/00000002/<package file name>.header`.
std::filesystem::path InstalledHeaderFile(const std::filesystem::path& game_folder,
                                          const std::filesystem::path& package_file_name);

}  // namespace launcher
