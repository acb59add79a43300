/*
 * Checks that a stamp opens the input gate for less than 250 ms of fake time, that a later stamp
 * reopens it, and that installing the gates hands the same function to both input features.
 */
#include <gtest/gtest.h>

#include "platform/runtime/input_system.h"
#include "src/input_gate.h"
#include "src/title_hooks.h"
#include "tests/main/guest_fixture.h"

namespace {

using larkmoor_test::FakeTime;

TEST(InputGate, OpenFor250MillisecondsAfterEachStamp) {
  FakeTime time;
  EXPECT_FALSE(larkmoor::InputGateOpen());  // the function never ran
  LarkmoorInputGateStampHook();
  EXPECT_TRUE(larkmoor::InputGateOpen());
  FakeTime::Advance(249'999'999);
  EXPECT_TRUE(larkmoor::InputGateOpen());
  FakeTime::Advance(1);  // exactly 250 ms
  EXPECT_FALSE(larkmoor::InputGateOpen());
  FakeTime::Advance(5'000'000'000);
  EXPECT_FALSE(larkmoor::InputGateOpen());
  LarkmoorInputGateStampHook();  // reopens at the next run
  FakeTime::Advance(249'000'000);
  EXPECT_TRUE(larkmoor::InputGateOpen());
}

TEST(InputGate, InstalledOnBothInputFeatures) {
  larkmoor::InstallInputGates();
  // Compares function addresses, so a wrapper that gives the same answers would fail.
  EXPECT_EQ(rex::input::mnk::tap_gate(), &larkmoor::InputGateOpen);
  EXPECT_EQ(rex::input::remap_gate(), &larkmoor::InputGateOpen);
}

}  // namespace
