#pragma once
// The frame-rate options, the vertical-blank rate every frame-rate hook reads, and the shared
// routine of the hooks that compare a value against its state one 60 Hz frame ago.

#include <cstdint>

#include "platform/runtime/cvar.h"
#include "platform/runtime/ppc_context.h"

REXCVAR_DECLARE_INT32(larkmoor_frame_rate);
REXCVAR_DECLARE_BOOL(larkmoor_frame_rate_fix);

namespace larkmoor {

// The emulated vertical-blank rate in Hz: 1000 with vsync off, else video_mode_refresh_rate
// clamped to 24..240. Cached per thread for one second.
double RefreshRate();

// Writes into `previous` the value recorded about one 60 Hz frame ago under (key, kind), when
// there is one, and records `current`.
void FrameAgoValue(int kind, uint32_t key, double current, PPCRegister& previous);

// Empties the frame-rate hooks' process-wide tables and this thread's rate cache, for tests.
void ResetFrameRateStateForTesting();

}  // namespace larkmoor
