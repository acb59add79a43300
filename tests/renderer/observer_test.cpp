// The draw verifier: options, capture control, recording, packet matching and comparison, the
// report's lines, and the whole path from device calls through the dispatch and the state
// tracker to a graphics system that executes the same command buffer.

#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/fmt/fmt.h>

#include "dudovu_z_orovorad/src/observer.h"
#include "dudovu_z_orovorad/src/state.h"
#include "platform/runtime/cvar.h"
#include "platform/runtime/key_binds.h"
#include "platform/runtime/window.h"
#include "tests/renderer/diagnostics_support.h"
#include "tests/renderer/guest_device.h"
#include "tests/renderer/harness.h"
#include "tests/renderer/test_graphics_system.h"

namespace {

namespace dzo = dudovu_z_orovorad;
namespace observer = dudovu_z_orovorad::observer;
using renderer_test::GuestDevice;
using renderer_test::LogLines;
using renderer_test::TestGraphicsSystem;
using rex::system::ShaderConstantUse;
using Lines = std::vector<std::string>;

constexpr const char* kVerify = "[dudovu_z_orovorad] verify: ";

void SetOptions(const char* verify, const char* frames, const char* at) {
  rex::cvar::SetFlagByName("dudovu_z_orovorad_verify", verify);
  rex::cvar::SetFlagByName("dudovu_z_orovorad_verify_frames", frames);
  rex::cvar::SetFlagByName("dudovu_z_orovorad_verify_at", at);
}

// The report's lines without the log prefix.
Lines ReportOf(const LogLines& log) {
  Lines out;
  for (const auto& line : log.starting(kVerify)) {
    const std::string text = line.substr(std::strlen(kVerify));
    if (text.rfind("capturing frames", 0) != 0) out.push_back(text);
  }
  return out;
}

class ObserverTest : public ::testing::Test {
 protected:
  ObserverTest() : guest_(renderer_test::TitleProfile()), tracker_(guest_.profile()) {
    observer::ResetState();
    SetOptions("true", "1", "0");
    profile_ = guest_.profile();
    tracker_.set_mirror(true);
    EXPECT_TRUE(observer::Initialize(profile_, &gs_));
  }
  ~ObserverTest() override {
    SetOptions("false", "1", "0");
    observer::ResetState();
  }

  // Ends frames up to and including `last`.
  void EndFramesTo(uint32_t last) {
    while (frame_ < last) observer::OnFrameEnd(++frame_);
  }
  // Starts a capture of one frame at the next frame end.
  void StartCapture() {
    observer::RequestVerify();
    EndFramesTo(frame_ + 1);
    ASSERT_EQ(observer::CaptureState().state, observer::State::kCapturing);
  }
  void Record(uint8_t call, uint32_t start, uint32_t end, bool draw = true) {
    dzo::TrackedCall tracked;
    tracked.call = call;
    tracked.draw = draw;
    tracked.start = start;
    tracked.end = end;
    tracked.packets = &packets_;
    observer::OnCall(tracked, tracker_);
  }
  void Packet(uint32_t address) { gs_.Draw(address); }
  const observer::Capture& C() { return observer::CaptureState(); }

