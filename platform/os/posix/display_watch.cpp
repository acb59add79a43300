#include "platform/os/display_watch.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <utility>

namespace larkmoor::os {
namespace {

// Xlib's handler takes no user data: the process's one handler lives here.
std::function<void(std::string_view)>& Handler() {
  static std::function<void(std::string_view)> handler;
  return handler;
}

int OnIoError(Display*) {
  if (const auto& handler = Handler()) handler("the connection to the X server was lost");
  std::_Exit(1);
}

}  // namespace

void OnDisplayConnectionLost(std::function<void(std::string_view reason)> handler) {
  Handler() = std::move(handler);
  XSetIOErrorHandler(Handler() ? &OnIoError : nullptr);
}

}  // namespace larkmoor::os
