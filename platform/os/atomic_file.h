// Stands in for the Windows file calls behind a durable whole-file replace (CreateFileW shared
// for reading only, FlushFileBuffers, a rename by handle that replaces the target); on Linux:
// flock, write, fsync, rename, fsync of the folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace larkmoor::os {

// Writes `bytes` to `temporary` (created or truncated, no text conversion), flushes it to the
// disk and moves it over `target`, so that readers see either the old or the new file whole.
// The folder must exist. True when `target` now holds exactly the bytes. On failure the target
// keeps its previous content and the temporary file may remain.
// Writers of the same target in several processes at once take turns: the temporary file is
// held exclusively from its truncation through the rename (Linux: an flock on it, re-opened
// when the file locked was renamed away meanwhile; Windows: a handle shared for reading only,
// renamed by handle), so a reader always sees the old file or one writer's whole new file.
// On Windows a writer waits for another writer, and then for readers holding the target open
// (which makes Windows refuse the replace), for a few seconds each by the clock; then it fails.
// `flush` false leaves out the flushes of the bytes (and, on Linux, of the folder) to the disk.
bool ReplaceFileAtomically(const std::filesystem::path& temporary,
                           const std::filesystem::path& target, std::string_view bytes, bool flush);

inline bool ReplaceFileDurably(const std::filesystem::path& temporary,
                               const std::filesystem::path& target, std::string_view bytes) {
  return ReplaceFileAtomically(temporary, target, bytes, true);
}

// The same replace, with the same turns and waits, without flushing: for a small file
// rewritten often whose content is worth nothing after a crash of the system (a progress
// report). Readers still see the old or the new file whole.
inline bool ReplaceFileWhole(const std::filesystem::path& temporary,
                             const std::filesystem::path& target, std::string_view bytes) {
  return ReplaceFileAtomically(temporary, target, bytes, false);
}

}  // namespace larkmoor::os
