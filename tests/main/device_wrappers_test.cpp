// The device-call wrappers: with nothing observing they are the title's functions; with the
// observed byte set the renderer's enter and exit run around each body, nested calls included.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "src/device_wrappers.h"
#include "src/title_hooks.h"
#include "tests/main/guest_fixture.h"

namespace {

using larkmoor_test::MakeContext;
using larkmoor_test::SetBody;

struct Event {
  std::string what;  // "enter", "exit" or "body"
  uint32_t index_or_address;
  uint32_t depth;
  bool operator==(const Event&) const = default;
};
std::vector<Event> g_events;

void Listen(uint8_t index, bool enter, uint32_t depth, PPCContext&, uint8_t*) {
  g_events.push_back({enter ? "enter" : "exit", index, depth});
}

class DeviceWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    dudovu_z_orovorad::SetDeviceCallListener(&Listen);
    for (const auto& w : larkmoor::kDeviceWrappers) {
      const uint32_t address = w.guest_address;
      // A body in the generated form: reads its arguments, leaves a result and touches memory.
      SetBody(address, [address](PPCContext& ctx, uint8_t* base) {
        g_events.push_back({"body", address, 0});
        ctx.r3.u64 = ctx.r3.u64 * 2 + ctx.r4.u32;
        base[0x1000] += 1;
      });
    }
  }
  void TearDown() override {
    dudovu_z_orovorad::SetDeviceCallListener(nullptr);
    dudovu_z_orovorad::guest_calls_observed.store(0);
    larkmoor_test::ClearBodies();
  }
  uint8_t memory_[0x2000] = {};
};

TEST_F(DeviceWrappers, TableMatchesTheRendererRows) {
  std::set<uint8_t> indices;
  std::set<uint32_t> addresses;
  for (const auto& w : larkmoor::kDeviceWrappers) {
    ASSERT_LT(w.index, dudovu_z_orovorad::kDeviceCallCount);
    EXPECT_STREQ(dudovu_z_orovorad::DeviceCallInfoFor(w.index).name, w.name);
    indices.insert(w.index);
    addresses.insert(w.guest_address);
    EXPECT_NE(w.wrapper, w.body);
  }
  EXPECT_EQ(indices.size(), 36u);
  EXPECT_EQ(addresses.size(), 36u);
  // EndVertices, BeginZPass and EndZPass have no wrapper.
  for (uint8_t unwrapped : {5, 13, 14}) EXPECT_EQ(indices.count(unwrapped), 0u);
}

TEST_F(DeviceWrappers, UnobservedCallsAreTheTitlesFunctions) {
  ASSERT_FALSE(dudovu_z_orovorad::GuestCallsObserved());
  for (const auto& w : larkmoor::kDeviceWrappers) {
    g_events.clear();
    auto ctx = MakeContext();
    ctx->r3.u64 = 21;
    ctx->r4.u64 = 0xFFFFFFFF00000001ull;
    auto expected = MakeContext();
    *expected = *ctx;
    w.body(*expected, memory_);
    w.wrapper(*ctx, memory_);
    EXPECT_EQ(std::memcmp(ctx.get(), expected.get(), sizeof(PPCContext)), 0) << w.name;
    EXPECT_EQ(ctx->r3.u64, 43u);
    // Two bodies ran (the reference and the wrapped one), and no hook.
    ASSERT_EQ(g_events.size(), 2u) << w.name;
    EXPECT_EQ(g_events[1], (Event{"body", w.guest_address, 0}));
  }
  EXPECT_EQ(memory_[0x1000], 72);
}

TEST_F(DeviceWrappers, ObservedCallsRunEnterBodyExit) {
  dudovu_z_orovorad::guest_calls_observed.store(1);
  for (const auto& w : larkmoor::kDeviceWrappers) {
    g_events.clear();
    auto ctx = MakeContext();
    ctx->r3.u64 = 1;
    w.wrapper(*ctx, memory_);
    EXPECT_EQ(ctx->r3.u64, 2u);
    const std::vector<Event> want = {
        {"enter", w.index, 1}, {"body", w.guest_address, 0}, {"exit", w.index, 1}};
    EXPECT_EQ(g_events, want) << w.name;
  }
}

TEST_F(DeviceWrappers, NestedCallsComeBetweenTheOuterPair) {
  dudovu_z_orovorad::guest_calls_observed.store(1);
  // The title's Present calls its Swap, which calls its KickSegment.
  SetBody(0x821C4040, [](PPCContext& ctx, uint8_t* base) {
    g_events.push_back({"body", 0x821C4040, 0});
    LarkmoorD3DSwapHook(ctx, base);
  });
  SetBody(0x821C3B50, [](PPCContext& ctx, uint8_t* base) {
    g_events.push_back({"body", 0x821C3B50, 0});
    LarkmoorD3DKickSegmentHook(ctx, base);
  });
  auto ctx = MakeContext();
  const uint64_t frames = dudovu_z_orovorad::FrameNumber();
  LarkmoorD3DPresentHook(*ctx, memory_);
  const std::vector<Event> want = {
      {"enter", 38, 1},        {"body", 0x821C4040, 0}, {"enter", 37, 2},
      {"body", 0x821C3B50, 0}, {"enter", 32, 3},        {"body", 0x821BBE50, 0},
      {"exit", 32, 3},         {"exit", 37, 2},         {"exit", 38, 1}};
  EXPECT_EQ(g_events, want);
  // An outermost Present ends a frame.
  EXPECT_EQ(dudovu_z_orovorad::FrameNumber(), frames + 1);
}

}  // namespace
