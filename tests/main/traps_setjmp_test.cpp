// Guest traps and the title's setjmp/longjmp carried over to the host's, driven through guest
// functions written in the generated form.

#include <bit>
#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "generated/default/larkmoor_pch.h"
#include "tests/main/guest_fixture.h"

namespace {

using larkmoor_test::GuestEnvironment;
using larkmoor_test::MakeContext;

class Traps : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    rex::AddSink(sink_);
    rex::SetLogLevel("cpu", spdlog::level::debug);
  }
  void TearDown() override { rex::RemoveSink(sink_); }
  // What was logged, without the time and thread fields: "[cpu] [level] message".
  std::string Take() {
    rex::FlushLogging();
    std::string text = out_.str();
    out_.str("");
    if (text.empty()) return text;
    const auto category = text.find("[cpu]");
    const auto thread = text.find("] [t", category);
    const auto message = text.find("] ", thread + 1);
    if (category == std::string::npos || thread == std::string::npos) return text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.substr(category, thread + 1 - category) + text.substr(message + 1);
  }
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(Traps, EachTypeLogsItsMessageAndReturns) {
  GuestEnvironment env;
  auto ctx = MakeContext();
  struct Case {
    uint16_t type;
    const char* expect;  // empty: nothing logged
  };
  for (const Case& c : {Case{0, "[cpu] [warning] tw/td trap hit (type 0)"},
                        Case{22, "[cpu] [warning] tw/td trap hit (type 22)"}, Case{25, ""},
                        Case{1, "[cpu] [warning] Unknown trap type 1"},
                        Case{30, "[cpu] [warning] Unknown trap type 30"}}) {
    ppc_trap(*ctx, env.base(), c.type);
    EXPECT_EQ(Take(), c.expect) << c.type;
  }
}

TEST_F(Traps, ServiceTrapPrintsTheGuestsText) {
  GuestEnvironment env;
  std::memcpy(env.base() + ppc_host_offset(0x82A10000), "HELLO world", 11);
  auto ctx = MakeContext();
  ctx->r3.u64 = 0xFFFFFFFF82A10000ull;  // only the low 32 bits are the address
  ctx->r4.u64 = 0x00010005;             // only the low 16 bits are the length
  for (uint16_t type : {20, 26}) {
    ppc_trap(*ctx, env.base(), type);
    EXPECT_EQ(Take(), "[cpu] [debug] (service trap) HELLO") << type;
  }
  // A text in the top physical range goes through the address rule.
  std::memcpy(env.base() + ppc_host_offset(0xE0000010), "TOP", 3);
  ctx->r3.u64 = 0xE0000010;
  ctx->r4.u64 = 3;
  ppc_trap(*ctx, env.base(), 20);
  EXPECT_EQ(Take(), "[cpu] [debug] (service trap) TOP");
}

constexpr uint32_t kJumpBuffer = 0x82A20000;

// Fills every register with values derived from a seed, to see what a longjmp brings back.
void Scribble(PPCContext& ctx, uint8_t seed) { std::memset(&ctx, seed, sizeof(PPCContext)); }

// Generated form: the title's deep function that longjmps (r3 = buffer, r4 = 1) after it has
// changed every register, fpscr and the vector registers included.
PPC_FUNC(sub_82FF0300) {
  (void)base;
  Scribble(ctx, 0x5A);
  ctx.fpscr = 0x9FC0;
  ctx.v127.u64[1] = 0xDEADBEEF;
  ctx.r3.u64 = kJumpBuffer;
  ctx.r4.u64 = 1;
  ppc_longjmp(ctx.r3.u32, ctx.r4.s32);
}

// Generated form: a function between the two that holds nothing with a destructor.
PPC_FUNC(sub_82FF0200) {
  ctx.r31.u64 = 0x31;
  PPC_CALL_FUNC(sub_82FF0300, 0x82FF0204);
}

// Generated form: the title's function with a setjmp site; returns r3 = 100 + the setjmp result
// on the way through longjmp, and keeps the context it restored in `seen`.
PPCContext* g_seen = nullptr;
PPC_FUNC(sub_82FF0100) {
  PPCContext snapshot;
  int32_t result;
  ctx.r3.u64 = kJumpBuffer;
  PPC_GUEST_SETJMP(snapshot, result);
  if (result == 0) {
    PPC_CALL_FUNC(sub_82FF0200, 0x82FF0104);
    ctx.r3.u64 = 0;  // not reached
    return;
  }
  *g_seen = ctx;
  ctx.r3.u64 = 100 + result;
}

TEST(GuestSetjmp, LongjmpRestoresTheWholeContext) {
  auto ctx = MakeContext();
  auto seen = MakeContext();
  g_seen = seen.get();
  uint8_t base[16] = {};
  Scribble(*ctx, 0x11);
  ctx->fpscr = 0x1F80;
  for (int i = 0; i < 128; ++i) ctx->vr(i).u64[0] = 0x1000 + i;
  ctx->r3.u64 = kJumpBuffer;
  auto at_setjmp = MakeContext();
  *at_setjmp = *ctx;

  sub_82FF0100(*ctx, base);
  EXPECT_EQ(ctx->r3.u64, 101u);
  // The context right after the longjmp equals the snapshot the setjmp site took.
  EXPECT_EQ(std::memcmp(seen.get(), at_setjmp.get(), sizeof(PPCContext)), 0);
  EXPECT_EQ(seen->fpscr, 0x1F80u);
  EXPECT_EQ(seen->v127.u64[0], 0x1000u + 127);
}

TEST(GuestSetjmp, TwoSetjmpsOnOneBufferShareAnEntryAndTheLaterWins) {
  auto owner = MakeContext();
  PPCContext& ctx = *owner;
  ctx.r3.u64 = kJumpBuffer + 0x100;
  PPCContext snapshot;
  int32_t result;
  PPC_GUEST_SETJMP(snapshot, result);
  if (result != 0) {
    ADD_FAILURE() << "the longjmp landed at the earlier setjmp";
    return;
  }
  const size_t entries = ppc_setjmp_table().size();
  PPC_GUEST_SETJMP(snapshot, result);
  if (result == 0) {
    EXPECT_EQ(ppc_setjmp_table().size(), entries);  // the same entry, reused
    ppc_longjmp(kJumpBuffer + 0x100, 7);
  }
  EXPECT_EQ(result, 7);
}

using GuestSetjmpDeathTest = ::testing::Test;

// abort() ends the process by SIGABRT here, with exit code 3 under the Windows runtime.
#if defined(_WIN32)
auto Aborted() { return ::testing::ExitedWithCode(3); }
#else
auto Aborted() { return ::testing::KilledBySignal(SIGABRT); }
#endif

TEST_F(GuestSetjmpDeathTest, UnknownBufferAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ppc_longjmp(0x82A30000, 1), Aborted(), "");
}

TEST_F(GuestSetjmpDeathTest, LongjmpFromAnotherThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto ctx = MakeContext();
        PPCContext& c = *ctx;
        PPCContext snapshot;
        int32_t result;
        [&](PPCContext& ctx) {
          ctx.r3.u64 = kJumpBuffer;
          PPC_GUEST_SETJMP(snapshot, result);
        }(c);
        // This thread has the entry; another thread's table does not.
        std::thread other([] { ppc_longjmp(kJumpBuffer, 1); });
        other.join();
      },
      Aborted(), "");
}

}  // namespace
