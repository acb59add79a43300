#pragma once
// The hooks that turn the title's polling waits (job workers, the main thread waiting for its
// jobs, the render thread waiting for the vertical blank) into blocking waits, bounded spins
// or sleeps, and their options.

#include <cstdint>

#include "platform/runtime/cvar.h"

REXCVAR_DECLARE_INT32(larkmoor_wait_sleep_us);
REXCVAR_DECLARE_INT32(larkmoor_wait_spin_us);
REXCVAR_DECLARE_BOOL(larkmoor_job_wake_one);
REXCVAR_DECLARE_BOOL(larkmoor_wait_smart);

namespace larkmoor {

// One polling wait in progress: when it began and when it last took a step.
struct BackoffState {
  int64_t wait_start = 0;
  int64_t last_call = 0;
};

// One step of a polling wait: a processor pause for the first larkmoor_wait_spin_us of the
// wait, then sleeps of larkmoor_wait_sleep_us. A step more than 1 ms after the previous one
// starts a new wait.
void WaitBackoff(BackoffState& state);

// How this thread's latest job-worker wait ended (for diagnostics and tests).
enum class JobWaitEnd { kNone, kJobEvent, kTimer, kWakeOne, kBackoff };
JobWaitEnd LastJobWaitEnd();

// The waitable timer of this thread's job-worker waits: none yet (or none could be made), a
// high-resolution one, or a plain one the system's tick rounds (the flag was refused).
enum class JobTimerKind { kNone, kHighResolution, kTick };
JobTimerKind ThreadJobTimerKind();

}  // namespace larkmoor
