// The state tracker over real guest memory: the packet reader, the register-write stream, the
// device's shadows and dirty masks, programs, segments and inline draws.

#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "dudovu_z_orovorad/src/state.h"
#include "platform/runtime/logging.h"
#include "tests/renderer/guest_device.h"

namespace {

namespace dzo = dudovu_z_orovorad;
using renderer_test::GuestDevice;
using renderer_test::Pm4;
using W = dzo::RegisterWrite;

struct Read {
  std::vector<W> writes;
  std::vector<W> predicated;
  std::vector<W> alu;
  uint32_t draws = 0;
  uint32_t indirect = 0;
  uint32_t predicated_packets = 0;
  uint32_t programs = 0;
  bool complete = true;
};

class Packets : public ::testing::Test {
 protected:
  // Writes the words at the command buffer's position and reads them back.
  dzo::CallPackets ReadWords(const std::vector<uint32_t>& words, bool skip = false,
                             bool keep = false, int64_t cut = 0) {
    const uint32_t from = guest_.position();
    guest_.Write(words);
    dzo::CallPackets packets;
    packets.Clear();
    dzo::ReadPackets(guest_.base(), from, guest_.position() + cut, packets, false, skip, keep);
    return packets;
  }
  GuestDevice guest_{renderer_test::TitleProfile()};
};

TEST_F(Packets, EveryTypeAndOpcode) {
  const uint32_t source = guest_.AllocatePhysical(0x1000);
  guest_.Store32(source, 0x3F800000);
  guest_.Store32(source + 4, 0x40000000);
  const uint32_t ib = guest_.AllocatePhysical(0x1000);
  guest_.Store32(ib, Pm4::Type0(0x2300, 1));
  guest_.Store32(ib + 4, 0x77);
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    Read want;
  };
  const Case cases[] = {
      {"zero words are skipped", {0, 0, Pm4::Type0(0x2000, 1), 5}, {{{0x2000, 5}}}},
      {"type 0 run", {Pm4::Type0(0x2000, 3), 1, 2, 3}, {{{0x2000, 1}, {0x2001, 2}, {0x2002, 3}}}},
      {"type 0 one register", {Pm4::Type0(0x2100, 2, true), 8, 9}, {{{0x2100, 8}, {0x2100, 9}}}},
      {"type 1", {Pm4::Type1(0x200, 0x201), 4, 6}, {{{0x200, 4}, {0x201, 6}}}},
      {"type 2", {Pm4::kType2, Pm4::Type0(0x2000, 1), 1}, {{{0x2000, 1}}}},
      {"DRAW_INDX",
       {Pm4::Type3(0x22, 4), 0xAAAA, 0x00030004, 0xA0100000, 6},
       {{{0x21FC, 0x00030004}, {0x21FA, 0xA0100000}, {0x21FB, 6}}, {}, {}, 1}},
      {"DRAW_INDX_2 auto index",
       {Pm4::Type3(0x36, 1), 0x00030084},
       {{{0x21FC, 0x00030084}}, {}, {}, 1}},
      {"SET_CONSTANT kinds",
       {Pm4::Type3(0x2D, 2), 0x00000004, 1, Pm4::Type3(0x2D, 2), 0x00010002, 2, Pm4::Type3(0x2D, 2),
        0x00020001, 3, Pm4::Type3(0x2D, 2), 0x00030001, 4, Pm4::Type3(0x2D, 2), 0x00040081, 5,
        Pm4::Type3(0x2D, 2), 0x00070005, 6},
       {{{0x4004, 1}, {0x4802, 2}, {0x4901, 3}, {0x4909, 4}, {0x2081, 5}, {0x5, 6}}}},
      {"LOAD_ALU_CONSTANT",
       {Pm4::Type3(0x2F, 3), source & 0x1FFFFFFF, 0x00000010, 2},
       {{}, {}, {{0x4010, 0x3F800000}, {0x4011, 0x40000000}}}},
      {"LOAD_ALU_CONSTANT of none", {Pm4::Type3(0x2F, 3), source & 0x1FFFFFFF, 0x10, 0x1000}, {}},
      {"SET_CONSTANT2", {Pm4::Type3(0x55, 3), 0x2180, 1, 2}, {{{0x2180, 1}, {0x2181, 2}}}},
      {"SET_SHADER_CONSTANTS", {Pm4::Type3(0x56, 2), 0x4100, 9}, {{{0x4100, 9}}}},
      {"INDIRECT_BUFFER",
       {Pm4::Type3(0x3F, 2), ib & 0x1FFFFFFF, 2},
       {{{0x2300, 0x77}}, {}, {}, 0, 1}},
      {"predicated SET_CONSTANT and draw",
       {Pm4::Type3(0x2D, 2, true), 0x00040325, 0xA0002000, Pm4::Type3(0x36, 1, true), 0x84,
        Pm4::Type3(0x55, 2, true), 0x2000, 1},
       {{{0x21FC, 0x84}}, {{0x2325, 0xA0002000}}, {}, 1, 0, 3}},
      {"unknown opcode skipped by its length",
       {Pm4::Type3(0x10, 3), Pm4::Type0(0x2000, 1), 1, 2, Pm4::Type0(0x2001, 1), 3},
       {{{0x2001, 3}}}},
      {"IM_LOAD", {Pm4::Type3(0x27, 2), 0xA0004001, 0x10}, {{}, {}, {}, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const dzo::CallPackets p = ReadWords(c.words);
    EXPECT_EQ(p.writes, c.want.writes) << c.what;
    EXPECT_EQ(p.predicated_writes, c.want.predicated) << c.what;
    EXPECT_EQ(p.alu_constant_loads, c.want.alu) << c.what;
    EXPECT_EQ(p.draws, c.want.draws) << c.what;
    EXPECT_EQ(p.indirect_buffers, c.want.indirect) << c.what;
    EXPECT_EQ(p.predicated_packets, c.want.predicated_packets) << c.what;
    EXPECT_EQ(p.program_loads.size(), c.want.programs) << c.what;
    EXPECT_TRUE(p.complete) << c.what;
  }
}

TEST_F(Packets, ProgramLoads) {
  const uint32_t code = guest_.AllocatePhysical(0x1000);
  for (uint32_t i = 0; i < 4; ++i) guest_.Store32(code + 4 * i, 0x1000 + i);
  const uint32_t at = guest_.position();
  // IM_LOAD of 4 dwords, then IM_LOAD_IMMEDIATE whose size (5) exceeds the 2 dwords present.
  const dzo::CallPackets p = ReadWords(
      {Pm4::Type3(0x27, 2), (code & 0x1FFFFFFF) | 1, 4, Pm4::Type3(0x2B, 4), 0, 5, 0xAB, 0xCD},
      false, true);
  ASSERT_EQ(p.program_loads.size(), 2u);
  const auto& load = p.program_loads[0];
  EXPECT_EQ(load.type, 1u);
  EXPECT_EQ(load.address, code);
  EXPECT_EQ(load.dword_count, 4u);
  EXPECT_EQ(load.packet_address, at);
  EXPECT_FALSE(load.immediate);
  EXPECT_EQ(load.word_index, 0);
  const auto& immediate = p.program_loads[1];
  EXPECT_EQ(immediate.type, 0u);
  EXPECT_TRUE(immediate.immediate);
  EXPECT_EQ(immediate.dword_count, 2u);
  EXPECT_EQ(immediate.word_index, 4);
  ASSERT_EQ(p.program_words.size(), 6u);
  EXPECT_EQ(p.program_words[1], __builtin_bswap32(0x1001));  // guest byte order
  EXPECT_EQ(p.program_words[4], __builtin_bswap32(0xAB));
  // Without keeping words nothing is copied.
  const dzo::CallPackets q = ReadWords({Pm4::Type3(0x27, 2), code & 0x1FFFFFFF, 4});
  EXPECT_EQ(q.program_loads[0].word_index, -1);
  EXPECT_TRUE(q.program_words.empty());
}

TEST_F(Packets, ConstantSkipRanges) {
  struct Case {
    uint32_t first;
    uint32_t count;
    bool one_register;
    bool skipped;
  };
  for (const Case& c : {Case{0x4000, 4, false, true}, Case{0x47FC, 4, false, true},
                        Case{0x47FE, 4, false, false},  // reaches 0x4801
                        Case{0x4900, 0x28, false, true}, Case{0x4901, 0x28, false, false},
                        Case{0x4800, 1, false, false}, Case{0x47FF, 3, true, true},
                        Case{0x3FFF, 2, false, false}}) {
    std::vector<uint32_t> words = {Pm4::Type0(c.first, c.count, c.one_register)};
    for (uint32_t i = 0; i < c.count; ++i) words.push_back(i);
    const dzo::CallPackets p = ReadWords(words, true);
    EXPECT_EQ(p.writes.empty(), c.skipped) << std::hex << c.first << " " << c.count;
    // SET_CONSTANT takes the same test; without skipping everything is read.
    EXPECT_EQ(ReadWords(words, false).writes.size(), c.count);
  }
  EXPECT_TRUE(ReadWords({Pm4::Type3(0x2D, 3), 0x10, 1, 2}, true).writes.empty());
  EXPECT_EQ(ReadWords({Pm4::Type3(0x2D, 3), 0x10, 1, 2}, false).writes.size(), 2u);
}

TEST_F(Packets, CutPacketsAndNestedIndirectBuffers) {
  // A packet cut by the range's end stops the reading and marks the range incomplete.
  for (const std::vector<uint32_t>& words :
       {std::vector<uint32_t>{Pm4::Type0(0x2000, 3), 1, 2, 3},
        std::vector<uint32_t>{Pm4::Type1(1, 2), 1, 2},
        std::vector<uint32_t>{Pm4::Type3(0x55, 3), 0x2000, 1, 2}}) {
    const dzo::CallPackets p = ReadWords(words, false, false, -4);
    EXPECT_FALSE(p.complete);
    EXPECT_TRUE(p.writes.empty());
  }
  // An indirect buffer inside an indirect buffer is counted and not read.
  const uint32_t inner = guest_.AllocatePhysical(0x1000);
  guest_.Store32(inner, Pm4::Type0(0x2005, 1));
  guest_.Store32(inner + 4, 5);
  const uint32_t outer = guest_.AllocatePhysical(0x1000);
  const uint32_t outer_words[] = {Pm4::Type3(0x3F, 2), inner & 0x1FFFFFFF, 2, Pm4::Type0(0x2004, 1),
                                  4};
  for (uint32_t i = 0; i < 5; ++i) guest_.Store32(outer + 4 * i, outer_words[i]);
  const dzo::CallPackets p = ReadWords({Pm4::Type3(0x3F, 2), outer & 0x1FFFFFFF, 5});
  EXPECT_EQ(p.indirect_buffers, 2u);
  EXPECT_EQ(p.writes, (std::vector<W>{{0x2004, 4}}));
}

TEST_F(Packets, PositionsNearTheTopDoNotWrap) {
  // The last words of the address space: the read ends there instead of wrapping round.
  dzo::CallPackets p;
  p.Clear();
  const uint32_t top = 0xFFFFFFF8;
  guest_.Store32(top, Pm4::Type0(0x2000, 1));
  guest_.Store32(top + 4, 42);
  dzo::ReadPackets(guest_.base(), top, 0x100000000ull + 0x100, p, false, false, false);
  EXPECT_EQ(p.writes, (std::vector<W>{{0x2000, 42}}));
  EXPECT_TRUE(p.complete);
}

TEST(RegisterStream, AppliesBothRunKindsAndIgnoresShortStreams) {
  std::vector<uint32_t> file(dzo::kRegisterCount, 0);
  const uint32_t stream[] = {
      0x01000002, 0x2000, __builtin_bswap32(5), __builtin_bswap32(6), 0x02000001, 0x2100, 7};
  dzo::ApplyRegisterWrites(stream, 1, file.data());
  EXPECT_EQ(file[0x2000], 0u);
  dzo::ApplyRegisterWrites(stream, 7, file.data());
  EXPECT_EQ(file[0x2000], 5u);
  EXPECT_EQ(file[0x2001], 6u);
  EXPECT_EQ(file[0x2100], 7u);
}

// --- The tracker ---

class Tracker : public ::testing::Test {
 protected:
  Tracker() : guest_(renderer_test::TitleProfile()), tracker_(guest_.profile()) {}

  const dzo::TrackedCall* Run(uint8_t call, const std::function<void()>& body = {}) {
    tracker_.BeginCall(call, guest_.device(), guest_.base(), false);
    if (body) body();
    guest_.Commit();
    return tracker_.EndCall(call, guest_.base(), false);
  }
  // The stream's runs as {kind, first, count}.
  std::vector<std::array<uint32_t, 3>> Runs() {
    std::vector<std::array<uint32_t, 3>> runs;
    const auto& s = tracker_.stream();
    for (size_t i = 0; i + 1 < s.size(); i += 2 + (s[i] & 0xFFFFFF)) {
      runs.push_back({s[i] >> 24, s[i + 1], s[i] & 0xFFFFFF});
    }
    return runs;
  }
  std::vector<uint32_t> TakeStream() {
    std::vector<uint32_t> s;
    tracker_.TakeStream(s);
    return s;
  }

  GuestDevice guest_;
  dzo::StateTracker tracker_;
};

TEST_F(Tracker, ShadowRunsLeaveOutTheProgramRegisters) {
  std::vector<std::array<uint32_t, 3>> runs;
  for (const auto& r : tracker_.shadow_runs()) runs.push_back({r.first, r.offset, r.count});
  const std::vector<std::array<uint32_t, 3>> want = {
      {0x2000, 0x2880, 16}, {0x2100, 0x28CC, 2},  {0x2103, 0x28D8, 18}, {0x2183, 0x292C, 2},
      {0x2200, 0x2934, 12}, {0x2280, 0x2964, 21}, {0x2300, 0x29B8, 38}, {0x2380, 0x2A50, 8}};
  EXPECT_EQ(runs, want);
}

TEST_F(Tracker, FirstCallLoadsEveryShadow) {
  guest_.SetShadow(0x2000, 1);
  guest_.SetShadow(0x2180, 2);  // SQ_PROGRAM_CNTL
  guest_.SetFetchShadow(0, 3);
  guest_.SetVsConstantShadow(0, 4);
  guest_.SetPsConstantShadow(1023, 5);
  guest_.SetBoolLoopShadow(39, 6);
  ASSERT_NE(Run(23), nullptr);  // nothing written, but the shadows were not loaded yet
  // Whole groups of 16 registers (or the block's shorter tail) that differ.
  const std::vector<std::array<uint32_t, 3>> want = {{1, 0x2000, 16}, {1, 0x2180, 5},
                                                     {1, 0x4800, 16}, {1, 0x4000, 16},
                                                     {1, 0x47F0, 16}, {1, 0x4920, 8}};
  EXPECT_EQ(Runs(), want);
  EXPECT_TRUE(tracker_.shadows_loaded());
  // A second call that wrote nothing gives no tracked call and no stream words.
  TakeStream();
  EXPECT_EQ(Run(23), nullptr);
  EXPECT_TRUE(tracker_.stream().empty());
}

// A presenting call that wrote nothing (its front buffer sits in a register) is still tracked,
// so its frame is shown; other calls that wrote nothing are dropped. A Swap presents only when
// frames are shown at the guest's swaps.
TEST_F(Tracker, PresentingCallsThatWroteNothingAreKept) {
  struct Case {
    uint8_t call;
    bool swaps_present;
    bool tracked;
  };
  const Case cases[] = {
      {dzo::kPresentCall, false, true},
      {dzo::kPresentCall, true, true},
      {dzo::kSwapCall, true, true},
      {dzo::kSwapCall, false, false},
      {23, true, false},  // SetTexture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.call} << " swaps present " << c.swaps_present);
    tracker_.set_swaps_present(c.swaps_present);
    ASSERT_NE(Run(23), nullptr);  // loads the shadows once
    TakeStream();
    const uint32_t at = guest_.position();
    const dzo::TrackedCall* tracked = Run(c.call);
    ASSERT_EQ(tracked != nullptr, c.tracked);
    if (tracked) {
      EXPECT_EQ(tracked->call, c.call);
      EXPECT_EQ(tracked->start, tracked->end) << "an empty range";
      EXPECT_EQ(tracked->end, dzo::ToPhysical(at));
    }
    tracker_.Reset();
  }
}

TEST_F(Tracker, DrawTakesDirtyBlocksFromTheDeviceNotItsOwnFloatWrites) {
  Run(23);
  TakeStream();
  guest_.SetVsConstantShadow(16 * 2, 0x11);       // block 2
  guest_.SetVsConstantShadow(16 * 3 + 15, 0x12);  // block 3
  guest_.SetPsConstantShadow(16 * 63, 0x13);      // block 63
  guest_.SetVsConstantShadow(16 * 5, 0x14);       // block 5: not dirty
  guest_.SetDirty((1ull << 61) | (1ull << 60), 1ull, 0);
  const dzo::TrackedCall* call = Run(1, [&] {
    guest_.Registers(0x4100, {0x99});  // the draw's own float write: ignored
    guest_.Draw(0x00030084);
  });
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->draw);
  std::vector<uint32_t> file(dzo::kRegisterCount, 0);
  const auto s = TakeStream();
  dzo::ApplyRegisterWrites(s.data(), s.size(), file.data());
  EXPECT_EQ(file[0x4000 + 32], 0x11u);
  EXPECT_EQ(file[0x4000 + 63], 0x12u);
  EXPECT_EQ(file[0x4400 + 16 * 63], 0x13u);
  EXPECT_EQ(file[0x4000 + 80], 0u);
  EXPECT_EQ(file[0x4100], 0u);
  EXPECT_EQ(file[0x21FC], 0x00030084u);
  // A call that does not draw applies its float writes.
  Run(24, [&] { guest_.Registers(0x4100, {0x99}); });
  std::fill(file.begin(), file.end(), 0);
  const auto t = TakeStream();
  dzo::ApplyRegisterWrites(t.data(), t.size(), file.data());
  EXPECT_EQ(file[0x4100], 0x99u);
}

TEST_F(Tracker, FetchOverridesLastUntilADirtySlotClearsThem) {
  guest_.SetFetchShadow(6 * 3, 0x1000);
  Run(23);
  TakeStream();
  // Outside a draw the packets write slot 3's first word.
  Run(23, [&] { guest_.SetConstant(1, 6 * 3, {0x2222}); });
  TakeStream();
  auto draw = [&](uint64_t fetch_dirty) {
    guest_.SetDirty(0, 0, fetch_dirty);
    Run(1, [&] { guest_.Draw(0x84); });
    std::vector<uint32_t> file(dzo::kRegisterCount, 0);
    const auto s = TakeStream();
    dzo::ApplyRegisterWrites(s.data(), s.size(), file.data());
    return file[0x4800 + 18];
  };
  // The device's slot is not dirty: the override is written again (no change: no stream).
  EXPECT_EQ(draw(0), 0u);
  guest_.SetFetchShadow(6 * 3, 0x3333);
  // Another slot dirty: slot 3 still keeps the override.
  EXPECT_EQ(draw(guest_.FetchSlotBit(4)), 0u);
  // Slot 3 dirty: the device's word wins and the override is gone.
  EXPECT_EQ(draw(guest_.FetchSlotBit(3)), 0x3333u);
  guest_.SetFetchShadow(6 * 3, 0x4444);
  EXPECT_EQ(draw(guest_.FetchSlotBit(3)), 0x4444u);
}

TEST_F(Tracker, ProgramsAreCachedAndDisplacedOnesRetired) {
  const uint32_t code = guest_.AllocatePhysical(0x1000);
  for (uint32_t i = 0; i < 8; ++i) guest_.Store32(code + 4 * i, 0xC0DE0000 + i);
  auto load = [&](uint32_t type, uint32_t dwords) {
    Run(18, [&] { guest_.Write({Pm4::Type3(0x27, 2), (code & 0x1FFFFFFF) | type, dwords}); });
    return type == 0 ? tracker_.vertex_program() : tracker_.pixel_program();
  };
  const auto* a = load(0, 8);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->words.size(), 8u);
  EXPECT_EQ(a->address, code);
  EXPECT_EQ(a->call, 18);
  EXPECT_EQ(load(0, 8), a);  // same words: the same program
  const auto* b = load(1, 4);
  EXPECT_NE(b, a);
  EXPECT_EQ(tracker_.vertex_program(), a);
  EXPECT_EQ(tracker_.program_count(), 2u);
  EXPECT_EQ(tracker_.retired_program_count(), 0u);
  // The same words loaded immediately: the same hash and length but not the same program. It
  // takes the map's entry; the older one stays alive in the retired list.
  Run(18, [&] {
    std::vector<uint32_t> words = {Pm4::Type3(0x2B, 10), 0, 8};
    for (uint32_t i = 0; i < 8; ++i) words.push_back(0xC0DE0000 + i);
    guest_.Write(words);
  });
  const auto* c = tracker_.vertex_program();
  ASSERT_NE(c, a);
  EXPECT_TRUE(c->immediate);
  EXPECT_EQ(c->hash, a->hash);
  EXPECT_EQ(tracker_.program_count(), 2u);
  EXPECT_EQ(tracker_.retired_program_count(), 1u);
  EXPECT_EQ(a->words.size(), 8u);  // still alive
  // Loading the first form again makes a new program in its turn.
  const auto* d = load(0, 8);
  EXPECT_NE(d, a);
  EXPECT_NE(d, c);
  EXPECT_FALSE(d->immediate);
  EXPECT_EQ(tracker_.retired_program_count(), 2u);
}

