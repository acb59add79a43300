// Stands in for the Windows file calls behind a durable whole-file replace (CreateFileW,
// FlushFileBuffers, MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH); on
// Linux: write, fsync, rename, fsync of the folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace larkmoor::os {

// Writes `bytes` to `temporary` (created or truncated, no text conversion), flushes it to the
// disk and moves it over `target`, so that readers see either the old or the new file whole.
// The folder must exist. True when `target` now holds exactly the bytes. On failure the target
// keeps its previous content and the temporary file may remain.
bool ReplaceFileDurably(const std::filesystem::path& temporary, const std::filesystem::path& target,
                        std::string_view bytes);

}  // namespace larkmoor::os
