// The capture: which device calls become which records, with what they carry, driven through
// the title's real wrappers with bodies that write packets and shadows.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dudovu_z_orovorad/src/renderer.h"
#include "platform/runtime/graphics_system.h"
#include "tests/renderer/harness.h"

namespace {

namespace dzo = dudovu_z_orovorad;
using renderer_test::BodyAddressFor;
using renderer_test::Harness;
using renderer_test::Parts;
using renderer_test::Pm4;
using renderer_test::SetBody;

// Used as it stands by the fixture and by CaptureScene; CapturePresent copies it and changes two
// fields, so a change here reaches every test in the file.
constexpr Parts kRenderer{false, false, true, true, false};

// A body that writes the given packet words, as the title's library writes its state.
void Writes(uint8_t index, std::vector<uint32_t> words) {
  // The words are captured by value because the body runs at a later Call, when this function's
  // parameter is gone. The guest is looked up through Harness::current at that moment, so the body
  // writes to the harness that is running it.
  SetBody(BodyAddressFor(index), [words](PPCContext&, uint8_t*) {
    auto& g = Harness::current->guest();
    g.Write(words);
    g.Commit();
  });
}

// Binds colour targets 0 and 2 and a depth surface, and leaves slot 1 empty so that a test can
// tell an unbound slot from a bound one. The harness has already taken one call when a test body
// starts.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.Start(kRenderer);
    auto& g = h_.guest();
    // The surfaces differ in size, in the last argument or in being depth, so a record that took
    // the wrong one fails the comparison.
    target0_ = g.MakeSurface(1280, 720, 0x500, 0x00);
    target2_ = g.MakeSurface(640, 360, 0x280, 0x40);
    depth_ = g.MakeSurface(1280, 720, 0x500, 0x80);
    g.BindTarget(0, target0_);
    g.BindTarget(2, target2_);
    g.BindDepth(depth_);
    // A first call loads the shadows.
    Writes(23, {Pm4::Type0(0x2200, 1), 1});
    h_.Call(23);
    // The warm-up call leaves its own record; without this, Only would count it together with the
    // test's.
    h_.records().clear();
  }
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns a reference. The reference points into h_.records(), so finish reading it before the
  // next clear or Call.
  const dzo::RenderCommand& Only() {
    EXPECT_EQ(h_.records().size(), 1u);
    return h_.records().back();
  }
  // Expected surfaces come from the renderer's own reader, so comparing with them checks which
  // surface a record took. The decoding itself is checked against literal numbers in
  // SurfaceSizeWordReadsAs1280x720.
  dzo::GuestSurface Surface(uint32_t address, bool depth) {
    return dzo::ReadGuestSurface(h_.base(), address, depth, h_.guest().profile().objects);
  }
  // Puts the words one after another in guest memory, 4 bytes each, and returns the guest address
  // of the first, ready to be passed as a pointer argument.
  uint32_t Words(std::initializer_list<uint32_t> words) {
    const uint32_t at = h_.guest().Allocate(4 * static_cast<uint32_t>(words.size()));
    uint32_t p = at;
    for (uint32_t w : words) {
      h_.guest().Store32(p, w);
      p += 4;
    }
    return at;
  }

  Harness h_;
  uint32_t target0_ = 0, target2_ = 0, depth_ = 0;
};

TEST_F(Capture, SurfaceSizeWordReadsAs1280x720) {
  const dzo::GuestSurface s = Surface(target0_, false);
  // The size word holds each dimension less one, the width from bit 18 and the height from bit 3:
  // 1279 and 719 give 0x13FC1678, which must read back as 1280 and 720.
  EXPECT_EQ(h_.guest().Load32(target0_ + 0x24), (1279u << 18) | (719u << 3));
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);
  EXPECT_EQ(s.surface_info, 0x500u);
  EXPECT_FALSE(s.is_depth);
  // Address 0 gives a default surface even when depth is asked for. Unbound slots in a record
  // compare equal to the same value.
  EXPECT_EQ(Surface(0, true), dzo::GuestSurface{});
}

