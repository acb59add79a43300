// The device-call table and the hooks around each call, driven through the title's real
// device-call wrappers with guest bodies that write packets as the title's device library does.

#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "dudovu_z_orovorad/src/dudovu_z_orovorad.h"
#include "platform/runtime/logging.h"
#include "tests/renderer/harness.h"

namespace {

namespace dzo = dudovu_z_orovorad;
using renderer_test::BodyAddressFor;
using renderer_test::Harness;
using renderer_test::Parts;
using renderer_test::SetBody;
using Log = std::vector<std::string>;

// The fourth switch, queries_measured, keeps its default here; the QueryIssue test sets it itself.
constexpr Parts kAllOn{true, true, true};

// A row's position is the index that the tests below pass to Call and BodyAddressFor, so a row
// inserted in the middle would renumber all the calls after it.
TEST(DeviceCallTable, RowsAreTheTitlesDeviceCalls) {
  struct Row {
    const char* name;
    const char* arguments;
    uint32_t flags;
    bool takes_device;
  };
  // EndVertices has 0x11, which is the 0x1 of the three draw rows plus a 0x10 that no other row
  // has. 0x4 stands on QueryIssue alone and 0x2 on Present alone.
  const Row want[39] = {
      {"DrawIndexedVertices", "dev prim baseVertex startIndex indexCount", 0x1, true},
      {"DrawVertices", "dev prim startVertex vertexCount", 0x1, true},
      {"DrawVerticesUP", "dev prim vertexCount data stride", 0x1, true},
      {"BeginVertices", "dev prim vertexCount stride", 0x8, true},
      {"BeginIndexedVertices", "dev prim baseVertex numVertices indexCount indexFormat stride", 0x8,
       true},
      {"EndVertices", "dev", 0x11, true},
      {"SetRenderTarget", "dev index surface", 0, true},
      {"SetDepthStencilSurface", "dev surface", 0, true},
      {"Clear", "dev count rects flags color .z stencil", 0, true},
      {"ClearF", "dev flags rect color .z stencil", 0, true},
      {"Resolve", "dev flags srcRect destTexture destPoint level slice clearColor .z", 0, true},
      {"BeginTiling", "dev flags count tileRects clearColor .z stencil", 0, true},
      {"EndTiling", "dev resolveFlags resolveRects destTexture clearColor .z stencil params", 0,
       true},
      {"BeginZPass", "dev flags", 0, true},
      {"EndZPass", "dev", 0, true},
      {"SetPredication", "dev mask", 0, true},
      {"SetViewport", "dev viewport", 0, true},
      {"SetScissorRect", "dev rect", 0, true},
      {"SetVertexShader", "dev shader", 0, true},
      {"SetPixelShader", "dev shader", 0, true},
      {"SetVertexDeclaration", "dev declaration", 0, true},
      {"SetStreamSource", "dev stream buffer offset stride", 0, true},
      {"SetIndices", "dev buffer", 0, true},
      {"SetTexture", "dev sampler texture", 0, true},
      {"SetVertexShaderConstantF", "dev start data count", 0, true},
      {"SetPixelShaderConstantF", "dev start data count", 0, true},
      {"VertexBufferLock", "buffer offset size data flags", 0, false},
      {"VertexBufferUnlock", "buffer", 0, false},
      {"IndexBufferLock", "buffer offset size data flags", 0, false},
      {"IndexBufferUnlock", "buffer", 0, false},
      {"TextureUnlock", "texture", 0, false},
      {"FlushCpuRange", "start end", 0, false},
      {"KickSegment", "dev", 0, true},
      {"NewSegment", "dev dwords", 0, true},
      {"SetShaderGPRAllocation", "dev flags vertexGprs pixelGprs", 0, true},
      {"QueryIssue", "query flags", 0x4, false},
      {"QueryGetData", "query data size flags", 0, false},
      {"Swap", "dev frontBuffer params", 0, true},
      {"Present", "dev params", 0x2, true},
  };
  for (int i = 0; i < 39; ++i) {
    const dzo::DeviceCallInfo& row = dzo::DeviceCallInfoFor(static_cast<uint8_t>(i));
    EXPECT_STREQ(row.name, want[i].name) << i;
    EXPECT_STREQ(row.arguments, want[i].arguments) << i;
    EXPECT_EQ(row.flags, want[i].flags) << i;
    EXPECT_EQ(row.takes_device, want[i].takes_device) << i;
  }
}

TEST(DeviceCallTable, IndicesPastTheTableReadTheUnknownRow) {
  EXPECT_STREQ(dzo::DeviceCallName(38), "Present");
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int i = 39; i <= 255; ++i) {
    const auto index = static_cast<uint8_t>(i);
    EXPECT_STREQ(dzo::DeviceCallName(index), "?") << i;
    EXPECT_EQ(dzo::DeviceCallInfoFor(index).flags, 0u) << i;
    EXPECT_FALSE(dzo::DeviceCallInfoFor(index).takes_device) << i;
  }
}