  GuestDevice guest_;
  dzo::Profile profile_;
  dzo::StateTracker tracker_;
  dzo::CallPackets packets_;
  TestGraphicsSystem gs_;
  uint32_t frame_ = 0;
};

TEST(VerifyOptions, TextsAndTheVerifyOnLine) {
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
    const char* value;
  };
  const Case cases[] = {
      {"dudovu_z_orovorad_verify", "True", true, "false"},
      {"dudovu_z_orovorad_verify", "true", true, "true"},
      {"dudovu_z_orovorad_verify", "", true, "false"},
      {"dudovu_z_orovorad_verify_frames", "-12ab", true, "-12"},
      {"dudovu_z_orovorad_verify_frames", "-2147483648", true, "-2147483648"},
      {"dudovu_z_orovorad_verify_frames", "2147483648", false, "-2147483648"},
      {"dudovu_z_orovorad_verify_frames", "x", false, "-2147483648"},
      {"dudovu_z_orovorad_verify_at", "5", true, "5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rex::cvar::SetFlagByName(c.name, c.text), c.accepted) << c.name << " " << c.text;
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name), c.value) << c.name << " " << c.text;
  }
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_verify")->help,
            "Observer: the verify key (or dudovu_z_orovorad_verify_at) compares the GPU state of "
            "every draw with the D3D device's, through the SDK's draw observer");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_verify_frames")->help,
            "Observer: how many frames one verification covers");
  EXPECT_EQ(rex::cvar::GetFlagInfo("dudovu_z_orovorad_verify_at")->help,
            "Observer: verify from the frame with this number without pressing the key (0 = off)");

  const dzo::Profile profile = renderer_test::TitleProfile();
  TestGraphicsSystem gs;
  struct Start {
    const char* verify;
    const char* frames;
    const char* at;
    rex::system::IGraphicsSystem* graphics;
    bool on;
    const char* line;
  };
  const Start starts[] = {
      {"false", "1", "0", &gs, false, nullptr},
      {"true", "1", "0", nullptr, false,
       "[dudovu_z_orovorad] verify: needs the graphics system; off"},
      {"true", "-3", "0", &gs, true,
       "[dudovu_z_orovorad] verify on: F10 (bind_dudovu_z_orovorad_verify) verifies -3 frame(s)"},
      {"true", "2", "9", &gs, true,
       "[dudovu_z_orovorad] verify on: F10 (bind_dudovu_z_orovorad_verify) verifies 2 frame(s), "
       "automatically from frame 9"},
  };
  for (const Start& s : starts) {
    LogLines log;
    SetOptions(s.verify, s.frames, s.at);
    EXPECT_EQ(observer::Initialize(profile, s.graphics), s.on);
    const Lines lines = log.starting("[dudovu_z_orovorad] verify");
    EXPECT_EQ(lines, s.line ? Lines{s.line} : Lines{});
  }
  dzo::Profile incomplete = profile;
  incomplete.device.command_buffer_write = dzo::kAbsent;
  SetOptions("true", "1", "0");
  EXPECT_FALSE(observer::Initialize(incomplete, &gs));
  SetOptions("false", "1", "0");
}

TEST_F(ObserverTest, CaptureControlFollowsTheKeyAndTheFrameOptions) {
  SetOptions("true", "3", "0");
  LogLines log;
  EndFramesTo(9);
  observer::RequestVerify();
  observer::RequestVerify();  // twice before one frame end: one capture
  EndFramesTo(10);
  EXPECT_EQ(C().state, observer::State::kCapturing);
  EXPECT_EQ(C().first_frame, 11u);
  EXPECT_EQ(C().last_frame, 13u);
  EXPECT_EQ(gs_.installs, 1);
  observer::RequestVerify();  // during the capture: waits for the report
  EndFramesTo(13);
  EXPECT_EQ(C().state, observer::State::kEnding);
  EndFramesTo(20);
  EXPECT_EQ(gs_.removals, 0);
  EndFramesTo(21);
  EXPECT_EQ(gs_.removals, 1);
  EXPECT_TRUE(log.contains("verify: capturing frames 11..13"));
  EXPECT_TRUE(log.contains("verify: frames 11..13: CPU draw calls 0:"));
  // The waiting request starts the next capture at the first frame end after the report.
  EXPECT_EQ(C().state, observer::State::kIdle);
  EndFramesTo(22);
  EXPECT_EQ(C().state, observer::State::kCapturing);
  EXPECT_EQ(C().first_frame, 23u);

  // The automatic frame, and frame counts below 1.
  observer::ResetState();
  SetOptions("true", "0", "5");
  frame_ = 0;
  EndFramesTo(3);
  EXPECT_EQ(C().state, observer::State::kIdle);
  EndFramesTo(4);
  EXPECT_EQ(C().state, observer::State::kCapturing);
  EXPECT_EQ(C().first_frame, 5u);
  EXPECT_EQ(C().last_frame, 5u);

  // A huge frame count cannot wrap the last frame into the past.
  observer::ResetState();
  SetOptions("true", "2147483647", "0");
  frame_ = 0xFFFFFF00u;
  StartCapture();
  EndFramesTo(0xFFFFFF10u);
  EXPECT_EQ(C().state, observer::State::kCapturing);
}

