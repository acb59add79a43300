// The timer frequency hook over a hand-written copy of the title's comparison at 0x822C4798.

#include <memory>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "generated/default/larkmoor_pch.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"
#include "src/title_hooks.h"
#include "tests/main/guest_fixture.h"

namespace {

constexpr uint32_t kReportedFrequency = 0x82A9069C;

// The title's sequence: load the reported frequency and 50 MHz, call the hook, compare, and
// store the console's 49.875 MHz only when the two are equal.
void TimingSetup(PPCContext& ctx, uint8_t* base) {
  ctx.r11.u64 = ppc_load<uint32_t>(base, kReportedFrequency);
  ctx.r6.u64 = 50'000'000;
  LarkmoorTimerFrequencyHook(&ctx.r6.u32);
  if (ctx.r11.u32 == ctx.r6.u32) ppc_store<uint32_t>(base, kReportedFrequency, 0x02F90838);
}

TEST(TimerHook, KeepsTheReportedFrequencyAndLogsOnce) {
  larkmoor_test::GuestEnvironment env;
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  rex::AddSink(sink);
  auto ctx = larkmoor_test::MakeContext();

  ASSERT_TRUE(rex::cvar::SetFlagByName("larkmoor_timer_fix", "false"));
  ppc_store<uint32_t>(env.base(), kReportedFrequency, 50'000'000);
  TimingSetup(*ctx, env.base());
  EXPECT_EQ(ppc_load<uint32_t>(env.base(), kReportedFrequency), 49'875'000u);
  EXPECT_EQ(ctx->r6.u32, 50'000'000u);
  rex::FlushLogging();
  EXPECT_EQ(out.str().find("[timer]"), std::string::npos);

  ASSERT_TRUE(rex::cvar::SetFlagByName("larkmoor_timer_fix", "true"));
  ppc_store<uint32_t>(env.base(), kReportedFrequency, 50'000'000);
  for (int i = 0; i < 3; ++i) TimingSetup(*ctx, env.base());
  EXPECT_EQ(ppc_load<uint32_t>(env.base(), kReportedFrequency), 50'000'000u);
  rex::FlushLogging();
  const std::string text = out.str();
  const std::string message = "[timer] keeping the reported timer frequency (larkmoor_timer_fix)";
  const auto first = text.find(message);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(message, first + 1), std::string::npos);
  rex::RemoveSink(sink);
}

}  // namespace
