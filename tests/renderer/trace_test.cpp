// The device-call trace on real guest memory: options, the dump's exact lines, summaries,
// dump requests, device changes, and calls on two threads while frames end.

#include <bit>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/fmt/fmt.h>

#include "dudovu_z_orovorad/src/trace.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/key_binds.h"
#include "platform/runtime/window.h"
#include "tests/renderer/diagnostics_support.h"
#include "tests/renderer/guest_device.h"

namespace {

namespace dzo = dudovu_z_orovorad;
namespace trace = dudovu_z_orovorad::trace;
using renderer_test::GuestDevice;
using renderer_test::LogLines;

// The scripted test compares every line with this prefix, so an extra line from the module fails
// it just as a missing one does.
constexpr const char* kPrefix = "[dudovu_z_orovorad] ";

// Sets the trace's options for one test and puts them back afterwards.
class TraceTest : public ::testing::Test {
 protected:
  // The trace keeps its state outside the fixture, so it is reset first, then the options are set,
  // and only then is Initialize called, whose result depends on them. The check is an EXPECT
  // because gtest's ASSERT macros cannot be used in a constructor.
  TraceTest() : guest_(renderer_test::TitleProfile()) {
    trace::ResetState();
    Set("dudovu_z_orovorad_trace", "true");
    Set("dudovu_z_orovorad_trace_interval", "300");
    Set("dudovu_z_orovorad_trace_dump_frames", "1");
    Set("dudovu_z_orovorad_trace_dump_at", "0");
    profile_ = guest_.profile();
    EXPECT_TRUE(trace::Initialize(profile_));
    ctx_ = renderer_test::MakeContext(guest_.device());
    // A guest stack: r1 names a back chain whose word 8 below holds the caller's return.
    stack_ = guest_.Allocate(0x100);
    // The chain address lies 0x80 into its block so that the word 8 below it, written next, is
    // still inside the allocation.
    const uint32_t chain = guest_.Allocate(0x100) + 0x80;
    guest_.Store32(stack_, chain);
    guest_.Store32(chain - 8, 0x82005678);
    ctx_->r1.u64 = stack_;
    // The link register gives the first address of a line's "from" part and the stack walk gives
    // the second: 0x82001234 < 0x82005678.
    ctx_->lr = 0x82001234;
  }
  // Puts the options back for tests that run later in the same process. This body runs before the
  // members are destroyed, so the trace is reset while the guest device still exists.
  ~TraceTest() override {
    Set("dudovu_z_orovorad_trace", "false");
    Set("dudovu_z_orovorad_trace_interval", "300");
    Set("dudovu_z_orovorad_trace_dump_frames", "1");
    Set("dudovu_z_orovorad_trace_dump_at", "0");
    trace::ResetState();
  }
  static void Set(const char* name, const char* value) { rex::cvar::SetFlagByName(name, value); }

  // One call with integer arguments r4 onward (r3 = the device unless `device` is given).
  void Enter(uint8_t call, std::vector<uint32_t> args = {}, bool nested = false, bool other = false,
             uint32_t device = 0) {
    // Set anew for every call, because Exit puts the call's result into the same register.
    ctx_->r3.u64 = device ? device : guest_.device();
    PPCRegister* slots[7] = {&ctx_->r4, &ctx_->r5, &ctx_->r6, &ctx_->r7,
                             &ctx_->r8, &ctx_->r9, &ctx_->r10};
    // Slots without an argument are cleared, so nothing of an earlier call shows up in the dumped
    // line. More than seven arguments would be dropped silently.
    for (int i = 0; i < 7; ++i) slots[i]->u64 = i < static_cast<int>(args.size()) ? args[i] : 0;
    trace::OnCallEnter(call, *ctx_, guest_.base(), nested, other);
  }
  void Exit(uint8_t call, uint32_t result = 0) {
    // The result replaces the device pointer in r3, as it does when a guest function returns.
    ctx_->r3.u64 = result;
    trace::OnCallExit(call, *ctx_, guest_.base());
  }
  void Call(uint8_t call, std::vector<uint32_t> args = {}, uint32_t result = 0) {
    Enter(call, std::move(args));
    Exit(call, result);
  }
  // For calls whose first argument is not the device: `first` goes into r3 and the rest follow
  // from r4. A `first` of 0 would be taken as "use the device".
  void CallWithout(uint8_t call, uint32_t first, std::vector<uint32_t> rest = {}) {
    Enter(call, std::move(rest), false, false, first);
    Exit(call);
  }

