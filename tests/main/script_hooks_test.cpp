// Script waits timed against the clock and the presses of the polls a script did not see,
// driven over guest memory through hand-written copies of the title's sequences.

#include <vector>

#include <gtest/gtest.h>

#include "generated/default/larkmoor_pch.h"
#include "platform/runtime/cvar.h"
#include "src/framerate.h"
#include "src/title_hooks.h"
#include "tests/main/guest_fixture.h"

namespace {

using larkmoor_test::FakeTime;
using larkmoor_test::GuestEnvironment;
using larkmoor_test::SetVerticalBlank;

constexpr int64_t kMs = 1'000'000;
constexpr uint32_t kScript = 0x82C00000;
constexpr uint32_t kOtherScript = 0x82C00100;

PPCRegister General(int64_t value) {
  PPCRegister r;
  r.s64 = value;
  return r;
}

class ScriptHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    larkmoor::ResetFrameRateStateForTesting();
    SetVerticalBlank(120, true);
  }
  void TearDown() override {
    rex::cvar::SetFlagByName("larkmoor_frame_rate_fix", "true");
    SetVerticalBlank(60, true);
  }

  // The title's script wait: starts a wait of `frames` on the script object.
  static void StartWait(uint32_t script, int32_t frames) {
    PPCRegister r3 = General(script), r4 = General(frames);
    LarkmoorScriptWaitTrackHook(r3, r4);
  }
  // The title's per-frame countdown with counter 5: what it stores back after the hook.
  static int64_t CountDown(uint32_t script) {
    PPCRegister r3 = General(script), r11 = General(5);
    LarkmoorFrameWaitCountHook(r3, r11);
    return r11.s64 - 1;
  }
  FakeTime time_;
};

TEST_F(ScriptHooks, WaitEndsWithinOneAndAHalfFramesOfItsDeadline) {
  const int64_t t = FakeTime::Now();
  StartWait(kScript, 60);  // one second at 60 Hz
  EXPECT_EQ(CountDown(kScript), 1);
  FakeTime::Set(t + 1000 * kMs - 12'600'000);  // 12.6 ms before: still waiting
  EXPECT_EQ(CountDown(kScript), 1);
  FakeTime::Set(t + 1000 * kMs - 12'400'000);  // within 12.5 ms (1.5 frames at 120 Hz)
  EXPECT_EQ(CountDown(kScript), 0);
  // A script without an entry counts frames as the title does.
  EXPECT_EQ(CountDown(kOtherScript), 4);
}

TEST_F(ScriptHooks, BackToBackWaitsContinueFromTheDeadline) {
  const int64_t t = FakeTime::Now();
  StartWait(kScript, 60);
  FakeTime::Set(t + 1000 * kMs + 5 * kMs);  // a little late, within 1.5 frames
  StartWait(kScript, 30);
  const int64_t deadline = t + 1500 * kMs;  // from the old deadline, not from now
  FakeTime::Set(deadline - 13 * kMs);
  EXPECT_EQ(CountDown(kScript), 1);
  FakeTime::Set(deadline - 12 * kMs);
  EXPECT_EQ(CountDown(kScript), 0);
  // Started long after the deadline, a wait begins now.
  FakeTime::Set(deadline + 100 * kMs);
  StartWait(kScript, 6);
  FakeTime::Set(deadline + 100 * kMs + 100 * kMs - 13 * kMs);
  EXPECT_EQ(CountDown(kScript), 1);
}

TEST_F(ScriptHooks, FrameCountedKindsLoseTheirEntry) {
  GuestEnvironment env;
  StartWait(kScript, 60);
  ppc_store<uint32_t>(env.base(), kScript + 48, 0x827BA6B0);
  StartWait(kScript, 60);
  EXPECT_EQ(CountDown(kScript), 4);  // counts frames again
  for (uint32_t kind : {0x74B936ABu, 0x716BADDCu}) {
    ppc_store<uint32_t>(env.base(), kOtherScript + 48, 0);
    StartWait(kOtherScript, 60);
    EXPECT_EQ(CountDown(kOtherScript), 1);
    ppc_store<uint32_t>(env.base(), kOtherScript + 48, kind);
    StartWait(kOtherScript, 60);
    EXPECT_EQ(CountDown(kOtherScript), 4);
  }
}

TEST_F(ScriptHooks, ClosedGateTracksNothing) {
  for (int variant = 0; variant < 2; ++variant) {
    larkmoor::ResetFrameRateStateForTesting();
    if (variant == 0) {
      rex::cvar::SetFlagByName("larkmoor_frame_rate_fix", "false");
    } else {
      rex::cvar::SetFlagByName("larkmoor_frame_rate_fix", "true");
      SetVerticalBlank(60, true);
    }
    StartWait(kScript, 60);
    EXPECT_EQ(CountDown(kScript), 4) << variant;
  }
}

