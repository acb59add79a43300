// The primitive processor through a derived processor of the test's own: the primitive type
// table, the built-in index buffer, the rewrites and reset-index handling, and the bounds
// checks with their messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/runtime/cvar.h"
#include "sdk/src/graphics/flags.h"
#include "tests/gpu_model/log_capture.h"
#include "tests/gpu_model/primitive_fixture.h"

namespace rex::graphics {
namespace {

using Kind = PrimitiveProcessor::IndexBufferKind;
using PP = PrimitiveProcessor;
using test::PrimitiveTest;

// Matches from the start of a captured "level|message" line, so the prefix has to include the
// level, while the tail of a long message may be left out. rfind with position 0 looks only at the
// start instead of searching the whole line.
bool HasLine(const test::LogCapture& capture, const std::string& prefix) {
  const auto lines = capture.Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class PrimitiveProcessorTest : public PrimitiveTest {
 protected:
  void SetUp() override {
    PrimitiveTest::SetUp();
    // The renderer's capabilities.
    ASSERT_TRUE(primitives_->InitializeCommon(true, false, false, false, false, false));
  }
  // EXPECT does not stop the test, so after a failed draw the caller still gets a record and its
  // own checks fail as well.
  PP::ProcessedDraw Run() {
    PP::ProcessedDraw draw{};
    EXPECT_TRUE(primitives_->Process(draw));
    return draw;
  }
  bool Fails() {
    PP::ProcessedDraw draw{};
    // A marker that no test uses as a primitive type. If Process filled in the record before
    // finding the error, the marker would be gone.
    draw.guest_primitive_type = 0xDEAD;
    const bool ok = primitives_->Process(draw);
    EXPECT_EQ(draw.guest_primitive_type, 0xDEADu) << "the record is untouched on failure";
    return !ok;
  }
};

TEST_F(PrimitiveProcessorTest, BuiltinIndexBufferSizeLayoutAndContents) {
  EXPECT_EQ(primitives_->builtin_creations, 1);
  // The sum of three segments: 327,674 32-bit indices (1,310,696 bytes), 196,599 16-bit fan
  // indices (393,198 bytes) and 98,298 16-bit quad indices (196,596 bytes).
  ASSERT_EQ(primitives_->builtin.size(), 1900490u);
  EXPECT_EQ(primitives_->builtin_ib_offset_vs_expansion(), 0u);
  EXPECT_EQ(primitives_->builtin_ib_offset_triangle_fans(), 1310696u);
  EXPECT_EQ(primitives_->builtin_ib_offset_quad_lists(), 1310696u + 393198u);

  // 65,535 strips of four indices with a reset after each but the last, hence 5 * 0xFFFF - 1.
  auto strips = primitives_->Builtin<uint32_t>(0, 5 * 0xFFFF - 1);
  EXPECT_EQ(std::vector<uint32_t>(strips.begin(), strips.begin() + 9),
            (std::vector<uint32_t>{0, 1, 2, 3, 0xFFFFFFFF, 4, 5, 6, 7}));
  // The last strip begins at 262,136, far beyond 16 bits, which is why this segment holds 32-bit
  // indices. It ends on a vertex and not on a reset.
  EXPECT_EQ(std::vector<uint32_t>(strips.end() - 5, strips.end()),
            (std::vector<uint32_t>{0xFFFFFFFF, 4 * 0xFFFE, 4 * 0xFFFE + 1, 4 * 0xFFFE + 2,
                                   4 * 0xFFFE + 3}));
  // A fan of 65,535 vertices has 65,533 triangles, and triangle i is (i + 1, i + 2, 0).
  auto fans = primitives_->Builtin<uint16_t>(1310696, 3 * 65533);
  EXPECT_EQ(std::vector<uint16_t>(fans.begin(), fans.begin() + 6),
            (std::vector<uint16_t>{1, 2, 0, 2, 3, 0}));
  // The highest index is 65534, so 0xFFFF, the 16-bit reset value, does not turn up as a vertex.
  EXPECT_EQ(std::vector<uint16_t>(fans.end() - 3, fans.end()),
            (std::vector<uint16_t>{65533, 65534, 0}));
  // 65,535 vertices hold 16,383 whole quads. Quad i is two triangles, 4i + (0, 1, 2) and 4i + (0,
  // 2, 3), so the last index is 65531.
  auto quads = primitives_->Builtin<uint16_t>(1310696 + 393198, 6 * 16383);
  EXPECT_EQ(std::vector<uint16_t>(quads.begin(), quads.begin() + 12),
            (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ(quads.back(), 4 * 16382 + 3);
}

TEST_F(PrimitiveTest, BuiltinSegmentsFollowTheCapabilities) {
  // Only rectangles expanded: 21,845 strips; nothing else.
  ASSERT_TRUE(primitives_->InitializeCommon(true, true, true, true, true, false));
  // 65,535 vertices make 0x5555 rectangles of three vertices. With five indices per strip less the
  // final reset, that is 109,224 indices or 436,896 bytes, against the 65,535 strips needed when
  // points are expanded too.
  EXPECT_EQ(primitives_->builtin.size(), (5u * 0x5555 - 1) * 4);
  EXPECT_EQ(primitives_->builtin_ib_offset_triangle_fans(), PP::kNoOffset);
  EXPECT_EQ(primitives_->builtin_ib_offset_quad_lists(), PP::kNoOffset);

  // The host draws everything: no buffer at all.
  auto all = std::make_unique<test::RecordingPrimitives>(*regs_, *memory_, *shared_);
  ASSERT_TRUE(all->InitializeCommon(true, true, true, true, true, true));
  // The creation callback is not called at all, not even with a size of zero.
  EXPECT_EQ(all->builtin_creations, 0);
  EXPECT_EQ(all->builtin_ib_offset_vs_expansion(), PP::kNoOffset);

  // A failed buffer fails the initialisation.
  auto failing = std::make_unique<test::RecordingPrimitives>(*regs_, *memory_, *shared_);
  // Must be set before InitializeCommon, which is what asks for the buffer.
  failing->fail_builtin = true;
  EXPECT_FALSE(failing->InitializeCommon(true, false, false, false, false, false));
}

TEST_F(PrimitiveTest, ForceOptionsConvertWhatTheHostCouldDraw) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("force_convert_quad_lists_to_triangle_lists", "true"));
  // Refreshed before InitializeCommon, so the forced conversion is already in the cached flags
  // when the processor is set up.
  RefreshCachedFlags();
  ASSERT_TRUE(primitives_->InitializeCommon(true, true, true, true, true, true));
  // The host is said to support everything, so only the forced conversion may be on; the other two
  // show that the option does not spill over.
  EXPECT_FALSE(primitives_->convert_triangle_fans_to_lists());
  EXPECT_FALSE(primitives_->convert_line_loops_to_strips());
  EXPECT_TRUE(primitives_->convert_quad_lists_to_triangle_lists());
  rex::cvar::SetFlagByName("force_convert_quad_lists_to_triangle_lists", "false");
  RefreshCachedFlags();  // the next test in this process sees the default again
}

// One row of the table: the type in the draw register, then the host type and vertex shader type
// that Process must report for it.
struct TypeCase {
  uint32_t guest_type;
  uint32_t host_type;
  uint32_t vs_type;
};

class PrimitiveTypeTable : public PrimitiveProcessorTest,
                           public ::testing::WithParamInterface<TypeCase> {};

// Twelve vertices divide evenly into points, lines, triangles, rectangles and quads, so no row
// depends on how leftover vertices are treated. The guest count has to stay 12 even where the host
// draws another number.
TEST_P(PrimitiveTypeTable, AutoIndexedDrawsGetTheirHostType) {
  const TypeCase& c = GetParam();
  Draw().Initiator(c.guest_type, 2, 12);
  const PP::ProcessedDraw draw = Run();
  EXPECT_EQ(draw.guest_primitive_type, c.guest_type);
  EXPECT_EQ(draw.host_primitive_type, c.host_type);
  EXPECT_EQ(draw.host_vertex_shader_type, c.vs_type);
  EXPECT_EQ(draw.guest_draw_vertex_count, 12u);
}

// With no host support, points (1) and rectangles (8) become triangle strips (6), each with its
// own shader type. Fans (5) and quad lists (13) become triangle lists (4), line loops (12) become
// line strips (3), and the other rows keep their type.
INSTANTIATE_TEST_SUITE_P(Renderer, PrimitiveTypeTable,
                         ::testing::Values(TypeCase{1, 6, 9}, TypeCase{2, 2, 0}, TypeCase{3, 3, 0},
                                           TypeCase{4, 4, 0}, TypeCase{5, 4, 0}, TypeCase{6, 6, 0},
                                           TypeCase{8, 6, 10}, TypeCase{12, 3, 0},
                                           TypeCase{13, 4, 0}));

TEST_F(PrimitiveTest, HostThatDrawsEverythingKeepsTheGuestTypes) {
  ASSERT_TRUE(primitives_->InitializeCommon(true, true, true, true, true, true));
  // These are the nine types of the table above. With all capabilities on, none is changed, and
  // the draws need no index buffer because source 2 is auto-indexed.
  for (uint32_t type : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 12u, 13u}) {
    Draw().Initiator(type, 2, 12);
    PP::ProcessedDraw draw{};
    ASSERT_TRUE(primitives_->Process(draw)) << type;
    EXPECT_EQ(draw.host_primitive_type, type);
    EXPECT_EQ(draw.host_vertex_shader_type, 0u);
    EXPECT_EQ(draw.index_buffer_type, Kind::kAuto);
  }
}

TEST_F(PrimitiveProcessorTest, RejectedTypesAndSourcesFailWithTheirMessage) {
  // Created before the draws, since only lines written during its lifetime are kept.
  test::LogCapture capture;
  // Types 17 and 18 are refused here but accepted in TessellatedDraws, where the major mode and
  // the output path register turn tessellation on.
  for (uint32_t type : {0u, 7u, 9u, 10u, 11u, 14u, 15u, 16u, 17u, 18u, 40u}) {
    Draw().Initiator(type, 2, 3);
    EXPECT_TRUE(Fails()) << type;
  }
  EXPECT_TRUE(HasLine(capture,
                      "error|Primitive processor: Unsupported primitive type 7. Report the game "
                      "to Lumetra developers!"));
  // Type 4 is a supported one, so the index source is the only thing left to refuse.
  Draw().Initiator(4, 1, 3);
  EXPECT_TRUE(Fails());
  EXPECT_TRUE(HasLine(capture,
                      "error|Primitive processor: Unsupported vertex index source 1. Report the "
                      "game to Lumetra developers!"));
}

TEST_F(PrimitiveProcessorTest, TessellatedDraws) {
  test::LogCapture capture;
  struct Case {
    uint32_t type, mode, source;
    bool ok;
    uint32_t vs_type;
  };
  // Modes 0 and 1 work with auto-indexed patches. Of the three failures, type 4 does not take mode
  // 2, type 6 has no tessellated form, and type 17 takes mode 2 only with an index buffer, which
  // source 2 does not give.
  const Case cases[] = {{4, 0, 2, true, 3},  {4, 1, 2, true, 3},  {13, 1, 2, true, 5},
                        {17, 1, 2, true, 4}, {18, 0, 2, true, 6}, {4, 2, 2, false, 0},
                        {6, 0, 2, false, 0}, {17, 2, 2, false, 0}};
  for (const Case& c : cases) {
    // Tessellation needs both settings, major mode 1 in the initiator and the output path bit; the
    // mode register only selects the kind.
    Draw().Initiator(c.type, c.source, 6, false, 1).Tessellation(true, c.mode);
    PP::ProcessedDraw draw{};
    EXPECT_EQ(primitives_->Process(draw), c.ok) << c.type << " mode " << c.mode;
    if (c.ok) {
      // Patches keep their guest type on the host, and only the shader type tells them apart.
      EXPECT_EQ(draw.host_primitive_type, c.type);
      EXPECT_EQ(draw.host_vertex_shader_type, c.vs_type);
      EXPECT_EQ(draw.tessellation_mode, c.mode);
    }
  }
  EXPECT_TRUE(HasLine(capture,
                      "error|Primitive processor: Unsupported tessellation mode 2 for primitive "
                      "type 4. Report the game to Lumetra developers!"));
  EXPECT_TRUE(HasLine(capture,
                      "error|Primitive processor: Adaptive tessellation requires 32-bit "
                      "floating-point edge tessellation factors in the index buffer, but no index "
                      "buffer is provided by the guest."));
  // Adaptive with a 16-bit buffer fails; with 32-bit indices it draws them, reset off.
  PutIndices<uint32_t>(0x10000, {0x3F800000, 0x40000000, 0x40400000});
  Draw().Initiator(17, 0, 3, false, 1).Buffer(0x10000, 3).Tessellation(true, 2).Reset(true, 0);
  EXPECT_TRUE(Fails());
  EXPECT_TRUE(HasLine(capture,
                      "error|Primitive processor: Adaptive tessellation requires 32-bit "
                      "floating-point edge tessellation factors in the index buffer, but "
                      "16-bit index buffer is provided by the guest."));
  // Reset is not called here, so it is still enabled with index 0 from the draw before.
  Draw().Initiator(17, 0, 3, true, 1).Buffer(0x10000, 3).Tessellation(true, 2);
  const PP::ProcessedDraw draw = Run();
  EXPECT_EQ(draw.index_buffer_type, Kind::kGuest);
  // The factors are float bits, 1.0, 2.0 and 3.0 here, so a comparison with a reset index would
  // mean nothing. The processor has to switch reset off although the register still asks for it.
  EXPECT_FALSE(draw.host_primitive_reset_enabled);
}

// Adaptive tessellation with 16-bit indices fails for the index size before the buffer's
// bounds are looked at: a buffer past the end of physical memory gives the same error.
TEST_F(PrimitiveProcessorTest, AdaptiveTessellationWithShortIndicesFailsBeforeTheBoundsCheck) {
  test::LogCapture capture;
  // Three 16-bit indices from 0x1FFFFFFE would end at 0x20000004, past the 512 MB of physical
  // memory, so this draw breaks both rules at once.
  Draw().Initiator(17, 0, 3, false, 1).Buffer(0x1FFFFFFE, 3).Tessellation(true, 2);
  EXPECT_TRUE(Fails());
  EXPECT_TRUE(HasLine(capture,
                      "error|Primitive processor: Adaptive tessellation requires 32-bit "
                      "floating-point edge tessellation factors in the index buffer, but "
                      "16-bit index buffer is provided by the guest."));
  // The missing bounds message is what proves the order of the two checks.
  EXPECT_FALSE(HasLine(capture,
                       "error|Primitive processor: Index buffer at 0x1FFFFFFE, 0x6 bytes "
                       "required, is out of the physical memory bounds"));
  // With 32-bit indices the bounds check is what fails.
  Draw().Initiator(17, 0, 3, true, 1).Buffer(0x1FFFFFFC, 3).Tessellation(true, 2);
  // Three 32-bit indices take 0xC bytes and would end at 0x20000008. The index size is now right,
  // so the draw gets as far as the bounds check.
  EXPECT_TRUE(Fails());
  EXPECT_TRUE(HasLine(capture,
                      "error|Primitive processor: Index buffer at 0x1FFFFFFC, 0xC bytes "
                      "required, is out of the physical memory bounds"));
}

TEST_F(PrimitiveProcessorTest, AutoIndexedFansQuadsAndLineLoops) {
  struct Case {
    uint32_t type, count;
    Kind kind;
    uint32_t host_count, closing;
    uint64_t handle;
  };
  const uint64_t fans = primitives_->builtin_ib_offset_triangle_fans();
  const uint64_t quads = primitives_->builtin_ib_offset_quad_lists();
  // A fan of 4 gives (4 - 2) * 3 = 6 indices and a fan of 2 gives none. Nine quad vertices make
  // two whole quads, 12 indices, and the ninth is dropped. A loop of 5 draws 6 vertices, where
  // auto index 5 is the extra one that closes it; a loop of 1 draws nothing.
  const Case cases[] = {
      {5, 4, Kind::kBuiltinAuto, 6, 0, fans},    {5, 2, Kind::kBuiltinAuto, 0, 0, fans},
      {13, 9, Kind::kBuiltinAuto, 12, 0, quads}, {12, 5, Kind::kAuto, 6, 5, PP::kNoOffset},
      {12, 1, Kind::kAuto, 0, 0, PP::kNoOffset}, {4, 7, Kind::kAuto, 7, 0, PP::kNoOffset},
  };
  for (const Case& c : cases) {
    Draw().Initiator(c.type, 2, c.count);
    const PP::ProcessedDraw draw = Run();
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " count " << c.count);
    EXPECT_EQ(draw.index_buffer_type, c.kind);
    EXPECT_EQ(draw.host_draw_vertex_count, c.host_count);
    EXPECT_EQ(draw.line_loop_closing_index, c.closing);
    EXPECT_EQ(draw.host_index_buffer_handle, c.handle);
  }
  // The fan of four vertices drawn from the segment: (1, 2, 0), (2, 3, 0).
  EXPECT_EQ(primitives_->Builtin<uint16_t>(fans, 6), (std::vector<uint16_t>{1, 2, 0, 2, 3, 0}));
}

TEST_F(PrimitiveProcessorTest, PointAndRectangleExpansion) {
  Draw().Initiator(1, 2, 10);
  PP::ProcessedDraw draw = Run();
  EXPECT_EQ(draw.index_buffer_type, Kind::kBuiltinAuto);
  // Ten strips of four indices with nine resets between them: 5 * 10 - 1 = 49.
  EXPECT_EQ(draw.host_draw_vertex_count, 49u);
  EXPECT_EQ(draw.host_index_format_32bit, 1u);
  EXPECT_TRUE(draw.host_primitive_reset_enabled);
  EXPECT_EQ(draw.host_index_buffer_handle, primitives_->builtin_ib_offset_vs_expansion());

  Draw().Initiator(8, 2, 9);
  // 5 * 3 - 1 = 14.
  EXPECT_EQ(Run().host_draw_vertex_count, 14u);  // three rectangles
  Draw().Initiator(8, 2, 2);
  // Two vertices make no whole rectangle. The count must come out as 0, as 5 * 0 - 1 would wrap
  // around to a huge unsigned number.
  EXPECT_EQ(Run().host_draw_vertex_count, 0u);

  // Guest-indexed points: the vertex shader reads the guest's indices, which must be uploaded.
  Draw().Initiator(1, 0, 4).Buffer(0x30002, 4, 1);
  // Forgets earlier uploads, so the single one expected below belongs to this draw.
  shared_->uploads.clear();
  draw = Run();
  // The host steps through the built-in strips while the guest's own buffer is read by the shader,
  // so the record carries the guest address and endian mode beside the built-in handle.
  EXPECT_EQ(draw.index_buffer_type, Kind::kBuiltinGuest);
  EXPECT_EQ(draw.host_index_endian, 1u);
  // The address is only 2-byte aligned and must be passed on exactly, not rounded.
  EXPECT_EQ(draw.guest_index_base, 0x30002u);
  EXPECT_EQ(draw.host_draw_vertex_count, 19u);
  EXPECT_EQ(shared_->uploads.size(), 1u);
}

TEST_F(PrimitiveProcessorTest, IndexedFanWithResetIndicesConvertsEachRun) {
  // Runs: 0 1 2 3 | 4 5 6 | (empty) | 7 8 (too short).
  PutIndices<uint16_t>(0x20000, {0, 1, 2, 3, 0xFFFE, 4, 5, 6, 0xFFFE, 0xFFFE, 7, 8});
  Draw().Initiator(5, 0, 12).Buffer(0x20000, 12).Reset(true, 0xFFFE);
  const PP::ProcessedDraw draw = Run();
  EXPECT_EQ(draw.index_buffer_type, Kind::kConverted);
  EXPECT_EQ(draw.host_primitive_type, 4u);
  EXPECT_FALSE(draw.host_primitive_reset_enabled);
  // The run of four gives two triangles and the run of three gives one, so 9 indices; the empty
  // run and the run of two add nothing.
  EXPECT_EQ(draw.host_draw_vertex_count, 9u);
  EXPECT_EQ(primitives_->Converted<uint16_t>(draw.host_index_buffer_handle),
            (std::vector<uint16_t>{1, 2, 0, 2, 3, 0, 5, 6, 4}));
  // Fan output does not match its source index for index, so no co-alignment is asked for, unlike
  // in the strip rewrites that keep one output per input.
  EXPECT_FALSE(primitives_->requests[0].coalign);
}

// Fans of every length around the vector widths, 16- and 32-bit, with random indices and reset
// indices at random places, at varied addresses: each run between resets becomes
// (i + 1, i + 2, first) for each of its triangles, in order.
TEST_F(PrimitiveProcessorTest, IndexedFansOfRandomRunsMatchTheTriangleRule) {
  // A fixed seed, so a failing round fails again on the next run.
  std::mt19937 random(20261219);
  for (int round = 0; round < 400; ++round) {
    const bool wide = round % 2 == 1;
    const uint32_t count = 1 + random() % 90;
    const bool with_resets = round % 3 == 0;
    std::vector<uint32_t> indices(count);
    // Values stay below 0xFFF0, so 0xFFFE appears only where the next step puts it.
    for (uint32_t& v : indices) v = random() % 0xFFF0;
    if (with_resets) {
      // Puts in up to three resets. They may land at either end, next to each other or on the same
      // place, which yields empty and short runs.
      for (int r = random() % 4; r > 0; --r) indices[random() % count] = 0xFFFE;
    }
    // Moves the start in index steps. The 16-bit rounds are the even ones and begin 0, 4, 8 or 12
    // bytes into the page; the odd, 32-bit rounds begin at 4, 12, 20 or 28.
    const uint32_t base =
        0x20000 + 0x1000 * uint32_t(round % 4) + (wide ? 4 : 2) * uint32_t(round % 8);
    if (wide) {
      PutIndices<uint32_t>(base, indices);
    } else {
      PutIndices<uint16_t>(base, std::vector<uint16_t>(indices.begin(), indices.end()));
    }
    Draw().Initiator(5, 0, count, wide).Buffer(base, count).Reset(with_resets, 0xFFFE);
    std::vector<uint32_t> expected;
    for (uint32_t start = 0; start < count;) {
      // The end of a run is the next reset or the end of the buffer. Without resets the whole
      // buffer is one run.
      uint32_t end = start;
      while (end < count && !(with_resets && indices[end] == 0xFFFE)) ++end;
      // Written as k + 2 < end because end - 2 would wrap for a run shorter than two. A run of
      // four, start 0 and end 4, gives k = 0 and 1.
      for (uint32_t k = start; k + 2 < end; ++k) {
        expected.insert(expected.end(), {indices[k + 1], indices[k + 2], indices[start]});
      }
      // Steps over the reset itself, so two resets in a row give an empty run and the loop still
      // moves on.
      start = end + 1;
    }
    SCOPED_TRACE(::testing::Message()
                 << "count " << count << " resets " << with_resets << " 32-bit " << wide);
    const PP::ProcessedDraw draw = Run();
    ASSERT_EQ(draw.host_draw_vertex_count, expected.size());
    // With no triangles there need not be a converted buffer, so only the zero count is checked.
    if (expected.empty()) continue;
    ASSERT_EQ(draw.index_buffer_type, Kind::kConverted);
    if (wide) {
      ASSERT_EQ(primitives_->Converted<uint32_t>(draw.host_index_buffer_handle), expected);
    } else {
      ASSERT_EQ(primitives_->Converted<uint16_t>(draw.host_index_buffer_handle),
                std::vector<uint16_t>(expected.begin(), expected.end()));
    }
  }
}

TEST_F(PrimitiveProcessorTest, IndexedLineLoopAndQuadList) {
  PutIndices<uint16_t>(0x20000, {3, 4, 5});
  Draw().Initiator(12, 0, 3).Buffer(0x20000, 3);
  PP::ProcessedDraw draw = Run();
  // The loop is closed by repeating the first index of the buffer, 3, and not index 0.
  EXPECT_EQ(primitives_->Converted<uint16_t>(draw.host_index_buffer_handle),
            (std::vector<uint16_t>{3, 4, 5, 3}));
  PutIndices<uint16_t>(0x21000, {10, 11, 12, 13, 14, 15});
  Draw().Initiator(13, 0, 6).Buffer(0x21000, 6);
  draw = Run();
  // Six indices hold one whole quad; 14 and 15 are left over and dropped. The corner pattern 0, 1,
  // 2, 0, 2, 3 picks positions in the buffer, whose values are then copied.
  EXPECT_EQ(primitives_->Converted<uint16_t>(draw.host_index_buffer_handle),
            (std::vector<uint16_t>{10, 11, 12, 10, 12, 13}));
}

TEST_F(PrimitiveTest, ThirtyTwoBitFanIsSwappedAndMaskedWithoutFullIndicesOnTheHost) {
  // The first argument false means that the host cannot take full 32-bit indices, so the rewrite
  // has to clear the top byte.
  ASSERT_TRUE(primitives_->InitializeCommon(false, false, false, false, false, false));
  // Big-endian guest indices (mode 2, 8-in-32) with junk in the top byte.
  PutIndices<uint32_t>(0x40000, {__builtin_bswap32(0xAA000001), __builtin_bswap32(0x00000002),
                                 __builtin_bswap32(0xFF123456)});
  Draw().Initiator(5, 0, 3, true).Buffer(0x40000, 3, 2);
  PP::ProcessedDraw draw{};
  ASSERT_TRUE(primitives_->Process(draw));
  // The bytes were already swapped during the rewrite. Reporting mode 2 as well would have them
  // swapped a second time.
  EXPECT_EQ(draw.host_index_endian, 0u);
  EXPECT_EQ(draw.host_index_format_32bit, 1u);
  // Swapped and cut to 24 bits, the source is 1, 2, 0x123456. The fan order (second, third, first)
  // then gives 2, 0x123456, 1.
  EXPECT_EQ(primitives_->Converted<uint32_t>(draw.host_index_buffer_handle),
            (std::vector<uint32_t>{2, 0x123456, 1}));
}

TEST_F(PrimitiveProcessorTest, ThirtyTwoBitFanIsCopiedUnchangedWithFullIndices) {
  PutIndices<uint32_t>(0x40000, {0xAA000001, 0x00000002, 0xFF123456});
  Draw().Initiator(5, 0, 3, true).Buffer(0x40000, 3, 2);
  const PP::ProcessedDraw draw = Run();
  // Here the values are moved without being swapped or masked, so the guest's endian mode must go
  // along for a later swap. Compare the masked case above, which reports 0.
  EXPECT_EQ(draw.host_index_endian, 2u);
  EXPECT_EQ(primitives_->Converted<uint32_t>(draw.host_index_buffer_handle),
            (std::vector<uint32_t>{0x00000002, 0xFF123456, 0xAA000001}));
}

TEST_F(PrimitiveProcessorTest, SixteenBitStripResetIndexHandling) {
  // The host's own reset value: drawn from the guest's buffer with host reset on.
  PutIndices<uint16_t>(0x50000, {0, 1, 2, 0xFFFF, 3, 4, 5});
  Draw().Initiator(6, 0, 7).Buffer(0x50000, 7).Reset(true, 0xFFFF);
  PP::ProcessedDraw draw = Run();
  EXPECT_EQ(draw.index_buffer_type, Kind::kGuest);
  EXPECT_TRUE(draw.host_primitive_reset_enabled);
  // No rewrite is requested, because the guest's reset value is already the one the host uses.
  EXPECT_TRUE(primitives_->requests.empty());

  // 0xFFFE resets and a real 0xFFFF index: widened to 32 bits.
  PutIndices<uint16_t>(0x51000, {0, 0xFFFF, 2, 0xFFFE, 3, 4, 5});
  Draw().Initiator(6, 0, 7).Buffer(0x51000, 7).Reset(true, 0xFFFE);
  draw = Run();
  EXPECT_EQ(draw.index_buffer_type, Kind::kConverted);
  // In a 16-bit host buffer the real index 0xFFFF would act as a reset. Widened, it stays
  // 0x0000FFFF and only 0xFFFE becomes 0xFFFFFFFF.
  EXPECT_EQ(draw.host_index_format_32bit, 1u);
  EXPECT_TRUE(draw.host_primitive_reset_enabled);
  EXPECT_EQ(primitives_->Converted<uint32_t>(draw.host_index_buffer_handle),
            (std::vector<uint32_t>{0, 0xFFFF, 2, 0xFFFFFFFF, 3, 4, 5}));
  EXPECT_TRUE(primitives_->requests.back().coalign);
  // The guest address 0x51000 is a multiple of 16, so a co-aligned copy has to start on a 16-byte
  // boundary too.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(primitives_->requests.back().memory) & 15, 0u);

  // 0xFFFE resets without 0xFFFF: stays 16-bit.
  PutIndices<uint16_t>(0x52000, {0, 1, 0xFFFE, 3});
  // The second Buffer call overwrites both registers of the first, so the draw reads four indices
  // at 0x52000.
  Draw().Initiator(6, 0, 4).Buffer(0x52006, 1).Buffer(0x52000, 4).Reset(true, 0xFFFE);
  draw = Run();
  EXPECT_EQ(draw.host_index_format_32bit, 0u);
  EXPECT_EQ(primitives_->Converted<uint16_t>(draw.host_index_buffer_handle),
            (std::vector<uint16_t>{0, 1, 0xFFFF, 3}));

  // No reset index in the buffer: nothing to rewrite, and a real 0xFFFF must not cut the strip.
  PutIndices<uint16_t>(0x53000, {0, 0xFFFF, 2, 3});
  Draw().Initiator(6, 0, 4).Buffer(0x53000, 4).Reset(true, 0xFFFE);
  draw = Run();
  EXPECT_EQ(draw.index_buffer_type, Kind::kGuest);
  EXPECT_FALSE(draw.host_primitive_reset_enabled);

  // Reset only applies to strips, fans and loops.
  Draw().Initiator(4, 0, 4).Buffer(0x52000, 4).Reset(true, 0xFFFE);
  // This is the buffer the strip above had rewritten, with 0xFFFE in third place. As a triangle
  // list it is drawn as it stands.
  draw = Run();
  EXPECT_EQ(draw.index_buffer_type, Kind::kGuest);
  EXPECT_FALSE(draw.host_primitive_reset_enabled);
}

TEST_F(PrimitiveProcessorTest, ThirtyTwoBitResetRewriteMasksTo24Bits) {
  // Only the low 24 bits are compared, so 0xAB123456 matches the reset index 0x123456 in spite of
  // its top byte, and 0x01000005 comes out as 5.
  PutIndices<uint32_t>(0x60000, {0x01000005, 0xAB123456, 0x00000007});
  Draw().Initiator(3, 0, 3, true).Buffer(0x60000, 3).Reset(true, 0x123456);
  const PP::ProcessedDraw draw = Run();
  EXPECT_EQ(draw.index_buffer_type, Kind::kConverted);
  // The rewritten indices are in their final byte order, so no swap may be left to do.
  EXPECT_EQ(draw.host_index_endian, 0u);
  EXPECT_EQ(primitives_->Converted<uint32_t>(draw.host_index_buffer_handle),
            (std::vector<uint32_t>{5, 0xFFFFFFFF, 7}));
}

TEST_F(PrimitiveTest, TwentyFourBitCopyForTessellationWithoutFullIndices) {
  ASSERT_TRUE(primitives_->InitializeCommon(false, false, false, false, false, false));
  PutIndices<uint32_t>(0x70000, {__builtin_bswap32(0xFF000001), __builtin_bswap32(0x00ABCDEF)});
  // A tessellated triangle list needs no change of type or reset handling; the top byte is the
  // only reason for a copy, and it goes from 0xFF000001 to leave 1.
  Draw().Initiator(4, 0, 2, true, 1).Buffer(0x70000, 2, 2).Tessellation(true, 0);
  PP::ProcessedDraw draw{};
  ASSERT_TRUE(primitives_->Process(draw));
  EXPECT_EQ(draw.index_buffer_type, Kind::kConverted);
  EXPECT_EQ(draw.host_index_endian, 0u);
  EXPECT_EQ(primitives_->Converted<uint32_t>(draw.host_index_buffer_handle),
            (std::vector<uint32_t>{1, 0xABCDEF}));
}

TEST_F(PrimitiveProcessorTest, EndianModesOfSixteenBitIndices) {
  test::LogCapture capture;
  PutIndices<uint16_t>(0x80000, {1, 2, 3});
  Draw().Initiator(4, 0, 3).Buffer(0x80000, 3, 2);
  // Mode 2 reverses all four bytes of a 32-bit word. For a single 16-bit index only the swap of
  // its two bytes is left, which is mode 1.
  EXPECT_EQ(Run().host_index_endian, 1u);
  EXPECT_TRUE(HasLine(capture,
                      "warning|Primitive processor: 32-bit endian swap mode 2 is used for "
                      "16-bit indices."));
  Draw().Initiator(4, 0, 3).Buffer(0x80000, 3, 3);
  // Mode 3 exchanges the halves of a 32-bit word, which leaves the bytes of a 16-bit index in
  // order, so it becomes mode 0.
  EXPECT_EQ(Run().host_index_endian, 0u);
}

TEST_F(PrimitiveProcessorTest, BoundsOfTheGuestIndexBuffer) {
  test::LogCapture capture;
  Draw().Initiator(4, 0, 300).Buffer(0x90000, 200);
  const PP::ProcessedDraw draw = Run();
  // A draw that asks for more than the buffer holds is cut to the buffer's size with a warning and
  // still goes ahead; it is not refused.
  EXPECT_EQ(draw.guest_draw_vertex_count, 200u);
  EXPECT_EQ(draw.host_draw_vertex_count, 200u);
  EXPECT_TRUE(HasLine(capture,
                      "warning|Primitive processor: 300 vertices attempted to be drawn "
                      "with an index buffer only containing 200."));

  // 200 indices of 2 bytes are 0x190 bytes, and 0x1FFFFF00 + 0x190 is 0x20000090, past the end at
  // 0x20000000.
  Draw().Initiator(4, 0, 200).Buffer(0x1FFFFF00, 200);
  EXPECT_TRUE(Fails());
  EXPECT_TRUE(HasLine(capture,
                      "error|Primitive processor: Index buffer at 0x1FFFFF00, 0x190 bytes "
                      "required, is out of the physical memory bounds"));
  // Ending exactly at 512 MB is fine.
  Draw().Initiator(4, 0, 128).Buffer(0x1FFFFF00, 128);
  // 128 indices take 0x100 bytes and end at 0x20000000 exactly, so the limit itself is allowed.
  Run();

  // This buffer is within bounds, so the failure can only come from the upload. The message begins
  // with "PrimitiveProcessor" in one word, and HasLine compares it literally.
  shared_->fail_uploads = true;
  Draw().Initiator(4, 0, 3).Buffer(0xA0000, 3);
  EXPECT_TRUE(Fails());
  EXPECT_TRUE(HasLine(capture,
                      "error|PrimitiveProcessor: Failed to request index buffer "
                      "0x000A0000, 0x6 bytes needed, in the shared memory"));
}

TEST_F(PrimitiveProcessorTest, ExhaustedFrameSpaceFailsTheDraw) {
  PutIndices<uint16_t>(0x20000, {0, 1, 2, 3});
  // Makes the request return null as a full arena does. Process has to report failure and leave
  // the record alone, which Fails checks.
  primitives_->fail_requests = true;
  Draw().Initiator(5, 0, 4).Buffer(0x20000, 4);
  EXPECT_TRUE(Fails());
}

// ---------------------------------------------------------------------------------------------
// Vector scans and copies against the scalar reference

TEST(IndexOps, VectorFormsEqualTheScalarReferenceAtRandomAlignments) {
  std::mt19937 rng(99);
  alignas(16) uint8_t source[4096 + 32];
  alignas(16) uint8_t out_vector[8192 + 64];
  alignas(16) uint8_t out_scalar[8192 + 64];
  for (int round = 0; round < 3000; ++round) {
    // Source offsets are even, 0 to 14 bytes, and destination offsets are 0, 4, 8 or 12, so
    // unaligned heads are covered on both sides. Counts start at 0, which tests empty input and
    // lengths shorter than a vector.
    const uint32_t source_offset = (rng() % 8) * 2;
    const uint32_t dest_offset = (rng() % 4) * 4;
    const uint32_t count16 = rng() % 200, count32 = count16 / 2;
    // Either 0xFFFE or a small value from 0 to 7, so that the reset index is not always close to
    // 0xFFFF.
    const uint16_t reset16 = rng() % 2 ? 0xFFFE : uint16_t(rng() % 8);
    const uint32_t endian = rng() % 4;
    // Each mask is 0x00FFFFFF swapped by its endian mode, so it selects the 24 index bits while
    // the value is still in guest order. For mode 1 the bytes 00 FF FF FF become FF 00 FF FF.
    const uint32_t masks[4] = {0x00FFFFFF, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
    const uint32_t mask = masks[endian];
    for (auto& b : source) b = uint8_t(rng());
    auto* s16 = reinterpret_cast<uint16_t*>(source + source_offset);
    // Rounds the offset down to a multiple of 4, so 6 becomes 4 and the 32-bit source is naturally
    // aligned.
    auto* s32 = reinterpret_cast<uint32_t*>(source + (source_offset & ~3u));
    // Sprinkle reset and all-ones indices.
    for (uint32_t i = 0; i < count16; ++i) {
      const uint32_t r = rng() % 16;
      if (r == 0) s16[i] = reset16;
      // All-ones indices are needed because FindResetIndex16 also reports whether a 0xFFFF is
      // present, which decides on widening.
      if (r == 1) s16[i] = 0xFFFF;
    }
    // Taken from the data after the resets were put in, so it matches at least one element unless
    // count32 is 0. It is masked the same way as the elements it is compared with.
    const uint32_t reset32 = s32[count32 ? rng() % count32 : 0] & mask;
    SCOPED_TRACE(::testing::Message() << "round " << round);

    bool ffff_v = false, ffff_s = false;
    ASSERT_EQ(index_ops::FindResetIndex16(s16, count16, reset16, &ffff_v),
              index_ops::FindResetIndex16Scalar(s16, count16, reset16, &ffff_s));
    ASSERT_EQ(ffff_v, ffff_s);
    // The flag pointer is optional, and the answer must be the same without it.
    ASSERT_EQ(index_ops::FindResetIndex16(s16, count16, reset16, nullptr),
              index_ops::FindResetIndex16Scalar(s16, count16, reset16, nullptr));
    // Half of the rounds look for a value known to be there, the others for a fixed one that
    // random data is unlikely to hold, so both hits and full scans are compared.
    const uint32_t probe = rng() % 2 ? reset32 : 0x00ABCDEF;
    ASSERT_EQ(index_ops::FindResetIndex32(s32, count32, mask, probe),
              index_ops::FindResetIndex32Scalar(s32, count32, mask, probe));
    ASSERT_EQ(index_ops::FindNextResetIndex16(s16, count16, reset16),
              index_ops::FindNextResetIndex16Scalar(s16, count16, reset16));
    ASSERT_EQ(index_ops::FindNextResetIndex32(s32, count32, mask, probe),
              index_ops::FindNextResetIndex32Scalar(s32, count32, mask, probe));

    // Compares only the bytes written by the last pair of calls, because the rest still holds
    // output from earlier ones. The vector and scalar results use the same offset in their own
    // buffers.
    auto compare = [&](size_t bytes) {
      ASSERT_EQ(std::memcmp(out_vector + dest_offset, out_scalar + dest_offset, bytes), 0);
    };
    index_ops::ReplaceResetIndex16To16(reinterpret_cast<uint16_t*>(out_vector + dest_offset), s16,
                                       count16, reset16);
    index_ops::ReplaceResetIndex16To16Scalar(reinterpret_cast<uint16_t*>(out_scalar + dest_offset),
                                             s16, count16, reset16);
    compare(count16 * 2);
    index_ops::ReplaceResetIndex16To32(reinterpret_cast<uint32_t*>(out_vector + dest_offset), s16,
                                       count16, reset16);
    index_ops::ReplaceResetIndex16To32Scalar(reinterpret_cast<uint32_t*>(out_scalar + dest_offset),
                                             s16, count16, reset16);
    // Widening doubles the output, so 200 indices need up to 800 bytes.
    compare(count16 * 4);
    index_ops::ReplaceResetIndex32(reinterpret_cast<uint32_t*>(out_vector + dest_offset), s32,
                                   count32, mask, reset32, endian);
    index_ops::ReplaceResetIndex32Scalar(reinterpret_cast<uint32_t*>(out_scalar + dest_offset), s32,
                                         count32, mask, reset32, endian);
    // The output length follows count32, half of count16, because the same source bytes are read
    // as 32-bit indices.
    compare(count32 * 4);
    index_ops::CopySwapMask24(reinterpret_cast<uint32_t*>(out_vector + dest_offset), s32, count32,
                              endian);
    index_ops::CopySwapMask24Scalar(reinterpret_cast<uint32_t*>(out_scalar + dest_offset), s32,
                                    count32, endian);
    compare(count32 * 4);
  }
}

// Follows one word through the modes: unchanged, bytes swapped within each half, all four bytes
// reversed, and halves exchanged. Modes 1 and 3 applied one after the other equal mode 2.
TEST(IndexOps, SwapModes) {
  EXPECT_EQ(index_ops::SwapIndex32(0x11223344, 0), 0x11223344u);
  EXPECT_EQ(index_ops::SwapIndex32(0x11223344, 1), 0x22114433u);
  EXPECT_EQ(index_ops::SwapIndex32(0x11223344, 2), 0x44332211u);
  EXPECT_EQ(index_ops::SwapIndex32(0x11223344, 3), 0x33441122u);
}

}  // namespace
}  // namespace rex::graphics