// Where an argument is passed: r(3 + position), or f1 for the one name starting with ".".
std::string ArgumentRegister(const dzo::DeviceCallInfo& row, const std::string& name) {
  std::istringstream words(row.arguments);
  std::string word;
  for (int position = 0; words >> word; ++position) {
    // The position advances for the float name too, so the names after it skip a general register.
    // In ClearF, ".z" is position 4 and goes to f1, r7 stays unused, and "stencil" at position 5
    // is in r8.
    if (word == name) return word[0] == '.' ? "f1" : "r" + std::to_string(3 + position);
  }
  return "";
}

TEST(DeviceCallTable, FloatArgumentTakesF1AndKeepsItsPosition) {
  const auto& clear_f = dzo::DeviceCallInfoFor(9);
  EXPECT_EQ(ArgumentRegister(clear_f, "stencil"), "r8");
  EXPECT_EQ(ArgumentRegister(clear_f, ".z"), "f1");
  const auto& resolve = dzo::DeviceCallInfoFor(10);
  EXPECT_EQ(ArgumentRegister(resolve, "clearColor"), "r10");
  EXPECT_EQ(ArgumentRegister(resolve, ".z"), "f1");
  for (int i = 0; i < dzo::kDeviceCallCount; ++i) {
    const auto& row = dzo::DeviceCallInfoFor(static_cast<uint8_t>(i));
    std::istringstream words(row.arguments);
    std::string word;
    int names = 0;
    int floats = 0;
    while (words >> word) {
      ++names;
      floats += word[0] == '.';
    }
    EXPECT_LE(floats, 1) << row.name;
    // The PowerPC convention passes eight general arguments, in r3 to r10. Nine names fit only
    // when one of them is the float: Resolve has clearColor at position 7, in r10, and its ninth
    // name ".z" in f1.
    EXPECT_LE(names, 9) << row.name;
  }
}

// A body that writes one register packet and moves the device's write field on.
void WriteRegisterBody(uint8_t index, uint32_t reg, uint32_t value) {
  // The register and value are captured by copy, because the body runs at a later Call, when this
  // function has returned. The "body" line it logs shows where the guest code ran among the hooks.
  SetBody(BodyAddressFor(index), [reg, value](PPCContext&, uint8_t*) {
    Harness::current->log().push_back("body");
    auto& g = Harness::current->guest();
    g.Registers(reg, {value});
    g.Commit();
  });
}

