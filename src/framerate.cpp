// The title counts many things in presented frames of a 60 Hz vertical blank. With the vertical
// blank faster, these hooks rescale single per-frame values at fixed places in the title's code
// so that they keep the console's speed, time script waits against the clock, and give scripts
// the button presses of the polls they did not see.

#include "src/framerate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/runtime/logging.h"
#include "src/guest_memory.h"
#include "src/host_time.h"
#include "src/title_hooks.h"

REXCVAR_DEFINE_INT32(larkmoor_frame_rate, 60, "Larkmoor",
                     "Frame rate: 60 as on the console, or 120, 144, 160, 165 or 240: the emulated "
                     "vertical blank runs at that rate (video_mode_refresh_rate, set at startup) "
                     "and the game presents on every one; its clock is real time, so it keeps its "
                     "speed");
REXCVAR_DEFINE_BOOL(larkmoor_frame_rate_fix, true, "Larkmoor",
                    "With the vertical blank above 60 Hz: what the game counts in frames keeps the "
                    "console's speed (script waits in game frames, the whammy on sustains, the "
                    "loading screen's animations, clocks counted in vertical blanks) and scripts "
                    "are given the button presses of the frames they skip (false = those run "
                    "faster, to compare)");

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// Per-thread cache of the vertical-blank rate.
thread_local int64_t t_rate_refreshed = 0;
thread_local double t_rate = 60.0;

// The fraction of a step left over by LarkmoorStepCountCarryHook, kept in [0, 1) and shared by all
// its callers.
std::atomic<double> g_step_carry{0.0};

struct FrameAgoRing {
  std::array<int64_t, 8> stamps{};
  std::array<float, 8> values{};
  uint32_t write = 0;
};
std::mutex g_frame_ago_mutex;
std::unordered_map<uint64_t, FrameAgoRing> g_frame_ago;

struct ScriptWait {
  int64_t start = 0;
  int64_t deadline = 0;
};
std::mutex g_wait_mutex;
std::unordered_map<uint32_t, ScriptWait> g_script_waits;
std::atomic<bool> g_wait_logged{false};

// One input record's recent polls. Poll number n lies at index n & 7, so the ring holds the latest
// eight; a key of 0 marks a free slot.
struct InputSource {
  uint32_t key = 0;
  uint32_t count = 0;
  std::array<uint32_t, 8> pressed{};
  std::array<int64_t, 8> stamps{};
};
// What one script has seen of one input record. previous is the poll count before seen, kept so
// that a second call within the same poll gets the same presses.
struct CatchUp {
  uint32_t seen = 0;
  uint32_t previous = 0;
  int64_t last_call = 0;
};
std::mutex g_input_mutex;
std::array<InputSource, 4> g_sources{};
std::unordered_map<uint64_t, CatchUp> g_catch_up;

struct Patch {
  uint32_t key;
  uint32_t patched;
  uint32_t unpatched;
};
struct PatchList {
  uint32_t count = 0;
  std::array<Patch, 4> entries{};
};
// Kept per thread, so the restore must run on the thread whose catch-up filled it.
thread_local PatchList t_patches;

constexpr uint32_t kPressedOffset = 52;
constexpr uint32_t kScriptTypeOffset = 48;
constexpr uint32_t kStepLimitAddress = 0x82A886AC;

// The common gate: the fix is on and the vertical blank is not 60 Hz (NaN counts as not 60).
bool GateOpen(double& rate) {
  // rate stays unset on this path, so callers use it only after a true result.
  if (!FLAGS_larkmoor_frame_rate_fix_storage_.load(std::memory_order_relaxed)) return false;
  rate = larkmoor::RefreshRate();
  return !(rate == 60.0);
}

int32_t Lround32(double value) { return static_cast<int32_t>(std::lround(value)); }

void ScaleFrameCount(PPCRegister& count) {
  double r;
  if (!GateOpen(r)) return;
  // The count is read as a signed 32-bit number and written back sign-extended to the whole
  // register. At 144 Hz a count of 5 becomes 12.
  count.s64 = Lround32(r * count.s32 / 60.0);
}

}  // namespace