TEST_F(ObserverTest, AGraphicsSystemWithoutADrawObserverStaysIdle) {
  gs_.has_observer = false;
  LogLines log;
  rex::ui::KeyEvent f10;
  f10.key_name = "F10";
  for (int press = 0; press < 2; ++press) {
    rex::ui::ProcessKeyEvent(f10);
    EndFramesTo(frame_ + 1);
    EXPECT_EQ(C().state, observer::State::kIdle);
    Record(1, 0xA0000000, 0xA0000010);
    EXPECT_TRUE(C().call_records.empty());
  }
  EndFramesTo(frame_ + 3);
  EXPECT_EQ(log.starting("[dudovu_z_orovorad] verify: the graphics system has no draw observer "
                         "(SDK patch missing?)")
                .size(),
            2u);
}

TEST_F(ObserverTest, RangesMergeSplitAndRunBackwards) {
  StartCapture();
  struct Step {
    uint32_t start, end;
    std::vector<observer::Range> ranges;  // afterwards
  };
  const Step steps[] = {
      {0xA0010000, 0xA0010100, {{0xA0010000, 0xA0010100}}},
      // A gap below 0x10000 merges.
      {0xA0018000, 0xA0018100, {{0xA0010000, 0xA0018100}}},
      // A gap of 0x10000 starts a new range.
      {0xA0028100, 0xA0028200, {{0xA0010000, 0xA0018100}, {0xA0028100, 0xA0028200}}},
      // Longer than 0x10000: classified by its last 0x4000 bytes.
      {0xA0028200,
       0xA0040000,
       {{0xA0010000, 0xA0018100}, {0xA0028100, 0xA0028200}, {0xA003C000, 0xA0040000}}},
      // Backwards: the same; it starts below the last range's end, so a new range.
      {0xA0050000,
       0xA0030000,
       {{0xA0010000, 0xA0018100},
        {0xA0028100, 0xA0028200},
        {0xA003C000, 0xA0040000},
        {0xA002C000, 0xA0030000}}},
      // An end below 0x4000 starts its range at 0.
      {0x3000,
       0x2000,
       {{0xA0010000, 0xA0018100},
        {0xA0028100, 0xA0028200},
        {0xA003C000, 0xA0040000},
        {0xA002C000, 0xA0030000},
        {0, 0x2000}}},
  };
  for (const Step& s : steps) {
    Record(24, s.start, s.end, false);
    EXPECT_EQ(C().ranges, s.ranges) << std::hex << s.start << ".." << s.end;
  }
  EXPECT_EQ(C().low, 0u);
  EXPECT_EQ(C().high, 0xA0840000u);
  EXPECT_EQ(C().call_records.size(), 6u);
  EXPECT_TRUE(C().draws.empty());  // none of them drew
  // The window's top saturates instead of wrapping.
  Record(24, 0xFFFF0000, 0xFFFFF000, false);
  EXPECT_EQ(C().high, 0xFFFFFFFFu);
}

TEST_F(ObserverTest, ADrawWithTheSameEndReplacesTheOlderOne) {
  StartCapture();
  packets_.complete = false;
  packets_.indirect_buffers = 2;
  packets_.alu_constant_loads.resize(9);
  Record(1, 0xA0000000, 0xA0000100);
  packets_.complete = true;
  Record(0, 0xA0000080, 0xA0000100);
  ASSERT_EQ(C().draws.size(), 1u);
  const observer::DrawRecord& r = *C().draws.at(0xA0000100);
  EXPECT_EQ(r.id, 1u);
  EXPECT_EQ(r.call, 0u);
  EXPECT_EQ(r.frame, frame_ + 1);
  EXPECT_FALSE(r.incomplete);
  EXPECT_EQ(r.program_hash[0], 0u);
  EXPECT_FALSE(r.inline_program[1]);
  EXPECT_EQ(C().calls, 2u);
  EXPECT_EQ(C().calls_incomplete, 1u);
  EXPECT_EQ(C().indirect_buffers, 4u);
  EXPECT_EQ(C().literal_vec4_loads, 4u);
}

