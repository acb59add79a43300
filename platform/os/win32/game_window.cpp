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

}  // namespace larkmoor::os
