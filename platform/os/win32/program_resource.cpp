/*
 * Gives read-only views of bytes, either from an RCDATA resource in the executable or from a file
 * in the Windows Fonts directory. Any failure gives an empty MappedBytes.
 */
#include "platform/os/program_resource.h"

#include <windows.h>

#include <string>

namespace larkmoor::os {

MappedBytes FindProgramResource(uint16_t id) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  if (!loaded) return {};
  const void* data = LockResource(loaded);
  const DWORD size = SizeofResource(module, found);
  if (!data || size == 0) return {};
  return {data, size};
}

MappedBytes MapSystemFontFile(std::wstring_view file_name) {
  wchar_t directory[260];
  const UINT length = GetWindowsDirectoryW(directory, 260);
  // The 8 covers the seven characters of "\Fonts\" and a null: after "C:\Windows" (10) a name of
  // 241 passes with 259.
  if (length == 0 || length + file_name.size() + 8 >= 260) return {};
  std::wstring path(directory, length);
  path += L"\\Fonts\\";
  path += file_name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size = {};
  // An empty file cannot be mapped.
  if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
    CloseHandle(file);
    return {};
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  // The mapping keeps the file open and the view keeps the mapping alive, so each handle can be
  // closed early.
  CloseHandle(file);
  if (!mapping) return {};
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);
  if (!view) return {};
  // Never unmapped: the font atlas reads the font from it for the rest of the process.
  return {view, static_cast<size_t>(size.QuadPart)};
}

}  // namespace larkmoor::os
