// Stands in for SetConsoleCtrlHandler as a program keeps answering a request to end it while
// it waits in a modal call (a message box); on Linux: SIGTERM, SIGINT and SIGHUP, caught into a
// pipe and handled on a thread of the watch's own, never in the signal handler.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace larkmoor::os {

class TerminationWatch {
 public:
  // `reason` names the request ("SIGTERM", "CTRL_CLOSE_EVENT", ...); `exit_code` is the code
  // the system gives a program that such a request ends (Linux: 128 + the signal; Windows:
  // STATUS_CONTROL_C_EXIT). The handler runs on another thread and is expected to end the
  // process. While the watch lives, requests no longer reach the handlers that were there
  // before (SDL's, which only queue a quit event nobody reads during a modal call); they are
  // restored when it is destroyed. One watch at a time: a second one made meanwhile does
  // nothing.
  using Handler = std::function<void(std::string_view reason, int exit_code)>;
  explicit TerminationWatch(Handler handler);
  ~TerminationWatch();
  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace larkmoor::os