TEST_F(Capture, DrawTakesTheStreamSurfacesAndPrograms) {
  const uint32_t code = h_.guest().AllocatePhysical(0x100);
  Writes(0, {Pm4::Type0(0x2480, 1), 4, Pm4::Type3(0x36, 1), 0x84});
  h_.Call(0);
  // After the first draw the tracker's spare buffer is reserved ahead; the next draw's stream
  // is built in it and moves into the record as it is.
  const void* stream_buffer = dzo::Tracker()->stream().data();
  ASSERT_NE(stream_buffer, nullptr);
  h_.records().clear();
  // Register 0x2480 gets 5 where the first draw wrote 4, so the value found below can only come
  // from this draw. The 0x27 packet carries the program's physical address with bit 0 set and a
  // length of 8 words, which comes out as the record's pixel program. In 0x00030004 the upper half
  // is the index count, 3.
  Writes(0, {Pm4::Type0(0x2480, 1), 5, Pm4::Type3(0x27, 2), (code & 0x1FFFFFFF) | 1, 8,
             Pm4::Type3(0x36, 3), 0x00030004, 0xA0001000, 3});
  h_.Call(0);
  const auto& r = Only();
  EXPECT_EQ(r.kind, dzo::kRecordDraw);
  EXPECT_EQ(r.call, 0);
  EXPECT_EQ(r.surfaces[0], Surface(target0_, false));
  EXPECT_EQ(r.surfaces[1], dzo::GuestSurface{});
  EXPECT_EQ(r.surfaces[2], Surface(target2_, false));
  EXPECT_EQ(r.surfaces[4], Surface(depth_, true));
  ASSERT_NE(r.pixel_program, nullptr);
  EXPECT_EQ(r.pixel_program->words.size(), 8u);
  EXPECT_EQ(r.copy_count, 0u);  // a draw from buffers copies nothing
  // The record carries register writes, not a finished register file. Replaying them onto zeros
  // shows what this draw alone contributes.
  std::vector<uint32_t> file(dzo::kRegisterCount, 0);
  dzo::ApplyRegisterWrites(r.registers.data(), r.registers.size(), file.data());
  EXPECT_EQ(file[0x2480], 5u);
  // No packet writes 0x21FC as a register: the draw packet's first word, its initiator, is stored
  // there, so a replay of the stream also yields the draw's parameters.
  EXPECT_EQ(file[0x21FC], 0x00030004u);
  // The stream moved into the record by exchanging buffers; the tracker's is empty.
  EXPECT_EQ(h_.register_buffers().back(), stream_buffer);
  EXPECT_TRUE(dzo::Tracker()->stream().empty());
}