namespace larkmoor {

double RefreshRate() {
  const int64_t now = SteadyNanoseconds();
  // A stamp of 0 means this thread has not read the options yet, or was reset.
  if (t_rate_refreshed != 0 && now - t_rate_refreshed <= kSecond) return t_rate;
  t_rate_refreshed = now;
  double rate = 1000.0;
  if (rex::cvar::Query<bool>("vsync")) {
    rate = std::clamp(rex::cvar::Query<double>("video_mode_refresh_rate"), 24.0, 240.0);
  }
  t_rate = rate;
  return rate;
}

void FrameAgoValue(int kind, uint32_t key, double current, PPCRegister& previous) {
  const int64_t now = SteadyNanoseconds();
  const double period = 1.0 / RefreshRate();
  std::lock_guard lock(g_frame_ago_mutex);
  FrameAgoRing& ring = g_frame_ago[(uint64_t{key} << 1) | static_cast<uint64_t>(kind)];
  // At 120 Hz a frame lasts 8.33 ms, so ages from 12.5 to 29.17 ms count as one 60 Hz frame ago.
  const double min_age = 1.0 / 60.0 - 0.5 * period;
  const double max_age = 1.0 / 60.0 + 1.5 * period;
  for (uint32_t back = 1; back <= 8; ++back) {
    const uint32_t i = (ring.write + 8 - back) & 7;
    const double age = static_cast<double>(now - ring.stamps[i]) / 1e9;
    // Going from newest to oldest, the first entry old enough decides. If it is already too old,
    // as after a gap in the calls, previous keeps the value it came with.
    if (age < min_age) continue;
    if (age <= max_age) previous.f64 = ring.values[i];
    break;
  }
  ring.stamps[ring.write] = now;
  ring.values[ring.write] = static_cast<float>(current);
  ring.write = (ring.write + 1) & 7;
}

// The locks are taken one at a time, never nested. Rate caches and patch lists of other threads
// stay as they are.
void ResetFrameRateStateForTesting() {
  t_rate_refreshed = 0;
  g_step_carry.store(0.0);
  {
    std::lock_guard lock(g_frame_ago_mutex);
    g_frame_ago.clear();
  }
  {
    std::lock_guard lock(g_wait_mutex);
    g_script_waits.clear();
  }
  g_wait_logged.store(false);
  {
    std::lock_guard lock(g_input_mutex);
    g_sources = {};
    g_catch_up.clear();
  }
  t_patches.count = 0;
}

}  // namespace larkmoor

void LarkmoorFrameCountScaleHook(PPCRegister& count) { ScaleFrameCount(count); }
void LarkmoorFrameCountScaleHook2(PPCRegister& count) { ScaleFrameCount(count); }
void LarkmoorFrameCountScaleHook3(PPCRegister& count) { ScaleFrameCount(count); }

void LarkmoorFrameCountMatchHook(PPCRegister& count) {
  double r;
  if (!GateOpen(r)) return;
  // The result is either 5 or 0. At 120 Hz the count that stands for 5 is 10, so 10 gives 5 while
  // 9 and 11 give 0.
  count.s64 = count.s32 == Lround32(r * 5.0 / 60.0) ? 5 : 0;
}

void LarkmoorStepScaleHook(PPCRegister& step) {
  double r;
  if (!GateOpen(r)) return;
  step.f64 = (60.0 / r) * step.f64;
}

void LarkmoorStepCountCarryHook(PPCRegister& count) {
  double r;
  if (!GateOpen(r)) return;
  // Whole steps go out and the fraction waits for the next call. At 144 Hz a count of 1 is worth
  // 0.417: three calls from an empty carry give 0, 0 and 1, leaving 0.25.
  const double y = (60.0 / r) * count.s32 + g_step_carry.load(std::memory_order_relaxed);
  const double whole = std::floor(y);
  g_step_carry.store(y - whole, std::memory_order_relaxed);
  count.s64 = static_cast<int64_t>(whole);
}

void LarkmoorStepScaleHook2(PPCRegister& step) {
  double r;
  if (!GateOpen(r)) return;
  step.f64 = static_cast<float>((60.0 / r) * step.f64);
}

