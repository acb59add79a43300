// The renderer core's start-up, options and device-call dispatch as the main program and the
// device-call wrappers use them.

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/logging.h"

namespace {

namespace dzo = dudovu_z_orovorad;

TEST(RendererCore, VersionBanner) {
  EXPECT_STREQ(dzo::Version(),
               "DudovuZOrovorad 0.7 (--dudovu_z_orovorad draws with DudovuZOrovorad, the Xenos "
               "path otherwise; trace and observer)");
}

TEST(RendererCore, OptionsAndDefaults) {
  struct Case {
    const char* name;
    int32_t type;
    const char* value;
  };
  for (const Case& c : {Case{"dudovu_z_orovorad", rex::cvar::kTypeBool, "false"},
                        Case{"dudovu_z_orovorad_frame_generation", rex::cvar::kTypeBool, "false"},
                        Case{"dudovu_z_orovorad_antialiasing", rex::cvar::kTypeString, "smaa"}}) {
    auto info = rex::cvar::GetFlagInfo(c.name);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->type, c.type) << c.name;
    EXPECT_EQ(info->category, "DudovuZOrovorad") << c.name;
    EXPECT_EQ(info->default_text, c.value) << c.name;
    EXPECT_EQ(info->lifecycle, rex::cvar::Lifecycle::kRuntime) << c.name;
  }
  // The help text is the user's list of accepted values, so each antialiasing and upscaling name
  // must appear in it. An added value belongs in this list as well.
  const std::string help = rex::cvar::GetFlagInfo("dudovu_z_orovorad_antialiasing")->help;
  for (const char* value :
       {"smaa", "fxaa", "dlaa", "off", "dlss_quality", "dlss_balanced", "dlss_performance",
        "dlss_ultra_performance", "fsr_native", "fsr_quality", "fsr_balanced", "fsr_performance",
        "fsr_ultra_performance"}) {
    EXPECT_NE(help.find(value), std::string::npos) << value;
  }
}

TEST(RendererCore, DeviceCallTableHas39NamedRows) {
  std::set<std::string> names;
  // The names go into a set, so a size of 39 shows that no two rows share a name, besides giving
  // the count.
  for (int i = 0; i < dzo::kDeviceCallCount; ++i) {
    ASSERT_NE(dzo::DeviceCallInfoFor(i).name, nullptr);
    ASSERT_NE(dzo::DeviceCallInfoFor(i).arguments, nullptr);
    names.insert(dzo::DeviceCallInfoFor(i).name);
  }
  EXPECT_EQ(names.size(), 39u);
  EXPECT_STREQ(dzo::DeviceCallInfoFor(5).name, "EndVertices");
  EXPECT_STREQ(dzo::DeviceCallInfoFor(13).name, "BeginZPass");
  EXPECT_STREQ(dzo::DeviceCallInfoFor(14).name, "EndZPass");
  EXPECT_STREQ(dzo::DeviceCallInfoFor(38).name, "Present");
  // Calls on the device are recorded; QueryIssue (flag 4) although it takes none; the buffer
  // locks and the rest without a device reach the trace only.
  auto recorded = [](uint8_t i) {
    const auto& row = dzo::DeviceCallInfoFor(i);
    return row.takes_device || (row.flags & dzo::kCallWithoutDevice) != 0;
  };
  // The cases are DrawIndexedVertices, which takes the device, VertexBufferLock, which does not,
  // QueryIssue with its flag, QueryGetData without one, and index 39 past the table, whose row has
  // no flags and no device.
  EXPECT_TRUE(recorded(0));
  EXPECT_FALSE(recorded(26));
  EXPECT_TRUE(recorded(35));
  EXPECT_FALSE(recorded(36));
  EXPECT_FALSE(recorded(39));
}

// Initialize runs once with the renderer option off and once with it on. Both runs get a null
// graphics system and window, so in both cases no guest call is observed, and the second must
// explain itself in the log.
TEST(RendererCore, InitializeLogsTheProfileAndWatchesNothing) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  rex::AddSink(sink);
  dzo::Profile profile{};
  profile.name = "Brennick: Larkmoor (5A3C17E2)";
  profile.xdk_version = "2.0.7645";
  for (const char* renderer : {"false", "true"}) {
    ASSERT_TRUE(
        rex::cvar::SetFlagByName("dudovu_z_orovorad", renderer, rex::cvar::kSourceCommandLine));
    profile.device = {0, 8, 0x18, 31, 0x30, 0x480, 0x780, 0x1780, 0x2780};
    profile.objects = {0x1C, 0x18, 0x1C, 0x24, 18, 14, 3, 15, -1, -1};
    dzo::Initialize(profile, nullptr, nullptr, {});
    // Without a window and a graphics system the renderer stays off, so the wrappers stay on
    // the title's functions.
    EXPECT_FALSE(dzo::GuestCallsObserved()) << renderer;
  }
  // Options are global to the process, so the value is put back for the tests that run later.
  rex::cvar::SetFlagByName("dudovu_z_orovorad", "false", rex::cvar::kSourceCommandLine);
  rex::FlushLogging();
  const std::string text = out.str();
  EXPECT_NE(text.find("[dudovu_z_orovorad] profile: Brennick: Larkmoor (5A3C17E2) (XDK 2.0.7645)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[dudovu_z_orovorad] renderer: needs the graphics system and the game's "
                      "window; off"),
            std::string::npos)
      << text;
  rex::RemoveSink(sink);
}

std::vector<std::pair<int, uint32_t>> g_calls;
void Listen(uint8_t index, bool enter, uint32_t depth, PPCContext&, uint8_t*) {
  // An exit is stored as -index - 1, so 38 becomes -39. The extra 1 keeps index 0 apart, whose
  // enter and exit would otherwise both be 0.
  g_calls.push_back({enter ? index : -index - 1, depth});
}

// The listener sees depth 1 and 2 on the way in and 2 and 1 on the way out, so an exit reports the
// depth of the call being closed. The frame number rises only at the exit that closes depth 1, and
// r3 comes through unchanged.
TEST(RendererCore, DispatchKeepsDepthAndEndsFramesAtOutermostPresent) {
  dzo::SetDeviceCallListener(&Listen);
  PPCContext ctx{};
  ctx.r3.u64 = 0x12345678;
  const uint32_t frames = dzo::FrameNumber();
  dzo::OnDeviceCallEnter(38, ctx, nullptr);
  dzo::OnDeviceCallEnter(38, ctx, nullptr);  // a nested Present ends no frame
  dzo::OnDeviceCallExit(38, ctx, nullptr);
  EXPECT_EQ(dzo::FrameNumber(), frames);
  dzo::OnDeviceCallExit(38, ctx, nullptr);
  EXPECT_EQ(dzo::FrameNumber(), frames + 1);
  EXPECT_EQ(ctx.r3.u64, 0x12345678u);
  const std::vector<std::pair<int, uint32_t>> want = {{38, 1}, {38, 2}, {-39, 2}, {-39, 1}};
  EXPECT_EQ(g_calls, want);
  // The listener is global, so it is taken out again; otherwise device calls of later tests would
  // go on filling g_calls.
  dzo::SetDeviceCallListener(nullptr);
}

}  // namespace