// Input records and the title's poll and script-input function around the hooks.
class SkippedPresses : public ScriptHooks {
 protected:
  static constexpr uint32_t kRecord = 0x82D00000;
  static constexpr int64_t kPoll = 1'000'000'000 / 120;

  void Poll(uint32_t record, uint32_t pressed) {
    FakeTime::Advance(kPoll);
    ppc_store<uint32_t>(env_.base(), record + 52, pressed);
    PPCRegister key = General(record), r8 = General(pressed);
    LarkmoorInputHistoryHook(key, r8);
  }
  // The script-input function 0x823E1078: what the script reads of the pressed word.
  uint32_t RunScript(uint32_t script, uint32_t record = kRecord) {
    PPCRegister r4 = General(script);
    LarkmoorScriptInputCatchUpHook(r4);
    const uint32_t seen = ppc_load<uint32_t>(env_.base(), record + 52);
    LarkmoorScriptInputRestoreHook();
    return seen;
  }
  uint32_t Word(uint32_t record = kRecord) { return ppc_load<uint32_t>(env_.base(), record + 52); }

  GuestEnvironment env_;
};

TEST_F(SkippedPresses, ScriptCalledEveryOtherPollGetsTheSkippedPress) {
  Poll(kRecord, 0);
  EXPECT_EQ(RunScript(kScript), 0u);  // first seen: nothing extra
  Poll(kRecord, 0x10);                // the script skips this poll
  Poll(kRecord, 0x01);
  EXPECT_EQ(RunScript(kScript), 0x11u);
  EXPECT_EQ(Word(), 0x01u);  // restored after the call
  Poll(kRecord, 0x20);
  Poll(kRecord, 0x00);
  EXPECT_EQ(RunScript(kScript), 0x20u);
  EXPECT_EQ(Word(), 0x00u);
  // Another script has its own record of what it saw.
  EXPECT_EQ(RunScript(kOtherScript), 0x00u);
}

TEST_F(SkippedPresses, WordTheTitleChangedIsNotRestored) {
  Poll(kRecord, 0);
  RunScript(kScript);
  Poll(kRecord, 0x10);
  Poll(kRecord, 0x01);
  PPCRegister r4 = General(kScript);
  LarkmoorScriptInputCatchUpHook(r4);
  EXPECT_EQ(Word(), 0x11u);
  ppc_store<uint32_t>(env_.base(), kRecord + 52, 0x80);  // the title writes meanwhile
  LarkmoorScriptInputRestoreHook();
  EXPECT_EQ(Word(), 0x80u);
}

TEST_F(SkippedPresses, OldOrStalePressesAreNeverGiven) {
  // Not seen for more than 4 x (1/120 + 1/60) s: no extras.
  Poll(kRecord, 0);
  RunScript(kScript);
  Poll(kRecord, 0x10);
  FakeTime::Advance(101 * kMs);
  Poll(kRecord, 0x01);
  EXPECT_EQ(RunScript(kScript), 0x01u);

  // A press older than the window (1/120 + 1/60 s = 25 ms) is dropped.
  Poll(kRecord, 0x40);
  FakeTime::Advance(20 * kMs);
  Poll(kRecord, 0x02);
  EXPECT_EQ(RunScript(kScript), 0x02u);

  // More than 7 polls back is never given, however fresh.
  RunScript(kScript);
  Poll(kRecord, 0x100);  // 9 polls before the newest
  for (int i = 0; i < 8; ++i) {
    FakeTime::Advance(-kPoll + 1'000'000);  // keep them all inside the window
    Poll(kRecord, 0);
  }
  EXPECT_EQ(RunScript(kScript) & 0x100u, 0u);
}

TEST_F(SkippedPresses, FifthRecordIsNotTracked) {
  const uint32_t records[5] = {kRecord, kRecord + 0x100, kRecord + 0x200, kRecord + 0x300,
                               kRecord + 0x400};
  for (uint32_t r : records) Poll(r, 0);
  RunScript(kScript, records[4]);
  for (uint32_t r : records) Poll(r, 0x10);
  for (uint32_t r : records) Poll(r, 0x01);
  EXPECT_EQ(RunScript(kScript, records[4]), 0x01u);  // untracked
  EXPECT_EQ(Word(records[0]), 0x01u);
}

TEST_F(SkippedPresses, ClosedGateStillEmptiesThePatchList) {
  Poll(kRecord, 0);
  RunScript(kScript);
  Poll(kRecord, 0x10);
  Poll(kRecord, 0x01);
  PPCRegister r4 = General(kScript);
  LarkmoorScriptInputCatchUpHook(r4);
  ASSERT_EQ(Word(), 0x11u);
  // The next entry, with the gate closed, patches nothing and forgets the earlier patch.
  rex::cvar::SetFlagByName("larkmoor_frame_rate_fix", "false");
  LarkmoorScriptInputCatchUpHook(r4);
  LarkmoorScriptInputRestoreHook();
  EXPECT_EQ(Word(), 0x11u);
}

}  // namespace