TEST_F(ObserverTest, PacketsAreClassifiedAndMatchedByAddress) {
  StartCapture();
  Record(1, 0xA0001000, 0xA0001100);
  Record(1, 0xA0001100, 0xA0001200);
  Packet(0xA0000800);  // before the ranges: counted before
  Packet(0xA0001100);  // at the first range's... the second record's start: matches it
  Packet(0xA0001050);  // matches the first
  Packet(0x10000000);  // outside the window while inside: listed
  Packet(0xA0001200);  // at the range's end: not inside, the phase goes to after
  Packet(0xA0001000);  // after: counted only
  Packet(0x10000000);  // outside the window while after: neither counted nor listed
  EXPECT_EQ(C().packets_before, 1u);
  EXPECT_EQ(C().packets_inside, 2u);
  EXPECT_EQ(C().packets_matched, 2u);
  EXPECT_EQ(C().packets_after, 2u);
  EXPECT_EQ(C().phase, observer::GpuPhase::kAfter);
  ASSERT_EQ(C().outside_window.size(), 1u);
  EXPECT_EQ(C().outside_window[0].last_inside, 0xA0001050u);
  EXPECT_EQ(C().draws.at(0xA0001200)->executions, 1u);
  EXPECT_EQ(C().draws.at(0xA0001100)->executions, 1u);
  EXPECT_EQ(C().clean, 2u);
  EXPECT_EQ(C().without_analysis, 2u);
}

TEST_F(ObserverTest, BackwardsRecordsMatchWithinTheirLastSixtyFourKilobytes) {
  StartCapture();
  Record(1, 0xA0050000, 0xA0030000);  // ran backwards (wrapped in its ring)
  Packet(0xA002F000);                 // inside [end - 0x4000, end), and a + 0x10000 >= end
  EXPECT_EQ(C().packets_matched, 1u);
  EXPECT_TRUE(C().unmatched.empty());
}

TEST_F(ObserverTest, ComparisonsTallyWhatDiffers) {
  StartCapture();
  Record(1, 0xA0001000, 0xA0001100);
  ShaderConstantUse vs{};
  vs.float_constants[0] = 1ull << 20;
  vs.vertex_fetch[0] = 1u << 3;
  vs.bool_constants[1] = 1u << 2;  // bool 34
  vs.loop_constants = 1u << 5;
  ShaderConstantUse ps{};
  ps.dynamic_float_addressing = 1;
  gs_.vertex_use = &vs;
  gs_.pixel_use = &ps;
  auto& g = gs_.registers;
  g[0x2307] = 0x1F0;            // SQ_VS_CONST: constant 20 is (0x1F0 + 20) mod 512 = 4
  g[0x4010 + 2] = 0x3F800000;   // c4.z
  g[0x2318] = 1;                // RB_COPY_CONTROL: not render state
  g[0x2325] = 2;                // RB_SAMPLE_COUNT_ADDR: not render state
  g[0x2324] = 3;                // RB_SAMPLE_COUNT_CTL: render state
  g[0x2001] = 0x77;             // RB_COLOR_INFO
  g[0x4800 + 7] = 0x9;          // vertex fetch 3 dword 1
  g[0x4800 + 6 * 5 + 4] = 0x8;  // texture fetch slot 5
  g[0x4901] = 1u << 2;          // bool 34
  g[0x4908 + 5] = 0x10;         // loop 5
  gs_.vertex_hash = 0x1111;
  gs_.pixel_hash = 0;  // 0: never a program mismatch
  gs_.vertex_memexport = 1;
  Packet(0xA0001000);
  const observer::Capture& c = C();
  auto keys = [](const observer::Tally& t) {
    std::vector<uint32_t> k;
    for (const auto& [key, e] : t.entries) k.push_back(key);
    return k;
  };
  EXPECT_EQ(keys(c.render_state), (std::vector<uint32_t>{0x2001, 0x2307, 0x2324}));
  EXPECT_EQ(keys(c.vs_float), std::vector<uint32_t>{20});
  EXPECT_EQ(c.vs_float.entries.at(20).gpu, 0x3F800000u);
  // The pixel stage reads every constant from base 0, so its c4 (0x4010..0x4013) differs too.
  EXPECT_EQ(keys(c.ps_float), std::vector<uint32_t>{4});
  EXPECT_EQ(c.vs_compared, 1u);
  EXPECT_EQ(c.ps_compared, 256u);
  EXPECT_EQ(keys(c.vertex_fetch), std::vector<uint32_t>{3});
  EXPECT_EQ(keys(c.texture_fetch), (std::vector<uint32_t>{1, 5}));  // slot 1 holds dword 7
  EXPECT_EQ(keys(c.bools), std::vector<uint32_t>{34});
  EXPECT_EQ(c.bools.entries.at(34).gpu, 1u);
  EXPECT_EQ(keys(c.loops), std::vector<uint32_t>{5});
  EXPECT_EQ(c.programs[0].mismatches, 1u);
  EXPECT_EQ(c.programs[1].mismatches, 0u);
  EXPECT_EQ(c.memexport, std::set<uint64_t>{0x1111});
  EXPECT_EQ(c.constant_bases, (std::set<std::pair<uint32_t, uint32_t>>{{0x1F0, 0}}));
  ASSERT_EQ(c.first_mismatches.size(), 1u);
  EXPECT_EQ(c.first_mismatches[0],
            "#0 DrawVertices (frame 2) vs=0000000000001111 ps=0000000000000000: "
            "RB_COLOR_INFO(2001) cpu=0x0 gpu=0x77");
  EXPECT_EQ(c.clean, 0u);
}

