// Stands in for EnumWindows with the launcher's test of whether the game's window is on screen
// (visible, without owner, not a tool window), and for AllowSetForegroundWindow. On Linux the
// windows are X11's: a viewable top-level window whose _NET_WM_PID is the process, neither
// transient for another window nor of the utility type.
#pragma once

#include <cstdint>
#include <string>

namespace larkmoor::os {

// True when process `process_id` shows a window that counts as its main window. False without
// a window system to ask (no X11 display on Linux): the launcher then never hides.
bool ProcessShowsMainWindow(std::uint32_t process_id);

// Lets the next started program take the foreground (Windows: AllowSetForegroundWindow with
// ASFW_ANY). Nothing on Linux.
void AllowAnyProcessForeground();

// The window that has the foreground, as the launcher's focus-lost line names it: "no window"
// when none has it, else its program's file name ("?" when unknown), " (", its class, ")".
// Windows: GetForegroundWindow, QueryFullProcessImageNameW and GetClassNameW; X11: the root's
// _NET_ACTIVE_WINDOW, /proc/<_NET_WM_PID>/comm and WM_CLASS.
std::string ForegroundWindowText();

}  // namespace larkmoor::os