void LarkmoorStepClampHook(PPCRegister& value) {
  double r;
  if (!GateOpen(r)) return;
  uint8_t* base = larkmoor::GuestMemoryBase();
  if (!base) return;
  const float limit = std::bit_cast<float>(larkmoor::LoadGuestU32(base, kStepLimitAddress));
  // A zero, negative or NaN limit in guest memory leaves the value alone.
  if (limit > 0.0f && value.f64 > limit) value.f64 = limit;
}

void LarkmoorSixtyWrapHook(PPCRegister& value) {
  double r;
  if (!GateOpen(r)) return;
  // Subtracts the nearest multiple of 60, which brings the value into -30 to 30: 50 becomes -10
  // and 70 becomes 10.
  value.f64 = value.f64 - 60.0 * std::round(value.f64 / 60.0);
}

void LarkmoorDecayScaleHook(PPCRegister& value) {
  double r;
  if (!GateOpen(r)) return;
  // A factor applied once per frame is spread by exponent, not by multiplication: at 120 Hz 0.81
  // becomes 0.9, and two frames of 0.9 give 0.81 again. Zero and negative values stay unchanged.
  if (value.f64 > 0.0) value.f64 = static_cast<float>(std::pow(value.f64, 60.0 / r));
}

void LarkmoorFrameAgoValueHook(PPCRegister& key, PPCRegister& current, PPCRegister& previous) {
  double r;
  if (!GateOpen(r)) return;
  larkmoor::FrameAgoValue(0, key.u32, current.f64, previous);
}

void LarkmoorFrameAgoValueHook2(PPCRegister& key, PPCRegister& current, PPCRegister& previous) {
  double r;
  if (!GateOpen(r)) return;
  larkmoor::FrameAgoValue(1, key.u32, current.f64, previous);
}

// Script waits: kinds whose type word is one of these keep counting presented frames.
void LarkmoorScriptWaitTrackHook(PPCRegister& script, PPCRegister& frames) {
  double r;
  if (!GateOpen(r)) return;
  const uint32_t key = script.u32;
  if (uint8_t* base = larkmoor::GuestMemoryBase()) {
    const uint32_t type = larkmoor::LoadGuestU32(base, key + kScriptTypeOffset);
    // The entry is erased in case the same key was tracked earlier; otherwise
    // LarkmoorFrameWaitCountHook would find the old deadline and overwrite the counter.
    if (type == 0x827BA6B0 || type == 0x74B936AB || type == 0x716BADDC) {
      std::lock_guard lock(g_wait_mutex);
      g_script_waits.erase(key);
      return;
    }
  }
  const int64_t now = larkmoor::SteadyNanoseconds();
  std::lock_guard lock(g_wait_mutex);
  ScriptWait& wait = g_script_waits[key];
  // Continuing from the old deadline keeps back-to-back waits from drifting.
  const double tolerance = 1.5 / r * 1e9;
  int64_t start = now;
  // A wait that starts within one and a half frames of the old deadline, 12.5 ms at 120 Hz, counts
  // as following on from it.
  if (wait.deadline != 0 && std::abs(static_cast<double>(now - wait.deadline)) <= tolerance) {
    start = wait.deadline;
  }
  wait.start = start;
  wait.deadline = start + static_cast<int64_t>(std::trunc(frames.s32 / 60.0 * 1e9));
}

void LarkmoorFrameWaitCountHook(PPCRegister& script, PPCRegister& counter) {
  double r;
  if (!GateOpen(r)) return;
  int64_t deadline;
  {
    std::lock_guard lock(g_wait_mutex);
    auto it = g_script_waits.find(script.u32);
    if (it == g_script_waits.end()) return;
    // Copied out so that the lock is not held while logging. The entry stays in the table because
    // the next wait may continue from its deadline.
    deadline = it->second.deadline;
  }
  if (!g_wait_logged.exchange(true)) {
    rex::LogInfo(rex::CoreLogCategory(),
                 "[frame rate] script waits in game frames last as at 60 FPS (vblank at {:.0f} Hz)",
                 r);
  }
  // At 120 Hz, less than 12.5 ms left gives 1 and so ends the wait; anything more gives 2.
  const int64_t now = larkmoor::SteadyNanoseconds();
  // The title decrements this and stores it back: 0 ends the wait, 1 keeps it going.
  counter.s64 = static_cast<double>(deadline - now) / 1e9 < 1.5 / r ? 1 : 2;
}