TEST_F(Capture, UserPointerDrawCopiesItsVerticesAndIndices) {
  auto& g = h_.guest();
  // Large enough for the longest case, 0x100004 bytes.
  const uint32_t vertices = g.AllocatePhysical(0x200000);
  // Each word holds its own index, so the first copied word shows that the copy began at the start
  // of the buffer.
  for (uint32_t i = 0; i < 64; ++i) g.Store32(vertices + 4 * i, 0xF0000000 + i);
  const uint32_t indices = g.AllocatePhysical(0x1000);
  for (uint32_t i = 0; i < 16; ++i) g.Store32(indices + 4 * i, 0x11110000 + i);
  struct Case {
    const char* what;
    bool fetch_95;
    uint32_t vertex_bytes;
    uint32_t initiator;  // 0: no draw packet
    std::vector<uint32_t> lengths;
  };
  // Index bytes are the count in the initiator's upper half times the index size: 6 indices take
  // 12 bytes, or 24 when 0x800 selects 32 bits, and 0x80 means there is no index buffer. The
  // fourth case follows three calls that wrote the fetch constant and still copies no vertices, so
  // the constant must be written during the call itself; its only copy is 3 indices, 6 bytes. A
  // vertex range of 0x100000 bytes is still copied, and 4 bytes more is not.
  const Case cases[] = {
      {"vertices and 16-bit indices", true, 64, (6u << 16) | 4, {64, 12}},
      {"32-bit indices", true, 64, (6u << 16) | 0x800 | 4, {64, 24}},
      {"vertices alone (auto indices)", true, 256, (6u << 16) | 0x80 | 4, {256}},
      {"fetch constant 95 not written", false, 64, (3u << 16) | 4, {6}},
      {"longer than 0x100000", true, 0x100004, 0, {}},
      {"exactly 0x100000", true, 0x100000, 0, {0x100000}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words;
    if (c.fetch_95) {
      // Register 0x48BE is 0x4800 + 2 * 95, the first of constant 95's two words. The low two bits
      // set here are not part of the address, which is why the copy's address is compared under
      // the mask 0x1FFFFFFC.
      words = {Pm4::Type0(0x48BE, 2), (vertices & 0x1FFFFFFF) | 3, c.vertex_bytes};
    }
    if (c.initiator) {
      // The size word stays 16 in each case while the expected index bytes vary, so the copied
      // length has to follow the count and the index size.
      for (uint32_t w : {Pm4::Type3(0x36, 3), c.initiator, indices, 16u}) words.push_back(w);
    }
    if (words.empty()) words = {Pm4::Type0(0x2000, 1), 0};
    Writes(2, words);
    h_.records().clear();
    h_.Call(2);
    // The over-long case must still leave its record; only the copy is dropped.
    ASSERT_EQ(h_.records().size(), 1u) << c.what;
    const auto& r = h_.records()[0];
    ASSERT_EQ(r.copy_count, c.lengths.size()) << c.what;
    // Copies lie back to back in the record's data. In the first case the vertices are at 0, the
    // indices at 64, and the data ends at 76.
    uint32_t offset = 0;
    for (uint32_t i = 0; i < r.copy_count; ++i) {
      EXPECT_EQ(r.copies[i].length, c.lengths[i]) << c.what;
      EXPECT_EQ(r.copies[i].offset, offset) << c.what;
      offset += c.lengths[i];
    }
    EXPECT_EQ(r.data.size(), offset) << c.what;
    if (c.fetch_95 && r.copy_count) {
      EXPECT_EQ(r.copies[0].address, vertices & 0x1FFFFFFC) << c.what;
      // The data keeps the guest's big-endian byte order, so a word has to be swapped before it is
      // compared on the host.
      uint32_t first = 0;
      std::memcpy(&first, r.data.data(), 4);
      EXPECT_EQ(__builtin_bswap32(first), 0xF0000000u) << c.what;
    }
  }
}

TEST_F(Capture, ClearAtAnyDepthWithItsSurfaces) {
  const uint32_t rect = Words({1, 2, 3, 4});
  const uint32_t color = Words({0x3F800000, 0, 0, 0x3F800000});
  // The arguments go in one place after args[0]: the 7, fifth in this list, is found in args[5].
  // Rectangle and colour are passed as guest addresses, and the record must hold their contents.
  h_.Call(9, {0x1 | 0x4 | 0x20, rect, color, 0, 7}, 0.5);
  const auto& r = Only();
  EXPECT_EQ(r.kind, dzo::kRecordClear);
  EXPECT_EQ(r.surfaces[0], Surface(target0_, false));
  EXPECT_EQ(r.surfaces[2], Surface(target2_, false));
  EXPECT_EQ(r.surfaces[4], Surface(depth_, true));
  EXPECT_TRUE(r.has_rect);
  EXPECT_EQ(std::vector<uint32_t>(r.rect, r.rect + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(r.has_clear_color);
  // Colours are kept as raw words: 0x3F800000 is the bit pattern of 1.0f.
  EXPECT_EQ(r.clear_color[0], 0x3F800000u);
  EXPECT_DOUBLE_EQ(r.float_arg, 0.5);
  EXPECT_EQ(r.args[5], 7u);  // stencil in r8
}

TEST_F(Capture, ResolveRecords) {
  auto& g = h_.guest();
  const uint32_t texture = g.MakeTexture({1, 2, 3, 4, 5, 6});
  const uint32_t rect = Words({0, 0, 1280, 720});
  const uint32_t point = Words({16, 32});
  const uint32_t color = Words({9, 8, 7, 6});
  // The second write of 0x231B is a zero, which must not wipe out the 0x123 before it. Of the word
  // written to 0x231D only the low byte counts, so 0xFFFFFF05 gives a stencil value of 5.
  Writes(10, {Pm4::Type0(0x231B, 1), 0x123, Pm4::Type0(0x231B, 1), 0, Pm4::Type0(0x231D, 1),
              0xFFFFFF05});
  // The low bits of the flags, here 2, choose the source, which the record keeps in surfaces[0]
  // whatever its slot on the device. The last argument is the return address that the record
  // reports as the caller.
  h_.Call(10, {2 | 0x100 | 0x200, rect, texture, point, 0, 0, color}, 1.0, 0x824AE0D0);
  const auto& r = Only();
  EXPECT_EQ(r.kind, dzo::kRecordResolve);
  EXPECT_EQ(r.surfaces[0], Surface(target2_, false));
  EXPECT_EQ(r.surfaces[4], Surface(depth_, true));
  EXPECT_TRUE(r.has_texture);
  EXPECT_EQ(std::vector<uint32_t>(r.texture, r.texture + 6),
            (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(r.has_source_rect);
  EXPECT_EQ(r.source_rect[2], 1280u);
  EXPECT_TRUE(r.has_dest_point);
  EXPECT_EQ(r.dest_point[1], 32u);
  EXPECT_EQ(r.copy_dest_info, 0x123u);  // the last non-zero value
  EXPECT_EQ(r.stencil_clear, 5u);
  EXPECT_TRUE(r.has_clear_color);
  EXPECT_EQ(r.clear_color[0], 9u);
  EXPECT_EQ(r.caller, 0x824AE0D0u);
  EXPECT_TRUE(r.scene_resolve);
  // Flags 4 to 7 resolve the depth surface.
  h_.records().clear();
  // The body set above runs again, but this call passes only flags and comes from another return
  // address, so it does not count as the scene's resolve.
  h_.Call(10, {5}, 0, 0x82000000);
  EXPECT_EQ(Only().surfaces[0], Surface(depth_, true));
  EXPECT_FALSE(Only().scene_resolve);
}

TEST(CaptureScene, OuterCallerReadFromTheGuestStack) {
  // The stack below holds 0x82111110 in each pass and only the profile varies: 0 asks for no
  // particular outer caller, the second value matches, and the third does not and must turn the
  // mark off.
  for (const uint32_t outer : {0u, 0x82111110u, 0x82222220u}) {
    dzo::Profile profile = renderer_test::TitleProfile();
    profile.scene_resolve_outer_caller = outer;
    Harness h(profile);
    h.Start(kRenderer);
    auto& g = h.guest();
    g.BindTarget(0, g.MakeSurface(1280, 720, 0, 0));
    // The stack: r1 points at the back chain, which points at the caller's frame; the word 8
    // bytes below it is the return address one level further out.
    const uint32_t stack = g.Allocate(0x100);
    // With r1 at stack + 0x10, the back chain leads to stack + 0x80, and the return address is
    // read from stack + 0x78.
    g.Store32(stack + 0x10, stack + 0x80);
    g.Store32(stack + 0x80 - 8, 0x82111110);
    Writes(10, {Pm4::Type0(0x231B, 1), 1});
    // The context is built by hand because r1 has to point at the prepared stack.
    auto ctx = renderer_test::MakeContext(g.device());
    ctx->r1.u64 = stack + 0x10;
    ctx->lr = 0x824AE0D0;
    h.CallWith(10, *ctx);
    ASSERT_EQ(h.records().size(), 1u);
    EXPECT_EQ(h.records()[0].scene_resolve, outer != 0x82222220u) << std::hex << outer;
  }
}

TEST_F(Capture, TilingRecords) {
  std::vector<uint32_t> rects;
  for (int i = 0; i < 40; ++i) {
    const bool late = i >= 32;  // beyond the first 32: not counted
    // The late rectangles are large in both directions. If one were counted, the bottom extent
    // would no longer be 50; the right extent cannot show it, since rectangle 3 already brings it
    // to the limit.
    rects.insert(rects.end(), {0u, 0u, late ? 9000u : 100u + i, late ? 9000u : 50u});
  }
  rects[4 * 3 + 2] = 9000;                        // right beyond 8192 counts as 8192
  // Stored as 0xFFFFFFEC. Read as unsigned it would be far beyond 8192 and spoil the expected
  // bottom of 50, so the coordinates must be read as signed.
  rects[4 * 5 + 3] = static_cast<uint32_t>(-20);  // negative bottom counts as 0
  const uint32_t at = h_.guest().Allocate(16 * 40);
  for (size_t i = 0; i < rects.size(); ++i) h_.guest().Store32(at + 4 * i, rects[i]);
  Writes(11, {Pm4::Type0(0x2000, 1), 3});
  h_.Call(11, {0, 40, at});
  {
    // The block ends the life of this reference before the records are cleared. The count stays at
    // the 40 passed in, although only 32 rectangles add to the extent.
    const auto& r = Only();
    EXPECT_EQ(r.kind, dzo::kRecordBeginTiling);
    EXPECT_EQ(r.tile_count, 40u);
    EXPECT_EQ(r.tile_extent[0], 8192u);
    EXPECT_EQ(r.tile_extent[1], 50u);
  }
  h_.records().clear();
  Writes(11, {Pm4::Type0(0x2000, 1), 4});
  // With a count of 0 the extent is 0, even though the address still leads to the large
  // rectangles.
  h_.Call(11, {0, 0, at});
  EXPECT_EQ(Only().tile_extent[0], 0u);
  h_.records().clear();
  Writes(12, {Pm4::Type0(0x2000, 1), 5});
  h_.Call(12, {0, 0, 0x40001000});
  EXPECT_EQ(Only().kind, dzo::kRecordEndTiling);
  EXPECT_EQ(Only().value, 1);
}

TEST_F(Capture, QueryOnlyWithASampleAddress) {
  // This body writes a register that has nothing to do with a sample address, so the call must
  // leave no record at all.
  Writes(35, {Pm4::Type0(0x2000, 1), 6});
  h_.Call(35);
  EXPECT_TRUE(h_.records().empty());
  Writes(35,
         {Pm4::Type0(0x2325, 1), 0xA0000100, Pm4::Type3(0x2D, 2, true), 0x00040325, 0xA0000200});
  // The 0x2D packet names its register by the offset 0x325 from 0x2000, so both writes go to
  // 0x2325 and the later one has to win.
  h_.Call(35);
  EXPECT_EQ(Only().sample_address, 0xA0000200u);  // the predicated write overrides
}

// Stands in for the graphics system with nothing but a swap count that the test sets by hand
// through queued_.
class SwapCounting : public rex::system::IGraphicsSystem {
 public:
  uint32_t SetupPresentation(rex::ui::WindowedAppContext&) override { return 0; }
  rex::ui::GraphicsProvider* provider() const override { return nullptr; }
  rex::ui::Presenter* presenter() const override { return nullptr; }
  bool ReadSwapCounters(uint64_t* queued, uint64_t* executed) override {
    *queued = queued_;
    *executed = 0;
    return true;
  }
  uint64_t queued_ = 0;
};

TEST(CapturePresent, SwapNumbersAndFrameEndCounts) {
  // Declared before the harness, which is handed a pointer to it, so that it is destroyed after
  // the harness.
  SwapCounting graphics;
  Harness h;
  Parts parts = kRenderer;
  parts.present_with_swaps = true;
  parts.graphics_system = &graphics;
  h.Start(parts);
  auto& g = h.guest();
  const uint32_t front = g.MakeTexture({0xA, 0xB, 0xC, 0xD, 0xE, 0xF});
  Writes(38, {Pm4::Type0(0x2000, 1), 1});
  graphics.queued_ = 5;
  h.Call(38, {front});
  // A present takes the queued count if that is above the last number given, and otherwise the
  // last number plus one: 5, then 5 becomes 6, then 9.
  graphics.queued_ = 5;  // the same count again: the next number
  h.Call(38);
  graphics.queued_ = 9;
  h.Call(38);
  std::vector<uint64_t> swaps;
  // A present is followed by a frame-end record, so the list has to be filtered by kind.
  for (const auto& r : h.records()) {
    if (r.kind == dzo::kRecordPresent) swaps.push_back(r.swap);
  }
  EXPECT_EQ(swaps, (std::vector<uint64_t>{5, 6, 9}));
  EXPECT_TRUE(h.records()[0].has_texture);
  EXPECT_EQ(h.records()[0].texture[5], 0xFu);
  // A frame of ten records and its end.
  h.records().clear();
  // Nine clears and the present make ten; the frame end is the eleventh and counts itself, hence
  // 11.
  for (int i = 0; i < 9; ++i) h.Call(9, {1});
  h.Call(38);
  ASSERT_EQ(h.records().size(), 11u);
  EXPECT_EQ(h.records().back().kind, dzo::kRecordFrameEnd);
  EXPECT_EQ(h.records().back().record_count, 11u);
}

TEST_F(Capture, ViewHooks) {
  const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The view hooks are called directly and take no device or harness; their records still arrive
  // in the harness the fixture started.
  dzo::BeginView(matrix);
  // A null matrix is allowed: the record is still made, with has_matrix false.
  dzo::BeginView(nullptr);
  dzo::EndViewGeometry();
  dzo::SetViewFlag(0x1FF);
  ASSERT_EQ(h_.records().size(), 4u);
  EXPECT_EQ(h_.records()[0].kind, dzo::kRecordBeginView);
  EXPECT_TRUE(h_.records()[0].has_matrix);
  EXPECT_EQ(h_.records()[0].matrix[15], 1.0f);
  EXPECT_FALSE(h_.records()[1].has_matrix);
  EXPECT_EQ(h_.records()[2].kind, dzo::kRecordEndViewGeometry);
  EXPECT_EQ(h_.records()[3].kind, dzo::kRecordViewFlag);
  // Only the low eight bits of the flag are kept, so 0x1FF is recorded as 0xFF.
  EXPECT_EQ(h_.records()[3].value, 0xFF);
}

}  // namespace