  // The common end of a dumped line for a call made through Enter and Exit with a result of 0.
  std::string From() const { return " -> 0x0 from 0x82001234 < 0x82005678"; }

  GuestDevice guest_;
  dzo::Profile profile_;
  std::unique_ptr<PPCContext> ctx_;
  uint32_t stack_ = 0;
};

TEST(TraceOptions, TextsAreReadAsTheTraceReadsThem) {
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
    const char* value;  // the value afterwards
  };
  // The rows run in order and build on each other: after a rejected text the option keeps the
  // value of the last accepted row. Numbers are read up to the first character that does not fit
  // ("-12ab" is -12), while 2147483648, one past the 32-bit maximum, is refused and leaves
  // -2147483648. For the switch, "True" is accepted but reads as false. The final rows of each
  // option restore the value the other tests expect.
  const Case cases[] = {
      {"dudovu_z_orovorad_trace", "true", true, "true"},
      {"dudovu_z_orovorad_trace", "True", true, "false"},
      {"dudovu_z_orovorad_trace", "yes", true, "true"},
      {"dudovu_z_orovorad_trace", "", true, "false"},
      {"dudovu_z_orovorad_trace", "1", true, "true"},
      {"dudovu_z_orovorad_trace", "0", true, "false"},
      {"dudovu_z_orovorad_trace_interval", "-12ab", true, "-12"},
      {"dudovu_z_orovorad_trace_interval", "-2147483648", true, "-2147483648"},
      {"dudovu_z_orovorad_trace_interval", "2147483648", false, "-2147483648"},
      {"dudovu_z_orovorad_trace_interval", "x", false, "-2147483648"},
      {"dudovu_z_orovorad_trace_interval", "-", false, "-2147483648"},
      {"dudovu_z_orovorad_trace_interval", "300", true, "300"},
      {"dudovu_z_orovorad_trace_dump_frames", "07 frames", true, "7"},
      {"dudovu_z_orovorad_trace_dump_frames", "1", true, "1"},
      {"dudovu_z_orovorad_trace_dump_at", "0", true, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rex::cvar::SetFlagByName(c.name, c.text), c.accepted) << c.name << " " << c.text;
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.value) << c.name << " " << c.text;
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_trace_interval")->help,
            "Trace: log the call counts of one frame every this many frames (0 = never)");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_trace")->category, "DudovuZOrovorad");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_trace_dump_at")->default_text, "0");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_trace_dump_frames")->help,
            "Trace: how many consecutive frames one dump covers");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_trace")->help,
            "Count the game's D3D calls per frame and log a summary; the trace key or "
            "dudovu_z_orovorad_trace_dump_at dumps whole frames, call by call");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_trace_dump_at")->help,
            "Trace: dump the frame with this number without pressing the key (0 = off)");
}

