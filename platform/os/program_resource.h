// Stands in for the launcher's own RT_RCDATA resources (FindResourceW, LoadResource,
// LockResource, SizeofResource on the program's module) and for read-only mappings of files
// in the Windows Fonts folder (GetWindowsDirectoryW, CreateFileW, CreateFileMappingW,
// MapViewOfFile). On Linux a program carries no such resources (the launcher links its data in
// instead), and system fonts are looked up in the usual font folders and mapped with mmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace larkmoor::os {

struct MappedBytes {
  const void* data = nullptr;
  size_t size = 0;
};

// The program's RT_RCDATA resource with that id; {null, 0} when it is missing or empty.
MappedBytes FindProgramResource(uint16_t id);

// A system font file by its file name (such as "malgun.ttf"), mapped read-only and never
// unmapped; {null, 0} on any failure.
MappedBytes MapSystemFontFile(std::wstring_view file_name);

}  // namespace larkmoor::os