// Before the body the order is trace, tracker, capture. After it the trace closes first, then the
// tracker ends, and only then do the observer and the capture see the tracked call. A Present adds
// the three frame-end lines behind all of that.
TEST(Dispatch, PartsSeeEachCallInTheirOrder) {
  Harness h;
  h.Start(kAllOn);
  WriteRegisterBody(23, 0x2200, 7);  // SetTexture
  h.Call(23);
  const Log want = {"trace enter SetTexture", "tracker begin SetTexture",
                    "capture SetTexture",     "body",
                    "trace exit SetTexture",  "tracker end SetTexture",
                    "observer SetTexture",    "capture tracked SetTexture"};
  EXPECT_EQ(h.log(), want);

  h.log().clear();
  const uint32_t frame = dzo::FrameNumber();
  WriteRegisterBody(38, 0x2201, 9);  // Present
  h.Call(38);
  const Log present = {"trace enter Present",       "tracker begin Present",
                       "capture Present",           "body",
                       "trace exit Present",        "tracker end Present",
                       "observer Present",          "capture tracked Present",
                       "trace frame end",           "observer frame end",
                       "renderer frame end Present"};
  EXPECT_EQ(h.log(), present);
  EXPECT_EQ(dzo::FrameNumber(), frame + 1);
  // The SetTexture before made no record, so the Present and its frame end are the only two. The
  // frame end carries the number already raised by one.
  ASSERT_EQ(h.records().size(), 2u);
  EXPECT_EQ(h.records()[0].kind, dzo::kRecordPresent);
  EXPECT_EQ(h.records()[1].kind, dzo::kRecordFrameEnd);
  EXPECT_EQ(h.records()[1].frame, frame + 1);
}

// The bodies form the chain Present, then Resolve, ClearF and Swap, and from Swap a second
// Present. The test then separates what each part was told by counting log lines and records.
TEST(Dispatch, NestedCallsAreTrackedAsNestedAndNeverCaptured) {
  Harness h;
  h.Start(kAllOn);
  auto& g = h.guest();
  const uint32_t target = g.MakeSurface(1280, 720, 0x500, 0x10);
  g.BindTarget(0, target);
  // The title's Present calls Resolve, ClearF and Swap; its Swap calls Present once more.
  static int present_depth = 0;
  SetBody(BodyAddressFor(38), [](PPCContext& ctx, uint8_t* base) {
    // The outer Present reads 0 and goes on, the inner one reads 1 and returns. Without this the
    // Present and Swap bodies would call each other without end.
    if (present_depth++ > 0) return;  // the inner Present does nothing more
    Harness& h = *Harness::current;
    // The nested calls get a context of their own, so setting r4 for ClearF leaves the registers
    // of the outer Present alone.
    auto nested = renderer_test::MakeContext(ctx.r3.u32);
    h.CallWith(10, *nested);  // Resolve
    nested->r4.u64 = 1;       // ClearF of target 0
    h.CallWith(9, *nested);
    h.CallWith(37, *nested);  // Swap
    (void)base;
  });
  SetBody(BodyAddressFor(37), [](PPCContext& ctx, uint8_t*) {
    auto nested = renderer_test::MakeContext(ctx.r3.u32);
    Harness::current->CallWith(38, *nested);
  });
  const uint32_t frame = dzo::FrameNumber();
  h.Call(38);
  present_depth = 0;
  EXPECT_EQ(dzo::FrameNumber(), frame + 1);  // the inner Present ends no frame
  int nested_traces = 0;
  int nested_tracker_begins = 0;
  for (const auto& line : h.log()) {
    nested_traces += line.ends_with(" nested");
    // Lines ending in "Present" are left out, which drops the outer call as well as the inner one.
    // What remains is Resolve, ClearF and Swap.
    nested_tracker_begins += line.starts_with("tracker begin") && !line.ends_with("Present");
  }
  EXPECT_EQ(nested_traces, 4);          // Resolve, ClearF, Swap and the inner Present
  EXPECT_EQ(nested_tracker_begins, 3);  // the tracker sees every call of a recorded outer one
  // The nested ClearF still makes its record; the nested Resolve makes none.
  std::vector<int> kinds;
  for (const auto& r : h.records()) kinds.push_back(r.kind);
  // The clear comes first because it ran inside the Present's body, before the Present's own
  // record was made at its end.
  EXPECT_EQ(kinds,
            (std::vector<int>{dzo::kRecordClear, dzo::kRecordPresent, dzo::kRecordFrameEnd}));
  EXPECT_EQ(h.records()[0].surfaces[0].address, target);
}