void LarkmoorInputHistoryHook(PPCRegister& record, PPCRegister& pressed) {
  double r;
  if (!GateOpen(r)) return;
  const uint32_t key = record.u32;
  const int64_t now = larkmoor::SteadyNanoseconds();
  std::lock_guard lock(g_input_mutex);
  for (InputSource& source : g_sources) {
    // Slots fill in order and are not released between resets, so a known record is met before any
    // free slot.
    if (source.key != key && source.key != 0) continue;
    source.key = key;
    source.count += 1;
    const uint32_t i = source.count & 7;
    source.pressed[i] = pressed.u32;
    source.stamps[i] = now;
    return;
  }
  // A fifth input record is not tracked.
}

void LarkmoorScriptInputCatchUpHook(PPCRegister& script) {
  // Cleared before the gate, so that patches left from an earlier call cannot be restored later,
  // even when this call does nothing.
  t_patches.count = 0;
  double r;
  if (!GateOpen(r)) return;
  uint8_t* base = larkmoor::GuestMemoryBase();
  if (!base) return;
  const int64_t now = larkmoor::SteadyNanoseconds();
  std::lock_guard lock(g_input_mutex);
  if (g_catch_up.size() > 256) {
    std::erase_if(g_catch_up,
                  [now](const auto& entry) { return now - entry.second.last_call > kSecond; });
  }
  // At 120 Hz presses up to 25 ms old count, and a script not called for more than 100 ms starts
  // afresh.
  const double window = (1.0 / r + 1.0 / 60.0) * 1e9;
  const double stale = 4.0 * window;
  for (const InputSource& source : g_sources) {
    const uint32_t k = source.key;
    if (k == 0) continue;
    CatchUp& entry = g_catch_up[(uint64_t{script.u32} << 32) | k];
    const uint32_t polls = source.count;
    uint32_t seen;
    if (entry.last_call != 0 && static_cast<double>(now - entry.last_call) <= stale) {
      // No poll has come since the last call, so the range starts where it did then.
      if (entry.seen == polls) {
        seen = entry.previous;
      } else {
        entry.previous = entry.seen;
        seen = entry.seen;
        entry.seen = polls;
      }
    } else {
      // A first or stale call only notes the current count: the range below comes out empty and no
      // old presses are given.
      entry.seen = entry.previous = seen = polls;
    }
    entry.last_call = now;
    // The newest poll is left out: the title's word already holds it.
    const uint32_t first = std::max(polls < 8 ? 1u : polls - 7u, seen + 1u);
    uint32_t bits = 0;
    // With 13 polls counted and 10 seen, polls 11 and 12 are gathered; with 2 seen, the range
    // starts at 6, the oldest poll still in the ring.
    for (uint32_t i = first; i < polls; ++i) {
      if (static_cast<double>(now - source.stamps[i & 7]) <= window) bits |= source.pressed[i & 7];
    }
    const uint32_t word = larkmoor::LoadGuestU32(base, k + kPressedOffset);
    if ((bits & ~word) == 0) continue;
    larkmoor::StoreGuestU32(base, k + kPressedOffset, word | bits);
    if (t_patches.count < t_patches.entries.size()) {
      t_patches.entries[t_patches.count++] = {k, word | bits, word};
    }
  }
}

void LarkmoorScriptInputRestoreHook() {
  // The gate is not asked here, so patches are undone even if the option was switched off in
  // between.
  if (uint8_t* base = larkmoor::GuestMemoryBase()) {
    for (uint32_t i = 0; i < t_patches.count; ++i) {
      const Patch& patch = t_patches.entries[i];
      // A word the title changed in the meantime is left alone.
      if (larkmoor::LoadGuestU32(base, patch.key + kPressedOffset) == patch.patched) {
        larkmoor::StoreGuestU32(base, patch.key + kPressedOffset, patch.unpatched);
      }
    }
  }
  t_patches.count = 0;
}
