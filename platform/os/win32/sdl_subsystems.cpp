#include "platform/os/sdl_subsystems.h"

#include <windows.h>

#include <initializer_list>

namespace larkmoor::os {

void KeepXInputLoaded() {
  static const bool kept = [] {
    // SDL's order: the first of these that loads is the one its gamepads use.
    for (const wchar_t* name : {L"XInput1_4.dll", L"XInput1_3.dll", L"XInput9_1_0.dll"}) {
      const HMODULE library = LoadLibraryW(name);
      if (!library) continue;
      // The load's reference is never given back; pinned, the library also stays when some
      // code frees it once more than it loaded it.
      HMODULE pinned = nullptr;
      GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &pinned);
      return true;
    }
    return false;
  }();
  (void)kept;
}

}  // namespace larkmoor::os