TEST(TraceOptions, TheTraceOnLineShowsTheValuesAsSet) {
  const dzo::Profile profile = renderer_test::TitleProfile();
  struct Case {
    const char* trace;
    const char* dump_frames;
    const char* dump_at;
    bool on;
    const char* line;
  };
  // The number of frames appears as it was set, even -3, and the part about an automatic dump is
  // left out when that option is 0. The interval is not set here, so the line relies on it being
  // 300 when the test starts.
  const Case cases[] = {
      {"false", "1", "0", false, nullptr},
      {"true", "-3", "0", true,
       "[dudovu_z_orovorad] trace on: summary every 300 frames, F9 (bind_dudovu_z_orovorad_trace) "
       "dumps -3 frame(s)"},
      {"true", "2", "7", true,
       "[dudovu_z_orovorad] trace on: summary every 300 frames, F9 (bind_dudovu_z_orovorad_trace) "
       "dumps 2 frame(s), automatic dump at frame 7"},
  };
  for (const Case& c : cases) {
    LogLines log;
    rex::cvar::SetFlagByName("dudovu_z_orovorad_trace", c.trace);
    rex::cvar::SetFlagByName("dudovu_z_orovorad_trace_dump_frames", c.dump_frames);
    rex::cvar::SetFlagByName("dudovu_z_orovorad_trace_dump_at", c.dump_at);
    EXPECT_EQ(trace::Initialize(profile), c.on);
    const auto lines = log.starting("[dudovu_z_orovorad] trace on");
    // A null line stands for a trace that is off and must log no such line.
    if (c.line) {
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  // This test has no fixture to clean up after it, so it puts the options back itself.
  rex::cvar::SetFlagByName("dudovu_z_orovorad_trace", "false");
  rex::cvar::SetFlagByName("dudovu_z_orovorad_trace_dump_frames", "1");
  rex::cvar::SetFlagByName("dudovu_z_orovorad_trace_dump_at", "0");
}

TEST_F(TraceTest, AScriptedFrameDumpsTheseLines) {
  LogLines log;
  const uint32_t dev = guest_.device();
  // The offsets come from the profile, so the values land where the trace looks for them when it
  // writes a draw's state.
  const auto& f = profile_.device_fields;
  guest_.Store32(dev + f.vertex_shader, 0x40001000);
  guest_.Store32(dev + f.pixel_shader, 0x40002000);
  guest_.Store32(dev + f.vertex_declaration, 0x40003000);
  guest_.Store32(dev + f.index_buffer, 0x40004000);
  guest_.Store32(dev + f.predication, 0x3);
  guest_.Store32(dev + f.device_flags, 0x21);
  // These three registers are what the draw line prints as surface, color and depth. They are set
  // apart from the bound surfaces, whose addresses appear as rt0 and ds.
  guest_.SetShadow(0x2000, 0x500);
  guest_.SetShadow(0x2001, 0x20000);
  guest_.SetShadow(0x2002, 0x1000);
  const uint32_t surface = guest_.MakeSurface(1280, 720, 0x500, 0x20000);
  guest_.BindTarget(0, surface);
  const uint32_t depth = guest_.MakeSurface(640, 360, 0x280, 0x1000);
  guest_.BindDepth(depth);
  // Six different words make a wrong offset visible: the dump must show the second and third, 0x22
  // and 0x33.
  const uint32_t texture = guest_.MakeTexture({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  // Ten rectangles of four words, where rectangle i holds 10i to 10i + 3, so the numbers in a line
  // show which one was read. Ten is more than a line lists: the BeginTiling line stops after the
  // eighth, 70 to 73.
  const uint32_t rects = guest_.Allocate(16 * 10);
  for (uint32_t i = 0; i < 10; ++i) {
    for (uint32_t k = 0; k < 4; ++k) guest_.Store32(rects + 16 * i + 4 * k, 10 * i + k);
  }
  const uint32_t color = guest_.Allocate(16);
  const float rgba[4] = {0.25f, 0.1f, 1.0f, -2.5f};
  // Guest memory holds floats as their bit patterns, so the value is reinterpreted and not
  // converted to an integer.
  for (uint32_t k = 0; k < 4; ++k) guest_.Store32(color + 4 * k, std::bit_cast<uint32_t>(rgba[k]));
  const uint32_t buffer = guest_.Allocate(0x40);
  guest_.Store32(buffer + profile_.objects.buffer_base, 0x1F000000);
  guest_.Store32(buffer + profile_.objects.buffer_size, 0x600);

  // Frame 1: a draw enters before the dump starts and leaves during it.
  Enter(1, {4, 0, 3});
  trace::RequestDump();
  // The request is taken up at the end of a frame, so the dump covers frame 2 from its start.
  trace::OnFrameEnd(1);
  // Calls are counted on entry but listed on exit. This draw therefore becomes line #0 of frame 2
  // without state or command buffer range, which were not taken on entry, while frame 2's summary
  // counts only the later draw.
  Exit(1);

  // Frame 2.
  const uint32_t cb0 = guest_.position() - 4;
  // Holds the depth for Clear, and ClearF and BeginTiling print the same z=0.5, since nothing
  // changes f1 in between.
  ctx_->f1.f64 = 0.5;
  Enter(8, {1, 0, 7, 0xFF000000, 0xDEAD, 0x80});  // Clear: .z takes r8's slot, stencil r9
  // Words written between entry and exit are what make a call's "cb" range span more than one
  // address: Clear shows cb0..cb1, the calls after it cb1..cb1.
  guest_.Write({0x80000000, 0x80000000});
  guest_.Commit();
  const uint32_t cb1 = guest_.position() - 4;
  Exit(8);
  Call(9, {0x3, rects, color});                              // ClearF
  Call(10, {0x1, rects + 16, texture, 0x5, 0x6, 0x7, 0x8});  // Resolve
  Call(11, {0x2, 10, rects, 0x9});                           // BeginTiling, 10 rectangles
  Call(6, {0, surface});                                     // SetRenderTarget
  Call(7, {depth});                                          // SetDepthStencilSurface
  Call(23, {2, texture});                                    // SetTexture
  CallWithout(26, buffer, {0x10, 0x20, 0x30, 0x1});          // VertexBufferLock
  // A draw with a call nested inside it.
  Enter(1, {4, 0, 3});
  // Written after the draw's entry but before the nested call, so the draw covers cb1..cb2 and the
  // nested call only cb2..cb2.
  guest_.Write({0x80000000});
  guest_.Commit();
  // The nested call leaves first, so it is listed before the draw that contains it: #9, indented
  // by two spaces, then #10.
  Enter(21, {0, 0x40005000, 0, 12}, true);  // SetStreamSource
  Exit(21);
  const uint32_t cb2 = guest_.position() - 4;
  Exit(1, 0x1);
  // A call from another guest thread.
  uint32_t other_id = 0;
  // This context has no link register value and its r3 is never overwritten, so the line shows
  // "from 0x0" and the device pointer as the result. It shares the stack, which still gives
  // 0x82005678 as the outer caller.
  std::thread other([&] {
    auto ctx = renderer_test::MakeContext(dev);
    ctx->r1.u64 = stack_;
    trace::OnCallEnter(16, *ctx, guest_.base(), false, true);
    trace::OnCallExit(16, *ctx, guest_.base());
    other_id = dzo::CallingThreadId();
  });
  // The join comes before the frame ends, so the call surely belongs to frame 2, and before
  // other_id is read for the expected text.
  other.join();
  Call(38);  // Present
  trace::OnFrameEnd(2);

  // Expected for the draw that entered during the dump. Its values are the ones stored in the
  // device and the shadow registers at the top of the test.
  const std::string draw_state = fmt::format(
      " | vs=0x40001000 ps=0x40002000 decl=0x40003000 ib=0x40004000 rt0={:#x} ds={:#x} "
      "surface=0x500 color=0x20000 depth=0x1000 pred=0x3 flags=0x00000021",
      surface, depth);
  const std::string base = From();
  // The whole output in order. The summary lists calls by their number and not by when they were
  // made, which is why DrawVertices comes first, and a call made only from inside another or from
  // another thread still shows a 0 for the engine.
  const std::vector<std::string> expected = {
      fmt::format("[dudovu_z_orovorad] trace: dumping frames 2..2 (device {:#x}, render thread {})",
                  dev, dzo::CallingThreadId()),
      "[dudovu_z_orovorad] trace frame 2 (engine+internal(i)+other threads(t)): DrawVertices=1 "
      "SetRenderTarget=1 SetDepthStencilSurface=1 Clear=1 ClearF=1 Resolve=1 BeginTiling=1 "
      "SetViewport=0+1t SetStreamSource=0+1i SetTexture=1 VertexBufferLock=1 Present=1",
      "[dudovu_z_orovorad] #0 DrawVertices prim=0x4 startVertex=0x0 vertexCount=0x3" + base,
      fmt::format("[dudovu_z_orovorad] #1 Clear count=0x1 rects=0x0 flags=0x7 color=0xff000000 "
                  "z=0.5 stencil=0x80{} cb {:#x}..{:#x}",
                  base, cb0, cb1),
      fmt::format("[dudovu_z_orovorad] #2 ClearF flags=0x3 rect={:#x} color={:#x} z=0.5 "
                  "stencil=0x0 [rect 0 1 2 3] [color 0.25 0.1 1 -2.5]{} cb {:#x}..{:#x}",
                  rects, color, base, cb1, cb1),
      fmt::format("[dudovu_z_orovorad] #3 Resolve flags=0x1 srcRect={:#x} destTexture={:#x} "
                  "destPoint=0x5 level=0x6 slice=0x7 clearColor=0x8 [rect 10 11 12 13] "
                  "[fetch1=0x22 fetch2=0x33]{} cb {:#x}..{:#x}",
                  rects + 16, texture, base, cb1, cb1),
      fmt::format("[dudovu_z_orovorad] #4 BeginTiling flags=0x2 count=0xa tileRects={:#x} "
                  "clearColor=0x9 z=0.5 stencil=0x0 [rect 0 1 2 3] [rect 10 11 12 13] "
                  "[rect 20 21 22 23] [rect 30 31 32 33] [rect 40 41 42 43] [rect 50 51 52 53] "
                  "[rect 60 61 62 63] [rect 70 71 72 73]{} cb {:#x}..{:#x}",
                  rects, base, cb1, cb1),
      fmt::format("[dudovu_z_orovorad] #5 SetRenderTarget index=0x0 surface={:#x} [surface "
                  "info=0x500 color/depth info=0x20000 1280x720]{} cb {:#x}..{:#x}",
                  surface, base, cb1, cb1),
      fmt::format("[dudovu_z_orovorad] #6 SetDepthStencilSurface surface={:#x} [surface "
                  "info=0x280 color/depth info=0x1000 640x360]{} cb {:#x}..{:#x}",
                  depth, base, cb1, cb1),
      fmt::format("[dudovu_z_orovorad] #7 SetTexture sampler=0x2 texture={:#x} [fetch1=0x22 "
                  "fetch2=0x33]{} cb {:#x}..{:#x}",
                  texture, base, cb1, cb1),
      fmt::format("[dudovu_z_orovorad] #8 VertexBufferLock buffer={:#x} offset=0x10 size=0x20 "
                  "data=0x30 flags=0x1 [base=0x1f000000 size=0x600]{}",
                  buffer, base),
      fmt::format("[dudovu_z_orovorad] #9   SetStreamSource stream=0x0 buffer=0x40005000 "
                  "offset=0x0 stride=0xc{} cb {:#x}..{:#x}",
                  base, cb2, cb2),
      fmt::format("[dudovu_z_orovorad] #10 DrawVertices prim=0x4 startVertex=0x0 "
                  "vertexCount=0x3{} -> 0x1 from 0x82001234 < 0x82005678 cb {:#x}..{:#x}",
                  draw_state, cb1, cb2),
      fmt::format("[dudovu_z_orovorad] #11 SetViewport viewport=0x0 -> {:#x} from 0x0 < "
                  "0x82005678 cb {:#x}..{:#x} thread={}",
                  dev, cb2, cb2, other_id),
      fmt::format("[dudovu_z_orovorad] #12 Present params=0x0{} cb {:#x}..{:#x}", base, cb2, cb2),
      "[dudovu_z_orovorad] trace: end of dumped frame 2 (13 calls)",
  };
  EXPECT_EQ(log.starting(kPrefix), expected);

  // The next dump numbers its lines from #0 again.
  log.clear();
  trace::RequestDump();
  trace::OnFrameEnd(3);
  Call(14);  // EndZPass
  trace::OnFrameEnd(4);
  const auto lines = log.starting("[dudovu_z_orovorad] #");
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 can match only at the start of the line, so this tests for
  // a prefix. The two spaces are right: a call without arguments leaves the argument text empty.
  EXPECT_EQ(lines[0].rfind("[dudovu_z_orovorad] #0 EndZPass  -> 0x0", 0), 0u) << lines[0];
}

TEST_F(TraceTest, ADumpRunsOnAcrossItsFramesAndLeavesOutUnreadableWords) {
  // Changed after the fixture's Initialize and still effective, as the dump of frames 2..3 shows.
  Set("dudovu_z_orovorad_trace_dump_frames", "2");
  LogLines log;
  trace::RequestDump();
  trace::OnFrameEnd(1);
  Call(38);
  trace::OnFrameEnd(2);
  // A texture whose second fetch word would run past the top of the guest space: no fetch text.
  Call(23, {0, 0xFFFFFFDAu});
  // A surface whose color/depth word would run past it: no surface text.
  Call(6, {0, 0xFFFFFFE2u});
  Call(38);
  trace::OnFrameEnd(3);
  const auto lines = log.starting("[dudovu_z_orovorad] #");
  // One call in frame 2 and three in frame 3. The numbers run on across the frames of one dump, so
  // frame 3 starts at #1.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("[dudovu_z_orovorad] #0 Present", 0), 0u);
  EXPECT_EQ(
      lines[1].rfind("[dudovu_z_orovorad] #1 SetTexture sampler=0x0 texture=0xffffffda -> ", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[2].rfind("[dudovu_z_orovorad] #2 SetRenderTarget index=0x0 surface=0xffffffe2 "
                           "-> ",
                           0),
            0u)
      << lines[2];
  EXPECT_TRUE(log.contains("trace: dumping frames 2..3"));
  EXPECT_TRUE(log.contains("trace: end of dumped frame 2 (1 calls)"));
  EXPECT_TRUE(log.contains("trace: end of dumped frame 3 (3 calls)"));
  // A word needs four bytes below the top of the 32-bit space: 0xFFFFFFFC is the last address
  // where they fit, and from 0xFFFFFFFD the fourth byte would lie past the end.
  EXPECT_FALSE(trace::ReadGuestWord(guest_.base(), 0xFFFFFFFDu).has_value());
  EXPECT_TRUE(trace::ReadGuestWord(guest_.base(), 0xFFFFFFFCu).has_value());
}

TEST_F(TraceTest, SummariesFollowTheIntervalAndLeaveOutUncalledCalls) {
  struct Case {
    const char* interval;
    std::vector<uint32_t> summarised;  // of frames 1..6
  };
  // An interval of 0 or less turns summaries off, otherwise a frame gets one when its number is a
  // multiple of the interval. The counts cover that frame alone: with interval 2, frame 2 shows
  // one SetVertexShader although frame 1 made one as well.
  const Case cases[] = {{"0", {}}, {"-4", {}}, {"2", {2, 4, 6}}, {"3", {3, 6}}};
  for (const Case& c : cases) {
    Set("dudovu_z_orovorad_trace_interval", c.interval);
    LogLines log;
    for (uint32_t frame = 1; frame <= 6; ++frame) {
      Enter(18);
      // Marked as nested, so it is counted as internal and appears as 0+1i.
      Enter(24, {}, true);
      Exit(24);
      Exit(18);
      trace::OnFrameEnd(frame);
    }
    std::vector<std::string> expected;
    for (uint32_t frame : c.summarised) {
      expected.push_back(
          fmt::format("[dudovu_z_orovorad] trace frame {} (engine+internal(i)+other threads(t)): "
                      "SetVertexShader=1 SetVertexShaderConstantF=0+1i",
                      frame));
    }
    EXPECT_EQ(log.starting("[dudovu_z_orovorad] trace frame"), expected) << c.interval;
  }
  uint32_t counts[trace::kCounterCount] = {};
  // The counters are one flat array of rows, one row for each origin of a call and one column for
  // each call number. A column that is 0 in every row is left out of the text, as most are here.
  counts[trace::kOtherThreadRow * dzo::kDeviceCallCount + 0] = 2;
  counts[trace::kEngineRow * dzo::kDeviceCallCount + 38] = 1;
  counts[trace::kInternalRow * dzo::kDeviceCallCount + 38] = 3;
  EXPECT_EQ(trace::LogCounts(counts), " DrawIndexedVertices=0+2t Present=1+3i");
}

TEST_F(TraceTest, DumpRequestsAndTheAutomaticFrame) {
  struct Case {
    const char* dump_at;
    int presses_before_frame1;
    int presses_during_dump;
    std::vector<std::string> dumps;  // "dumping frames" texts of frames 1..5
  };
  // A dump starts at a frame's end at the earliest, so asking for frame 1 gives none. Two presses
  // before the same frame end make one request.
  const Case cases[] = {
      {"1", 0, 0, {}},
      {"2", 0, 0, {"dumping frames 2..2"}},
      {"0", 2, 0, {"dumping frames 2..2"}},
      {"0", 1, 1, {"dumping frames 2..2"}},
  };
  rex::ui::KeyEvent f9;
  f9.key_name = "F9";
  for (const Case& c : cases) {
    // Drops any request or running dump of the previous case, as the frame numbers start again at
    // 1.
    trace::ResetState();
    Set("dudovu_z_orovorad_trace_dump_at", c.dump_at);
    LogLines log;
    for (int i = 0; i < c.presses_before_frame1; ++i) rex::ui::ProcessKeyEvent(f9);
    for (uint32_t frame = 1; frame <= 5; ++frame) {
      Call(38);
      // The dump that began at the end of frame 1 is still running at this point.
      if (frame == 2) {
        for (int i = 0; i < c.presses_during_dump; ++i) rex::ui::ProcessKeyEvent(f9);
      }
      trace::OnFrameEnd(frame);
    }
    std::vector<std::string> dumps;
    for (const auto& line : log.starting("[dudovu_z_orovorad] trace: dumping frames")) {
      // "dumping frames 2..2" is 19 characters long. The cut removes the device address and thread
      // number, which vary, and works only for frame numbers of one digit.
      dumps.push_back(line.substr(std::string("[dudovu_z_orovorad] trace: ").size(), 19));
    }
    if (c.presses_during_dump == 0) {
      EXPECT_EQ(dumps, c.dumps) << c.dump_at;
    } else {
      // The dump ends at the end of frame 2, so the press taken there starts the next at once.
      EXPECT_EQ(dumps, (std::vector<std::string>{"dumping frames 2..2", "dumping frames 3..3"}));
    }
  }
  // A press while more frames of a dump remain is dropped.
  trace::ResetState();
  Set("dudovu_z_orovorad_trace_dump_at", "0");
  Set("dudovu_z_orovorad_trace_dump_frames", "3");
  LogLines log;
  trace::RequestDump();
  trace::OnFrameEnd(1);  // dumps 2..4
  trace::RequestDump();
  trace::OnFrameEnd(2);  // dropped: two frames remain
  trace::OnFrameEnd(3);
  trace::OnFrameEnd(4);
  trace::OnFrameEnd(5);
  EXPECT_EQ(log.starting("[dudovu_z_orovorad] trace: dumping").size(), 1u);
  // Frames 2, 3 and 4 each log their end. The end of frame 5 adds nothing, which shows that the
  // dropped request was not merely delayed.
  EXPECT_EQ(log.starting("[dudovu_z_orovorad] trace: end of dumped frame").size(), 3u);
}

TEST_F(TraceTest, SeveralDeviceChangesInAFrameGiveOneWarning) {
  LogLines log;
  // Makes the usual device the known one, so that the two calls after it count as changes.
  Call(18);
  Enter(18, {}, false, false, 0x40100000);
  Exit(18);
  Enter(18, {}, false, false, 0x40200000);
  Exit(18);
  CallWithout(27, 0x40300000);  // takes no device: not a change
  trace::OnFrameEnd(1);
  // A frame without calls must not repeat the warning. The single line names the device seen last,
  // 0x40200000, and not the first new one.
  trace::OnFrameEnd(2);
  EXPECT_EQ(log.starting("[dudovu_z_orovorad] trace: the device"),
            std::vector<std::string>{
                "[dudovu_z_orovorad] trace: the device pointer changed, now 0x40200000"});
}

TEST_F(TraceTest, CallsNestedBeyondTheStackAreCountedButNotListed) {
  LogLines log;
  trace::RequestDump();
  trace::OnFrameEnd(1);
  // Six calls more than can be held open at once.
  const uint32_t depth = trace::kMaxOpenCalls + 6;
  // Only the outermost call comes from the engine, the rest are marked as nested.
  for (uint32_t i = 0; i < depth; ++i) Enter(18, {}, i > 0);
  for (uint32_t i = 0; i < depth; ++i) Exit(18);
  Call(38);
  trace::OnFrameEnd(2);
  const auto lines = log.starting("[dudovu_z_orovorad] #");
  // One line for each call that found room, plus Present. The six innermost calls leave first but
  // have no line, so #0 is the deepest one that was held, indented by two spaces for each of the
  // kMaxOpenCalls - 1 calls around it.
  ASSERT_EQ(lines.size(), trace::kMaxOpenCalls + 1);
  EXPECT_EQ(lines[0].rfind(fmt::format("[dudovu_z_orovorad] #0 {}SetVertexShader shader=0x0",
                                       std::string(2 * (trace::kMaxOpenCalls - 1), ' ')),
                           0),
            0u)
      << lines[0];
  // The counters do not depend on that room: all the nested calls are in the internal count, the
  // six unlisted ones too.
  EXPECT_TRUE(log.contains(fmt::format("SetVertexShader=1+{}i Present=1", depth - 1)));
}

TEST_F(TraceTest, CallsOnTwoThreadsWhileFramesEnd) {
  Set("dudovu_z_orovorad_trace_dump_frames", "2");
  LogLines log;
  std::atomic<bool> stop{false};
  // The worker keeps at most a few calls ahead of the frames: free-running, a slow machine's
  // frames would each dump millions of its calls.
  std::atomic<uint32_t> frames_ended{0};
  std::thread worker([&] {
    auto ctx = renderer_test::MakeContext(guest_.device());
    ctx->r1.u64 = stack_;
    uint32_t calls = 0;
    while (!stop.load()) {
      // The limit grows by 8 rounds with each finished frame: 8 before the first one ends, 16
      // after it. Each round makes two calls, one inside the other.
      if (calls >= 8 * (frames_ended.load() + 1)) {
        std::this_thread::yield();
        continue;
      }
      ++calls;
      trace::OnCallEnter(23, *ctx, guest_.base(), false, true);
      trace::OnCallEnter(24, *ctx, guest_.base(), true, true);
      trace::OnCallExit(24, *ctx, guest_.base());
      trace::OnCallExit(23, *ctx, guest_.base());
    }
  });
  for (uint32_t frame = 1; frame <= 40; ++frame) {
    // A request made in frame 5 is taken at its end and covers frames 6 and 7, so it is finished
    // before the next one in frame 10.
    if (frame % 5 == 0) trace::RequestDump();
    Call(1, {4, 0, 3});
    Call(38);
    trace::OnFrameEnd(frame);
    // Raised only after the frame's end has been handled, which then lets the worker go on.
    frames_ended.store(frame);
  }
  stop.store(true);
  // The worker uses the guest memory and the trace, so it must be gone before the log is read and
  // the fixture is torn down.
  worker.join();
  EXPECT_FALSE(log.starting("[dudovu_z_orovorad] trace: dumping").empty());
  for (const auto& line : log.starting("[dudovu_z_orovorad] #")) {
    // The result comes near the end of a line, so a line that was cut off or mixed with one from
    // the other thread would be likely to lack it. How the calls interleave varies from run to
    // run, so the exact lines cannot be compared.
    EXPECT_NE(line.find(" -> "), std::string::npos) << line;
  }
}

}  // namespace
