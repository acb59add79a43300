// Starts the run log with its crash handler in LARKMOOR_PROBE_FOLDER, logs one line and
// crashes by writing through a null pointer.
#include <cstdio>

#include "launcher/app/run_log.h"
#include "platform/os/environment.h"
#include "platform/os/path_text.h"

namespace {

// Not inlined, so that the crash has a frame of its own in the backtrace.
[[gnu::noinline]] void CrashHere(volatile int* target) { *target = 1; }

}  // namespace

int main() {
  const auto folder = larkmoor::os::EnvironmentValue("LARKMOOR_PROBE_FOLDER").value_or(".");
  launcher::StartLog(larkmoor::os::PathFromUtf8(folder));
  launcher::Log("about to crash");
  volatile int* nowhere = nullptr;
  CrashHere(nowhere);
  std::puts("still here");
  return 0;
}
