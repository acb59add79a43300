// Keeps the timer frequency the system reports: the title would replace an exact 50 MHz with the
// 49.875 MHz of the console it was written for, which under the runtime lets the audio drift
// out of sync with the notes.

#include <atomic>

#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "src/title_hooks.h"

REXCVAR_DEFINE_BOOL(larkmoor_timer_fix, true, "Larkmoor",
                    "Songs: keep the timer frequency the system reports (the timebase's 50 MHz) "
                    "instead of the original console's 49.875 MHz; false = the original code (the "
                    "audio drifts out of sync with the notes, as on the later Xbox 360 models)");

namespace {
std::atomic<bool> g_logged{false};
}  // namespace

void LarkmoorTimerFrequencyHook(uint32_t* value) {
  if (!FLAGS_larkmoor_timer_fix_storage_.load(std::memory_order_relaxed)) return;
  if (!g_logged.exchange(true)) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[timer] keeping the reported timer frequency (larkmoor_timer_fix)");
  }
  // The title compares this with the reported frequency, never 0, so it keeps that value.
  *value = 0;
}
