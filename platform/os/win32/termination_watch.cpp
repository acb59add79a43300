/*
 * Passes console control events to the handler of the one active TerminationWatch, which g_handler
 * points to under g_mutex.
 */
#include "platform/os/termination_watch.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace larkmoor::os {
namespace {

std::mutex g_mutex;
TerminationWatch::Handler* g_handler = nullptr;  // the active watch's, under g_mutex

const char* CtrlName(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
      return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
      return "CTRL_SHUTDOWN_EVENT";
  }
  return "console event";
}

// Runs on a thread the system starts for the event.
BOOL WINAPI OnCtrl(DWORD type) {
  // Held while the handler runs, so a watch being destroyed waits for it to return.
  std::lock_guard lock(g_mutex);
  // FALSE hands the event on to the next registered handler, in the end the system's default.
  if (!g_handler || !*g_handler) return FALSE;
  (*g_handler)(CtrlName(type), static_cast<int>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

}  // namespace

struct TerminationWatch::State {
  Handler handler;
};

TerminationWatch::TerminationWatch(Handler handler) {
  std::lock_guard lock(g_mutex);
  // state_ stays empty here, so this watch's destructor leaves the active one alone.
  if (g_handler) return;  // another watch is active
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  g_handler = &state->handler;
  SetConsoleCtrlHandler(&OnCtrl, TRUE);
  state_ = std::move(state);
}

TerminationWatch::~TerminationWatch() {
  if (!state_) return;
  SetConsoleCtrlHandler(&OnCtrl, FALSE);
  std::lock_guard lock(g_mutex);
  // An OnCtrl call that starts late finds null here; the handler itself is destroyed only after
  // this body.
  g_handler = nullptr;
}

}  // namespace larkmoor::os