TEST_F(Tracker, IncompleteRanges) {
  Run(23);
  struct Case {
    const char* what;
    int64_t field_move;  // where the write field goes relative to the call's start
    bool complete;
  };
  for (const Case& c : {Case{"backwards", -8, false}, Case{"exactly 4 MiB", 0x400000, false},
                        Case{"just below 4 MiB", 0x3FFFFC, true}}) {
    const uint32_t start = guest_.position();
    tracker_.BeginCall(23, guest_.device(), guest_.base(), false);
    guest_.SetWriteField(static_cast<uint32_t>(start - 4 + c.field_move));
    const dzo::TrackedCall* call = tracker_.EndCall(23, guest_.base(), false);
    ASSERT_NE(call, nullptr) << c.what;
    EXPECT_EQ(call->packets->complete, c.complete) << c.what;
    guest_.Reposition(start);
  }
}

TEST_F(Tracker, SegmentsInsideACallAreReadBeforeTheSwitch) {
  Run(23);
  TakeStream();
  tracker_.BeginCall(1, guest_.device(), guest_.base(), false);
  guest_.Registers(0x2001, {1});
  guest_.Commit();
  // KickSegment inside the draw reads what was written so far; the new segment starts
  // elsewhere and the call's end reads on from there.
  tracker_.BeginCall(32, guest_.device(), guest_.base(), true);
  tracker_.BeginCall(33, guest_.device(), guest_.base(), true);  // inside a segment: nothing
  EXPECT_EQ(tracker_.EndCall(33, guest_.base(), true), nullptr);
  guest_.Reposition(guest_.position() + 0x100);
  EXPECT_EQ(tracker_.EndCall(32, guest_.base(), true), nullptr);
  guest_.Registers(0x2002, {2});
  guest_.Draw(0x84);
  guest_.Commit();
  const dzo::TrackedCall* call = tracker_.EndCall(1, guest_.base(), false);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->packets->complete);
  EXPECT_EQ(call->packets->writes, (std::vector<W>{{0x2001, 1}, {0x2002, 2}, {0x21FC, 0x84}}));
}

