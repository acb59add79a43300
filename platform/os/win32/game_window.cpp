/*
 * Answers two questions about windows on the desktop: whether a process shows a main window, and
 * which program and window class are in the foreground. It also lets any process take the
 * foreground.
 */
#include <windows.h>

#include "platform/os/game_window.h"

namespace larkmoor::os {
namespace {

struct Search {
  DWORD process_id;
  bool found;
};

BOOL CALLBACK FindGameWindowProc(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD owner_process = 0;
  GetWindowThreadProcessId(window, &owner_process);
  // A main window here is visible, has no owner and is not a tool window, which leaves out dialogs
  // owned by another window and floating palettes. Returning FALSE ends the enumeration at the
  // first match.
  if (owner_process == search->process_id && IsWindowVisible(window) &&
      GetWindow(window, GW_OWNER) == nullptr &&
      (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) == 0) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool ProcessShowsMainWindow(std::uint32_t process_id) {
  Search search{process_id, false};
  EnumWindows(FindGameWindowProc, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void AllowAnyProcessForeground() { AllowSetForegroundWindow(ASFW_ANY); }

namespace {

std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

}  // namespace

std::string ForegroundWindowText() {
  HWND window = GetForegroundWindow();
  if (!window) return "no window";
  // Stays "?" when the process cannot be opened or its path not read, so the text still names the
  // window class.
  std::string image = "?";
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id)) {
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
      const wchar_t* name = path;
      // Keeps what follows the last separator: for C:\Games\a.exe size is 14, name ends at offset
      // 9 and 5 characters are converted.
      for (DWORD i = 0; i < size; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') name = path + i + 1;
      }
      image = Utf8(name, static_cast<int>(path + size - name));
    }
    CloseHandle(process);
  }
  wchar_t class_name[129];
  // A failed call returns 0, which Utf8 turns into an empty string, leaving empty parentheses.
  const int length = GetClassNameW(window, class_name, 129);
  return image + " (" + Utf8(class_name, length) + ")";
}

}  // namespace larkmoor::os