TEST_F(ObserverTest, RepeatedExecutionsAndTheFirstMismatchCap) {
  StartCapture();
  Record(1, 0xA0001000, 0xA0001100);
  gs_.registers[0x2001] = 1;
  Packet(0xA0001000);
  gs_.registers[0x2200] = 5;
  Packet(0xA0001000);
  gs_.registers[0x2200] = 6;
  Packet(0xA0001000);
  EXPECT_EQ(C().first_mismatches.size(), 1u);
  EXPECT_EQ(C().clean, 0u);
  EXPECT_EQ(C().render_state.entries.at(0x2001).count, 3u);
  ASSERT_EQ(C().executions.entries.size(), 1u);
  EXPECT_EQ(C().executions.entries.at(0x2200).count, 2u);
  EXPECT_EQ(C().executions.entries.at(0x2200).gpu, 5u);

  // A texture-slot difference alone still leaves a record clean.
  observer::ResetState();
  gs_.registers.assign(0x5003, 0);
  StartCapture();
  for (uint32_t i = 0; i < 30; ++i) Record(1, 0xA0002000 + 0x100 * i, 0xA0002100 + 0x100 * i);
  gs_.registers[0x4800 + 6 * 2] = 4;
  Packet(0xA0002000);
  EXPECT_EQ(C().clean, 1u);
  EXPECT_TRUE(C().first_mismatches.empty());
  // After 24 first-mismatch lines further mismatching records add none and are not clean.
  gs_.registers[0x2002] = 9;
  for (uint32_t i = 1; i < 30; ++i) Packet(0xA0002000 + 0x100 * i);
  EXPECT_EQ(C().first_mismatches.size(), 24u);
  EXPECT_EQ(C().clean, 1u);
}

TEST_F(ObserverTest, AnEmptyCaptureReportsEveryLine) {
  StartCapture();
  LogLines log;
  Record(1, 0xA0001000, 0xA0001100);
  Record(0, 0xA0001100, 0xA0001200);
  Record(24, 0xA0001200, 0xA0001300, false);
  EndFramesTo(frame_ + 9);
  const Lines expected = {
      "frames 2..2: CPU draw calls 2: DrawIndexedVertices=1 DrawVertices=1; executions per call: "
      "0x:2",
      "GPU draw packets of the verified frames 0 (the GPU did NOT finish them; before: 0, after: "
      "0): 0 matched to a D3D draw call; 0 of 0 draw calls fully match the rebuilt state (0.0 %); "
      "0 packets not matched; shaders without analysis: 0",
      "packets read: 3 calls (0 not fully), 0 indirect buffers, 0 literal vec4 loads",
      "unmatched draw packets by the call that wrote them: none",
      "draw packets from buffers outside the command buffer ring: 0",
      "render state mismatches: none",
      "vertex fetch mismatches (constants the VS reads): none",
      "texture fetch slot differences (all slots, read or not): none",
      "VS float constant mismatches (0 compared): none",
      "PS float constant mismatches (0 compared): none",
      "vertex program mismatches (tracker's microcode vs the command processor's): 0 draws, 0 "
      "with an inline program; tracker/CP hashes: none",
      "pixel program mismatches (tracker's microcode vs the command processor's): 0 draws, 0 with "
      "an inline program; tracker/CP hashes: none",
      "bool constant mismatches: none",
      "loop constant mismatches: none",
      "SQ_VS_CONST / SQ_PS_CONST seen:",
      "registers that differ between executions of the same packet (tiles): none",
      "shaders with memexport: none",
  };
  EXPECT_EQ(ReportOf(log), expected);
}

