// Evidence of the launcher's own failures, next to its run log: a dump file when it crashes,
// when its main loop stalls for 3 s, when its window stops answering, and when closing takes
// 10 s or more. The crash is caught by the crash handler that StartLog installs; the rest by a
// watchdog thread that checks the main loop's heartbeat and the window every half second.
#pragma once

#include <cstdint>

#include "platform/os/crash_dump.h"

namespace launcher {

// The crash handler: logs "crashed: ..." when the log's lock is free at once and writes
// launcher_<run>_crash.dmp, for the first crash only. Async-signal-safe.
void CrashFilter(const larkmoor::os::CrashReport& report);

// Writes launcher_<run>_<kind>.dmp into the log folder (`crash` when called for a crash, else
// null). False without a log folder or dump writer, or when the dump fails.
bool WriteDump(const char* kind, const larkmoor::os::CrashReport* crash);

// UI thread, at the start of every main-loop pass: the heartbeat.
void MarkMainLoopAlive();
// UI thread: the main loop may stand still without being stalled (an error box is up, the game
// runs). Also tells the window hang test that the UI thread's events are taken care of.
void SetMainLoopBlocked(bool blocked);

// `window` is the platform's window for the hang test (null: no hang test). Does nothing when a
// watchdog already runs; without a thread the launcher runs on without a watchdog.
void StartWatchdog(void* window);
// Closing has begun: from now on only the closing test runs. Nothing without a watchdog.
void MarkClosing();
// Ends and joins the watchdog thread (waiting for a dump in progress). Nothing without one.
void StopWatchdog();

}  // namespace launcher