TEST(Dispatch, CallsWithoutDeviceReachTheTraceOnly) {
  Harness h;
  h.Start(kAllOn);
  // These are the rows with takes_device false and no 0x4 flag. QueryIssue, index 35, takes no
  // device either, but its flag gets it tracked, so it has the next test to itself.
  for (uint8_t index : {26, 27, 28, 29, 30, 31, 36}) {
    h.log().clear();
    h.Call(index);
    const std::string name = dzo::DeviceCallName(index);
    EXPECT_EQ(h.log(), (Log{"trace enter " + name, "trace exit " + name})) << name;
  }
  EXPECT_TRUE(h.records().empty());
}

TEST(Dispatch, QueryIssueIsTrackedWithTheLastDevice) {
  Harness h;
  Parts parts = kAllOn;
  parts.queries_measured = true;
  h.Start(parts);
  auto& g = h.guest();
  // Before any device call there is no device to track it with.
  auto query = renderer_test::MakeContext(0x40001230);
  // With no device known yet, the tracker still ends the call, but the observer is not told of it.
  h.CallWith(35, *query);
  EXPECT_EQ(std::count(h.log().begin(), h.log().end(), "tracker end QueryIssue"), 1);
  EXPECT_EQ(std::count(h.log().begin(), h.log().end(), "observer QueryIssue"), 0);
  WriteRegisterBody(23, 0x2200, 1);
  // SetTexture passes the device in r3, and the tracker remembers it. The next QueryIssue has only
  // the query object in r3 and is tracked with this remembered device.
  h.Call(23);
  SetBody(BodyAddressFor(35), [](PPCContext&, uint8_t*) {
    auto& g = Harness::current->guest();
    g.Registers(0x2325, {0xA0012340});  // RB_SAMPLE_COUNT_ADDR
    g.Commit();
  });
  h.log().clear();
  h.CallWith(35, *query);
  EXPECT_EQ(std::count(h.log().begin(), h.log().end(), "observer QueryIssue"), 1);
  ASSERT_FALSE(h.records().empty());
  const auto& record = h.records().back();
  EXPECT_EQ(record.kind, dzo::kRecordQuery);
  // The sample address is the value the body wrote to the register, so the record shows that the
  // packets of a call without a device argument were read too.
  EXPECT_EQ(record.sample_address, 0xA0012340u);
  EXPECT_EQ(record.args[0], 0x40001230u);  // the query object, not the device
  ASSERT_NE(dzo::Tracker(), nullptr);
  EXPECT_EQ(dzo::Tracker()->last_device(), g.device());
}

TEST(Dispatch, CommittedInlineDrawIsReplayedOnceWithR3Restored) {
  Harness h;
  h.Start(kAllOn);
  auto& g = h.guest();
  // BeginVertices leaves a commit address in the device, equal to the current write position. The
  // draw counts as committed only when the write field reaches that address, which the test does
  // by hand further down.
  SetBody(BodyAddressFor(3), [](PPCContext&, uint8_t*) {
    auto& g = Harness::current->guest();
    g.Registers(0x2200, {0x11});
    g.Commit();
    // The vertices go right after the write position; the commit names that position.
    g.Store32(g.device() + g.profile().device_fields.inline_draw_commit, g.position());
  });
  h.Call(3);
  EXPECT_TRUE(h.records().empty());  // withheld until the game commits
  // The game writes its draw and moves the write field to the commit position.
  const uint32_t commit = g.Load32(g.device() + g.profile().device_fields.inline_draw_commit);
  g.Store32(commit, 0);
  g.SetWriteField(commit);
  uint32_t r3_in_body = 0;
  // The next call is a QueryIssue on purpose. The replayed EndVertices needs the device in r3,
  // while this call has the query there, so the body sees 0x40005550 only if the replay put r3
  // back.
  SetBody(BodyAddressFor(35), [&](PPCContext& ctx, uint8_t*) { r3_in_body = ctx.r3.u32; });
  h.log().clear();
  auto query = renderer_test::MakeContext(0x40005550);
  h.CallWith(35, *query);
  EXPECT_EQ(r3_in_body, 0x40005550u);
  EXPECT_EQ(query->r3.u32, 0x40005550u);
  ASSERT_GE(h.log().size(), 3u);
  // The replay is complete before the QueryIssue itself is logged, so the draw keeps its place
  // ahead of the call that revealed it.
  EXPECT_EQ(h.log()[0], "trace enter EndVertices");
  EXPECT_EQ(h.log()[1], "trace exit EndVertices");
  EXPECT_EQ(h.log()[2], "observer EndVertices");
  ASSERT_FALSE(h.records().empty());
  EXPECT_EQ(h.records()[0].kind, dzo::kRecordDraw);
  EXPECT_EQ(h.records()[0].call, dzo::kEndVerticesCall);
  // Not again at the next call.
  h.log().clear();
  h.Call(23);
  EXPECT_EQ(std::count(h.log().begin(), h.log().end(), "trace enter EndVertices"), 0);
}