TEST(VerifyReport, ATallyListsItsMostFrequentKeys) {
  observer::Tally tally;
  for (uint32_t key = 0; key < 30; ++key) {
    for (uint32_t n = 0; n <= key % 3; ++n) tally.Add(key, key, key + n + 1, 100 + key);
  }
  const std::string text =
      observer::FormatTally(tally, 24, [](uint32_t k) { return fmt::format("c{}", k); });
  // Ten keys seen three times, ten twice, ten once: ascending keys among equal counts.
  std::string expected;
  for (uint32_t key = 2; key < 30; key += 3) {
    expected +=
        fmt::format("\n    c{} x3 (e.g. #{} cpu={:#x} gpu={:#x})", key, 100 + key, key, key + 1);
  }
  for (uint32_t key = 1; key < 30; key += 3) {
    expected +=
        fmt::format("\n    c{} x2 (e.g. #{} cpu={:#x} gpu={:#x})", key, 100 + key, key, key + 1);
  }
  for (uint32_t key = 0; key < 12; key += 3) {
    expected +=
        fmt::format("\n    c{} x1 (e.g. #{} cpu={:#x} gpu={:#x})", key, 100 + key, key, key + 1);
  }
  expected += "\n    ... 6 more";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(observer::FormatTally({}, 8, [](uint32_t) { return std::string(); }), " none");
  EXPECT_EQ(observer::RegisterName(0x2001), "RB_COLOR_INFO(2001)");
  EXPECT_EQ(observer::RegisterName(0x21FC), "VGT_DRAW_INITIATOR(21FC)");
  EXPECT_EQ(observer::RegisterName(0x5002 + 1), "5003");
}

TEST_F(ObserverTest, UnmatchedAndOutsidePacketsAreGrouped) {
  StartCapture();
  LogLines log;
  Record(24, 0xA0001000, 0xA0001100, false);  // wrote a packet, but does not draw
  Record(1, 0xA0001100, 0xA0001200);
  Record(24, 0xA0001300, 0xA0001400, false);
  auto& g = gs_.registers;
  g[0x21FC] = 0x00030084;
  g[0x2000] = 0x500;
  g[0x2208] = 0xC;
  Packet(0xA0001010);  // unmatched: a draw packet written by SetVertexShaderConstantF
  Packet(0xA0001020);
  // From outside the window: two packets of one page, one of another.
  Packet(0x20000010);
  Packet(0x20000FF0);
  Packet(0x20001000);
  for (uint32_t i = 0; i < 20; ++i) Packet(0xA0001200 + 4 * (i % 10));  // in no call's range
  Packet(0xA0001100);                                                   // matches the draw
  // More than 8 program pairs: only the first 8 are kept.
  for (uint64_t h = 1; h <= 10; ++h) {
    gs_.vertex_hash = h;
    Packet(0xA0001100);
  }
  EndFramesTo(frame_ + 9);
  const Lines report = ReportOf(log);
  ASSERT_GE(report.size(), 12u);
  EXPECT_EQ(report[3],
            "unmatched draw packets by the call that wrote them:"
            "\n    SetVertexShaderConstantF (prim 4 count 3 surface 0x500 color 0x0 depth 0x0 "
            "mode 4) x2"
            "\n    written outside any hooked call x20");
  std::string addresses = "  draw packets written outside any hooked call, first addresses:";
  for (uint32_t i = 0; i < 16; ++i) addresses += fmt::format(" {:#x}", 0xA0001200 + 4 * (i % 10));
  EXPECT_EQ(report[4], addresses);
  EXPECT_EQ(report[5],
            "draw packets from buffers outside the command buffer ring: 3"
            "\n    after SetVertexShaderConstantF: at 0x20000000.. prim 4 count 3 surface 0x500 "
            "color 0x0 depth 0x0 mode 4 vs 0000000000000000 ps 0000000000000000 x2"
            "\n    after SetVertexShaderConstantF: at 0x20001000.. prim 4 count 3 surface 0x500 "
            "color 0x0 depth 0x0 mode 4 vs 0000000000000000 ps 0000000000000000 x1");
  std::string pairs;
  for (uint64_t h = 1; h <= 8; ++h) pairs += fmt::format(" {:016x}/{:016x}", 0, h);
  EXPECT_EQ(report[11],
            "vertex program mismatches (tracker's microcode vs the command processor's): 10 "
            "draws, 0 with an inline program; tracker/CP hashes:" +
                pairs);
}

