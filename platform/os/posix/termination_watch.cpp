/*
 * Turns termination signals into ordinary calls on a watch thread. The signal handler writes the
 * signal number into a pipe; the thread reads it and calls the given handler with a name and an
 * exit code. One watch can be active at a time, and destroying it restores the earlier signal
 * actions and joins the thread.
 */
#include "platform/os/termination_watch.h"

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace larkmoor::os {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// The write end of the active watch's pipe, for the signal handler; -1 when none is active.
std::atomic<int> g_write_fd{-1};

// Runs in signal context, so it keeps to an atomic load and write, with no locks or allocation.
void OnSignal(int signal) {
  const int fd = g_write_fd.load(std::memory_order_acquire);
  if (fd < 0) return;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // write may change errno, which the interrupted code could be about to read.
  const int saved_errno = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  errno = saved_errno;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  return "signal";
}

}  // namespace

struct TerminationWatch::State {
  int read_fd = -1;
  int write_fd = -1;
  // Actions in force before the watch, in the order of kSignals, for the destructor to put back.
  struct sigaction previous[kSignalCount] = {};
  std::thread thread;
};

TerminationWatch::TerminationWatch(Handler handler) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  int expected = -1;
  // Claims the single slot atomically. The pipe must exist by now, because a signal handled from
  // here on writes to it.
  if (!g_write_fd.compare_exchange_strong(expected, fds[1], std::memory_order_acq_rel)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;  // another watch is active
  }
  auto state = std::make_unique<State>();
  state->read_fd = fds[0];
  state->write_fd = fds[1];
  struct sigaction action = {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls are restarted where the kernel allows it, instead of failing with
  // EINTR in unrelated code.
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &state->previous[i]);
  state->thread = std::thread([read_fd = fds[0], handler = std::move(handler)] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(read_fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      // No signal has number 0, so a zero byte can serve as the stop request.
      if (n <= 0 || byte == 0) return;  // the watch ends
      // The code follows the shell convention: SIGTERM is 15, giving 143.
      if (handler) handler(SignalName(byte), 128 + byte);
    }
  });
  state_ = std::move(state);
}

TerminationWatch::~TerminationWatch() {
  // Without state the constructor claimed nothing, so there is nothing to undo.
  if (!state_) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &state_->previous[i], nullptr);
  g_write_fd.store(-1, std::memory_order_release);
  const unsigned char stop = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(state_->write_fd, &stop, 1);
  // The pipe is closed after the join, since the thread reads from it until the stop byte arrives.
  // The handler must not destroy the watch, as the thread would then join itself.
  state_->thread.join();
  ::close(state_->read_fd);
  ::close(state_->write_fd);
}

}  // namespace larkmoor::os