TEST_F(Tracker, InlineDrawsCommittedDrawnOrDropped) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  rex::AddSink(sink);
  const uint32_t commit_offset = guest_.profile().device_fields.inline_draw_commit;
  auto begin = [&](int64_t commit_from_write) {
    tracker_.BeginCall(3, guest_.device(), guest_.base(), false);
    guest_.Registers(0x2200, {1});
    guest_.Commit();
    const uint32_t w = guest_.position();
    guest_.Store32(guest_.device() + commit_offset, static_cast<uint32_t>(w + commit_from_write));
    return tracker_.EndCall(3, guest_.base(), false);
  };
  Run(23);
  // Committed in range: withheld, then returned once as EndVertices.
  EXPECT_EQ(begin(0), nullptr);
  uint32_t m = guest_.Load32(guest_.device() + commit_offset);
  guest_.SetWriteField(m);
  const dzo::TrackedCall* drawn = tracker_.TakeCommittedInlineDraw(guest_.base());
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->call, dzo::kEndVerticesCall);
  EXPECT_TRUE(drawn->draw);
  EXPECT_EQ(tracker_.TakeCommittedInlineDraw(guest_.base()), nullptr);
  // The game wrote more packets of its own: drawn, with D88 logged once.
  for (int i = 0; i < 2; ++i) {
    guest_.Reposition(guest_.position() + 0x40);
    EXPECT_EQ(begin(0), nullptr);
    m = guest_.Load32(guest_.device() + commit_offset);
    guest_.SetWriteField(m + 0x20);
    EXPECT_NE(tracker_.TakeCommittedInlineDraw(guest_.base()), nullptr);
  }
  // A commit 0x10000 past the write position is not withheld.
  guest_.Reposition(guest_.position() + 0x40);
  EXPECT_NE(begin(0x10000), nullptr);
  EXPECT_EQ(tracker_.TakeCommittedInlineDraw(guest_.base()), nullptr);
  // The write field 0x10000 past the commit at the next call: dropped with D77, once.
  for (int i = 0; i < 2; ++i) {
    guest_.Reposition(guest_.position() + 0x40);
    EXPECT_EQ(begin(0), nullptr);
    m = guest_.Load32(guest_.device() + commit_offset);
    guest_.SetWriteField(m + 0x10000);
    EXPECT_EQ(tracker_.TakeCommittedInlineDraw(guest_.base()), nullptr);
  }
  rex::FlushLogging();
  const std::string text = out.str();
  rex::RemoveSink(sink);
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("[dudovu_z_orovorad] an inline draw was followed by 32 bytes of the game's own "
                  "packets before the next device call: drawn (D88)"),
            1u);
  EXPECT_EQ(count("[dudovu_z_orovorad] an inline draw was not committed before the next device "
                  "call: dropped (D77)"),
            1u);
}