TEST_F(ObserverTest, CallsPacketsAndFrameEndsOnThreeThreads) {
  LogLines log;
  std::atomic<bool> stop{false};
  std::thread calls([&] {
    uint32_t at = 0xA0001000;
    while (!stop.load()) {
      Record(1, at, at + 0x40);
      at = at >= 0xA00F0000 ? 0xA0001000 : at + 0x40;
    }
  });
  std::thread packets([&] {
    uint32_t at = 0xA0001000;
    while (!stop.load()) {
      gs_.Draw(at);
      at = at >= 0xA00F0000 ? 0xA0001000 : at + 0x40;
    }
  });
  for (int i = 0; i < 4; ++i) {
    observer::RequestVerify();
    EndFramesTo(frame_ + 10);
  }
  stop.store(true);
  calls.join();
  packets.join();
  EXPECT_EQ(log.starting("[dudovu_z_orovorad] verify: capturing frames").size(), 4u);
  EXPECT_EQ(log.starting("[dudovu_z_orovorad] verify: frames ").size(), 4u);
}

// The whole path: the title's device calls write packets into guest memory, the dispatch
// feeds the real state tracker's results to the verifier, and the test graphics system
// executes the same buffer with a register file of its own.
class VerifyThroughTheDispatch : public ::testing::Test {
 protected:
  VerifyThroughTheDispatch() {
    observer::ResetState();
    SetOptions("true", "1", "0");
    dzo::SetCallParts(dzo::DefaultCallParts());
    dzo::Initialize(harness_.guest().profile(), &gs_, nullptr, {});
  }
  ~VerifyThroughTheDispatch() override {
    SetOptions("false", "1", "0");
    observer::ResetState();
  }

  // One frame with three draws, executed by the graphics system; then eight more frames.
  Lines RunFrames() {
    LogLines log;
    GuestDevice& g = harness_.guest();
    g.SetShadow(0x2001, 0x20);
    g.SetShadow(0x2100, 0x7);
    observer::RequestVerify();
    harness_.Call(38);  // frame 1 ends: capture frame 2
    const uint32_t from = g.position();
    renderer_test::SetBody(renderer_test::BodyAddressFor(1), [&](PPCContext&, uint8_t*) {
      // As the device library does: the packet and the device's shadow of the register.
      g.Registers(0x2200, {draws_ + 1});
      g.SetShadow(0x2200, draws_ + 1);
      g.Draw(0x00030084);
      g.Commit();
      ++draws_;
    });
    for (int i = 0; i < 3; ++i) harness_.Call(1, {4, 0, 3});
    harness_.Call(38);
    gs_.Execute(g.base(), from, g.position());
    for (int i = 0; i < 8; ++i) harness_.Call(38);
    return ReportOf(log);
  }

  renderer_test::Harness harness_;
  TestGraphicsSystem gs_;
  uint32_t draws_ = 0;
};

TEST_F(VerifyThroughTheDispatch, EveryDrawMatchesTheRebuiltState) {
  gs_.registers[0x2001] = 0x20;
  gs_.registers[0x2100] = 0x7;
  const Lines report = RunFrames();
  ASSERT_GE(report.size(), 7u);
  // The dispatch numbers frames for the whole process, so only the counts are compared.
  const uint32_t frame = dzo::FrameNumber() - 8;
  EXPECT_EQ(report[0], fmt::format("frames {}..{}: CPU draw calls 3: DrawVertices=3; executions "
                                   "per call: 1x:3",
                                   frame, frame));
  EXPECT_NE(report[1].find("3 matched to a D3D draw call; 3 of 3 draw calls fully match the "
                           "rebuilt state (100.0 %); 0 packets not matched"),
            std::string::npos)
      << report[1];
  EXPECT_EQ(report[5], "render state mismatches: none");
}

TEST_F(VerifyThroughTheDispatch, AChangedRegisterIsNamedUnderRenderState) {
  gs_.registers[0x2001] = 0x21;  // the device's shadow says 0x20
  gs_.registers[0x2100] = 0x7;
  const Lines report = RunFrames();
  ASSERT_GE(report.size(), 7u);
  EXPECT_NE(report[1].find("0 of 3 draw calls fully match"), std::string::npos) << report[1];
  EXPECT_EQ(report[5].rfind("render state mismatches:\n    RB_COLOR_INFO(2001) x3 (e.g. #0 "
                            "cpu=0x20 gpu=0x21)",
                            0),
            0u)
      << report[5];
}

}  // namespace