TEST(Dispatch, GuestCallsObservedOnlyWhenAPartIsOn) {
  struct Case {
    Parts parts;
    bool observed;
    bool tracker;
  };
  for (const Case& c :
       {Case{{false, false, false}, false, false}, Case{{true, false, false}, true, false},
        Case{{false, true, false}, true, true}, Case{{false, false, true}, true, true}}) {
    Harness h;
    h.Start(c.parts);
    EXPECT_EQ(dzo::GuestCallsObserved(), c.observed);
    EXPECT_EQ(dzo::Tracker() != nullptr, c.tracker);
    EXPECT_EQ(dzo::RendererOn(), c.parts.renderer);
    WriteRegisterBody(23, 0x2200, 3);
    h.Call(23);
    // The first log line names the first hook that ran: the trace when it is on, the tracker when
    // only the observer or the renderer is on, and the bare body when no part is.
    EXPECT_EQ(h.log().front(), c.observed && c.parts.trace ? "trace enter SetTexture"
                               : c.tracker                 ? "tracker begin SetTexture"
                                                           : "body");
  }
}

TEST(Dispatch, SecondThreadsCallWhileAnotherIsOpenIsTracedOnly) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  rex::AddSink(sink);
  Harness h;
  h.Start(kAllOn);
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The body signals once it runs, so by then the enter hooks of thread A are through, and it then
  // blocks to keep the call open. The main thread plays thread B.
  SetBody(BodyAddressFor(1), [&](PPCContext&, uint8_t*) {  // DrawVertices, open on thread A
    entered.set_value();
    released.wait();
  });
  std::thread a([&] { h.Call(1); });
  entered.get_future().wait();
  // Thread B meanwhile: only the trace hears of it (its log lines land in the same log, so
  // thread A's are all written before B runs, and A's exit after B is done).
  const size_t before = h.log().size();
  auto ctx = renderer_test::MakeContext(h.guest().device());
  h.CallWith(22, *ctx);  // SetIndices
  const Log b(h.log().begin() + before, h.log().end());
  // A is parked until this line, so the log has one writer at a time and the slice copied above
  // holds B's lines alone. The join comes before the log is used again.
  release.set_value();
  a.join();
  EXPECT_EQ(b, (Log{"trace enter SetIndices", "trace exit SetIndices"}));
  // Once A's call ended, B's calls are tracked again.
  h.log().clear();
  h.CallWith(22, *ctx);
  // Index 1, because the trace's enter line comes first for a tracked call too.
  EXPECT_EQ(h.log()[1], "tracker begin SetIndices");
  // The flush brings pending lines into the stream before it is searched. The sink is then removed
  // before the stream it refers to goes out of scope.
  rex::FlushLogging();
  EXPECT_NE(out.str().find("a device call from a second guest thread"), std::string::npos);
  rex::RemoveSink(sink);
}

}  // namespace
