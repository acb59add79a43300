#pragma once
// What another program may do to a test's window on the X server: destroy it from outside its
// own connection (xdotool's windowclose, an XDestroyWindow on a connection of its own), as a
// window manager or a dying session may. Linux lane only; Wine's windows are not plain X
// windows of the test.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/child_process.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace larkmoor_test {

// The program's path found on PATH; empty when none.
inline std::filesystem::path FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/bin";
  for (size_t start = 0; start <= folders.size();) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, end - start)) / name;
    if (end > start && std::filesystem::exists(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

#if !defined(_WIN32)
// Makes X errors of this process's Xlib connections harmless for the rest of the run: SDL's
// calls on a window destroyed under it (the keyboard grab at its focus loss, its own
// destruction) fail with BadWindow, and Xlib's default handler would end the process. Xlib is
// the one SDL has loaded; false when it has loaded none.
inline bool IgnoreXErrors() {
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!xlib) return false;
  using Handler = int (*)(void*, void*);
  using SetHandler = Handler (*)(Handler);
  auto set = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler"));
  if (set) set([](void*, void*) { return 0; });
  dlclose(xlib);
  return set != nullptr;
}
#endif

// Destroys the X window `window_id`; false when xdotool is missing or fails.
inline bool DestroyWindowFromOutside(uint64_t window_id) {
  const std::filesystem::path xdotool = FindOnPath("xdotool");
  if (xdotool.empty()) return false;
  std::string error;
  const std::vector<std::string> arguments = {"windowclose", std::to_string(window_id)};
  auto child = larkmoor::os::ChildProcess::Start(xdotool, arguments,
                                                 larkmoor::os::ChildProcessOptions{}, &error);
  std::uint32_t status = 1;
  return child && child->Wait(std::chrono::seconds(60), &status) && status == 0;
}

}  // namespace larkmoor_test