TEST_F(Tracker, MirroredFileIsEveryStreamApplied) {
  tracker_.set_mirror(true);
  tracker_.set_skip_unchanged(false);
  std::vector<uint32_t> applied(dzo::kRegisterCount, 0);
  std::mt19937 engine(1234);
  auto random = [&] { return static_cast<uint32_t>(engine()); };
  auto pick = [&](uint32_t n) { return random() % n; };
  for (int call = 0; call < 300; ++call) {
    // The device's shadows and constants change now and then.
    for (int i = pick(4); i > 0; --i) guest_.SetShadow(0x2000 + pick(16), random());
    for (int i = pick(4); i > 0; --i) guest_.SetVsConstantShadow(pick(1024), random());
    for (int i = pick(3); i > 0; --i) guest_.SetFetchShadow(pick(192), random());
    guest_.SetDirty((uint64_t{random()} << 32) | random(), uint64_t{random()} << 20,
                    uint64_t{random()} << 31);
    const bool draw = pick(3) == 0;
    const uint8_t index = draw ? 0 : static_cast<uint8_t>(16 + pick(8));
    Run(index, [&] {
      for (int p = pick(4); p > 0; --p) {
        switch (pick(4)) {
          case 0:
            guest_.Registers(0x2000 + pick(0x400), {random(), random()});
            break;
          case 1:
            guest_.SetConstant(1, pick(190), {random()});
            break;
          case 2:
            guest_.Registers(0x4000 + pick(0x700), {random()});
            break;
          default:
            guest_.Write({Pm4::Type1(pick(0x7FF), pick(0x7FF)), random(), random()});
        }
      }
      if (draw) guest_.Draw(0x00030004, 0xA0001000, 3);
    });
    if (pick(2) == 0) {
      const auto s = TakeStream();
      dzo::ApplyRegisterWrites(s.data(), s.size(), applied.data());
    }
  }
  const auto s = TakeStream();
  dzo::ApplyRegisterWrites(s.data(), s.size(), applied.data());
  const uint32_t* mirrored = tracker_.Registers();
  for (uint32_t r = 0; r < dzo::kRegisterCount; ++r) {
    ASSERT_EQ(mirrored[r], applied[r]) << std::hex << r;
  }
}

}  // namespace
