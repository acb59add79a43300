// Shader::AnalyzeUcode on assembled programs: bounds, bindings, constants, outputs and the
// memory-export flow.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;
using shader_test::Analyzed;

constexpr ShaderType kVs = ShaderType::Vertex;
constexpr ShaderType kPs = ShaderType::Pixel;

// An ALU instruction that only copies r0 into an export (or register) with `mask`.
Slot Export(uint32_t number, std::string_view mask = "xyzw") {
  // What a number means depends on the shader type. The vertex programs below use 0 to 15 for
  // interpolators, 32 for eA, 33 and up for eM0 and up, 62 for the position and 63 for the point
  // outputs; the pixel programs use 0 and 2 for colour targets and 61 for depth.
  return Alu({.vector_dest = number, .vector_mask = mask, .is_export = true});
}
// eA from a stream constant: mad eA, r0, c(one), c(stream).
Slot StreamAddress(uint32_t stream_constant) {
  // The analysis finds the stream constant through this shape, where it is the third operand of a
  // mad. An eA written by a plain copy yields none, which StreamConstantsAscending checks with
  // Export(32).
  return Alu({.vector_op = 11,
              .vector_dest = 32,
              .vector_mask = "xyzw",
              .is_export = true,
              .src1 = R(0, "xxxx"),
              .src2 = C(255, "wwww"),
              .src3 = C(stream_constant)});
}

TEST(AnalyzeUcode, EmptyProgram) {
  shader_test::TempDir dir;
  shader_test::ScopedDumpShaders dump((dir.path() / "dumps").string());
  auto shader = shader_test::MakeShader(kVs, {});
  rex::string::StringBuffer buffer;
  // Text already in the caller's buffer has to be gone afterwards, even though an empty program
  // has nothing to list.
  buffer.Append("stale text");
  shader->AnalyzeUcode(buffer);
  EXPECT_TRUE(shader->analyzed());
  EXPECT_EQ(shader->control_flow_bound(), 0u);
  EXPECT_EQ(shader->disassembly(), "");
  EXPECT_EQ(buffer.to_string(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dumps")) << "nothing to dump";
}

TEST(AnalyzeUcode, TrailingDwordsFormNoSlot) {
  // Four dwords are one slot: an exec (address 1, count 0) and a nop; the fourth dword is ignored.
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1}));
  std::vector<uint32_t> words = program.Words();
  words.push_back(0xFFFFFFFF);
  auto shader = Analyzed(kVs, words);
  EXPECT_EQ(shader->control_flow_bound(), 1u);
  EXPECT_EQ(shader->disassembly(),
            "/*    0.0 */       exece\n"
            "/*    0.1 */       cnop\n");
}

TEST(AnalyzeUcode, ProgramBoundComesFromExecAddresses) {
  {
    // The first exec names slot 2: two pairs of control flow although more dwords follow.
    Program program(2);
    program.AddCf(Exec({.address = 2, .count = 1, .sequence = "a"}));
    program.AddCf(Nop()).AddCf(
        Exec({.opcode = kExecEnd, .address = 3, .count = 1, .sequence = "a"}));
    program.Add(Alu({.vector_dest = 1, .vector_mask = "x", .src1 = R(2), .src2 = R(3)}));
    // r5 gives the register bound of 6, the highest register used plus one. The four empty slots
    // added next belong to no exec, so they change neither bound.
    program.Add(Alu({.vector_dest = 5, .vector_mask = "x", .src1 = R(2), .src2 = R(3)}));
    for (int i = 0; i < 4; ++i) program.Add(Slot{0, 0, 0});
    auto shader = Analyzed(kVs, program.Words());
    EXPECT_EQ(shader->control_flow_bound(), 2u);
    EXPECT_EQ(shader->register_bound(), 6u);
  }
  {
    // A later exec naming slot 1 lowers the bound to one pair during the scan, so the second
    // pair is never walked.
    Program program(2);
    program.AddCf(Exec({.address = 2, .count = 1, .sequence = "a"})).AddCf(Nop());
    program.AddCf(Exec({.address = 1, .count = 0})).AddCf(Nop());
    program.Add(Alu({.vector_dest = 9, .vector_mask = "x", .src1 = R(2), .src2 = R(3)}));
    auto shader = Analyzed(kVs, program.Words());
    EXPECT_EQ(shader->control_flow_bound(), 1u);
    EXPECT_EQ(shader->disassembly().find("/*    1.0 */"), std::string::npos);
    // The first exec's instruction at slot 2 is still gathered.
    EXPECT_EQ(shader->register_bound(), 10u);
  }
}

TEST(AnalyzeUcode, ExecWithCountZeroWritesOnlyItsHeader) {
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 0}));
  // This instruction sits at the address the exec names, but with a count of zero it is not
  // gathered, so r3 leaves the register bound at 0.
  program.Add(Alu({.vector_dest = 3, .vector_mask = "x"}));
  auto shader = Analyzed(kPs, program.Words());
  EXPECT_EQ(shader->disassembly(), "/*    0.0 */       exece\n/*    0.1 */       cnop\n");
  EXPECT_EQ(shader->register_bound(), 0u);
}

TEST(AnalyzeUcode, ClauseRunningPastTheMicrocodeStopsAtItsEnd) {
  // The capture has to exist before Analyzed runs, since the message is logged then. The exec
  // claims slots 1 to 3 and the program has just slot 1. Its r2 still sets the bound to 3, and the
  // two absent slots bring one message between them.
  shader_test::LogCapture log;
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 3, .sequence = "aaa"}));
  program.Add(Alu({.vector_dest = 2, .vector_mask = "x"}));
  auto shader = Analyzed(kVs, program.Words());
  EXPECT_TRUE(shader->analyzed());
  EXPECT_EQ(shader->register_bound(), 3u);
  EXPECT_EQ(log.Count("beyond the microcode"), 1u);
}

TEST(AnalyzeUcode, VertexBindingsInOrderOfFirstUse) {
  Program program(1);
  const uint32_t start = program.Here();
  program.AddCf(Exec({.opcode = kExecEnd, .address = start, .count = 5, .sequence = "fffff"}));
  // Slot 10*3+1 = 31, stride 6; a mini fetch of it; then slot 2*3 = 6; then a constant-only
  // fetch of slot 9 that creates no binding; then slot 31 again.
  program.Add(
      VertexFetch({.dest = 1, .src = 0, .constant = 10, .sub_slot = 1, .format = 37, .stride = 6}));
  // A mini fetch is given no stride here and takes it from the full fetch of the same slot, so it
  // has to follow that one.
  program.Add(VertexFetch({.dest = 2,
                           .dest_swizzle = "xy01",
                           .constant = 10,
                           .sub_slot = 1,
                           .format = 6,
                           .mini = true,
                           .offset = 2}));
  program.Add(VertexFetch({.dest = 3, .src = 4, .constant = 2, .format = 57, .stride = 3}));
  // The swizzle 0011 takes constants alone, so nothing is fetched and no binding arises, yet slot
  // 3 * 3 = 9 is still marked as read.
  program.Add(VertexFetch({.dest = 5, .dest_swizzle = "0011", .constant = 3}));
  // The stride of 9 differs from the 6 of the first fetch of slot 31, and the binding is expected
  // to keep 6: the first full fetch sets it and later ones just join its list.
  program.Add(VertexFetch({.dest = 6,
                           .dest_swizzle = "x___",
                           .constant = 10,
                           .sub_slot = 1,
                           .format = 36,
                           .stride = 9}));
  auto shader = Analyzed(kVs, program.Words());
  const auto& bindings = shader->vertex_bindings();
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].binding_index, 0u);
  EXPECT_EQ(bindings[0].fetch_constant_slot, 31u);
  EXPECT_EQ(bindings[0].stride, 6u);
  ASSERT_EQ(bindings[0].fetches.size(), 3u);
  EXPECT_TRUE(bindings[0].fetches[1].mini);
  EXPECT_EQ(bindings[0].fetches[1].stride, 6u) << "inherited from the full fetch";
  EXPECT_EQ(bindings[0].fetches[1].offset, 2);
  EXPECT_EQ(bindings[0].fetches[2].result.index, 6u);
  EXPECT_EQ(bindings[1].binding_index, 1u);
  EXPECT_EQ(bindings[1].fetch_constant_slot, 6u);
  EXPECT_EQ(bindings[1].stride, 3u);
  // Full fetches read their slot (also the constant-only one); registers up to r6 (and r4).
  EXPECT_EQ(shader->vertex_fetch_slots_used()[0], (1u << 31) | (1u << 6) | (1u << 9));
  EXPECT_EQ(shader->vertex_fetch_slots_used()[1], 0u);
  EXPECT_EQ(shader->register_bound(), 7u);
}

TEST(AnalyzeUcode, VertexFetchSlotsAbove31LandInLaterWords) {
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 2, .sequence = "ff"}));
  // A slot is three times the fetch constant plus the sub-slot, kept as one bit in 32-bit words:
  // 31 * 3 + 2 = 95 is bit 31 of word 2, and 11 * 3 = 33 is bit 1 of word 1.
  program.Add(VertexFetch({.dest = 1, .constant = 31, .sub_slot = 2}));  // slot 95
  program.Add(VertexFetch({.dest = 2, .constant = 11, .sub_slot = 0}));  // slot 33
  auto shader = Analyzed(kVs, program.Words());
  EXPECT_EQ(shader->vertex_fetch_slots_used()[1], 1u << 1);
  EXPECT_EQ(shader->vertex_fetch_slots_used()[2], 1u << 31);
}

// Sub-slot 3 is no slot of a fetch constant: fetch constant 31 with it would name slot 96, past
// the last one. It reads the last slot, and nothing next to the slot words changes.
TEST(AnalyzeUcode, AVertexFetchPastTheLastSlotReadsSlot95) {
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "f"}));
  xenos_asm::Slot fetch = VertexFetch({.dest = 1, .constant = 31, .sub_slot = 2});
  // The fetch is built with sub-slot 2, and setting both bits of the field turns it into 3. Used
  // as it stands, slot 96 would fall in word 3, one after the word that holds slot 95; the
  // interpolator check below watches for a stray write.
  fetch[0] |= 3u << 25;  // sub-slot 3
  program.Add(fetch);
  auto shader = Analyzed(kVs, program.Words());
  EXPECT_EQ(shader->vertex_fetch_slots_used()[0], 0u);
  EXPECT_EQ(shader->vertex_fetch_slots_used()[1], 0u);
  EXPECT_EQ(shader->vertex_fetch_slots_used()[2], 1u << 31);
  EXPECT_EQ(shader->interpolators_written(), 0u);
  ASSERT_EQ(shader->vertex_bindings().size(), 1u);
  EXPECT_EQ(shader->vertex_bindings()[0].fetch_constant_slot, 95u);
  EXPECT_EQ(shader->vertex_bindings()[0].fetches[0].fetch_constant_slot(), 95u);
}

TEST(AnalyzeUcode, TextureBindingsShareIndicesPerFetchConstant) {
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 5, .sequence = "fffff"}));
  // Binding indices number the distinct fetch constants in order of first use, while a repeated
  // constant still gets its own entry. Constant 5 appears twice with index 0, the second time as
  // 3D and with a swizzle that fetches no component, and constant 2 gets index 1. Constant 9 in
  // setTexLOD takes no index.
  program.Add(TextureFetch({.dest = 1, .constant = 5}));
  program.Add(TextureFetch({.opcode = 24, .src = 7, .constant = 9}));  // setTexLOD: no binding
  program.Add(TextureFetch({.dest = 2, .dest_swizzle = "0101", .constant = 5, .dimension = 2}));
  program.Add(TextureFetch({.dest = 3, .constant = 2}));
  program.Add(TextureFetch({.opcode = 9, .dest = 40, .constant = 1}));  // unknown opcode
  auto shader = Analyzed(kPs, program.Words());
  const auto& bindings = shader->texture_bindings();
  ASSERT_EQ(bindings.size(), 3u);
  EXPECT_EQ(bindings[0].binding_index, 0u);
  EXPECT_EQ(bindings[0].fetch_constant_index, 5u);
  EXPECT_EQ(bindings[1].binding_index, 0u);
  EXPECT_EQ(bindings[1].fetch_constant_index, 5u);
  EXPECT_EQ(bindings[1].fetch.dimension, TextureDimension::k3D);
  EXPECT_EQ(bindings[2].binding_index, 1u);
  EXPECT_EQ(bindings[2].fetch_constant_index, 2u);
  EXPECT_TRUE(shader->fetch_results_used());
  EXPECT_EQ(shader->register_bound(), 8u) << "r7 read by setTexLOD; the unknown fetch is skipped";
}

TEST(AnalyzeUcode, FetchResultsUsedOnlyForFetchedComponents) {
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "f"}));
  program.Add(TextureFetch({.dest = 1, .dest_swizzle = "01_0", .constant = 3}));
  auto shader = Analyzed(kPs, program.Words());
  EXPECT_FALSE(shader->fetch_results_used());
  ASSERT_EQ(shader->texture_bindings().size(), 1u);
  EXPECT_EQ(TextureFetchUsedComponents(shader->texture_bindings()[0].fetch), 0u);
}

TEST(AnalyzeUcode, ConstantsAndRegisters) {
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 2, .sequence = "aa"}));
  // Float constants are kept as one bit in 64-bit words, and the numbers in this test touch all
  // four: 3 is bit 3 of word 0, 64 is bit 0 of word 1, 129 is bit 1 of word 2 and 255 is bit 63 of
  // word 3.
  program.Add(Alu({.vector_op = 11,
                   .vector_dest = 2,
                   .vector_mask = "xyzw",
                   .src1 = C(3),
                   .src2 = C(64),
                   .src3 = C(255)}));
  program.Add(
      Alu({.vector_op = 0, .vector_dest = 4, .vector_mask = "x", .src1 = R(1), .src2 = C(129)}));
  auto shader = Analyzed(kVs, program.Words());
  EXPECT_FALSE(shader->float_constants_indexed());
  EXPECT_EQ(shader->float_constants_used()[0], 1ull << 3);
  EXPECT_EQ(shader->float_constants_used()[1], 1ull << 0);
  EXPECT_EQ(shader->float_constants_used()[2], 1ull << 1);
  EXPECT_EQ(shader->float_constants_used()[3], 1ull << 63);
  EXPECT_EQ(shader->float_constant_count(), 4u);
  EXPECT_EQ(shader->register_bound(), 5u);
  EXPECT_FALSE(shader->registers_indexed());
}

TEST(AnalyzeUcode, RelativeAddressing) {
  // One relative constant makes every constant count.
  Program program(1);
  program.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  // The constant read through a0 is not known until the shader runs, so the analysis reports all
  // 256 as used rather than c7 alone.
  program.Add(Alu({.vector_op = 0,
                   .vector_dest = 1,
                   .vector_mask = "x",
                   .src1 = C(7),
                   .src2 = R(0),
                   .relative_through_a0 = true,
                   .first_constant_relative = true}));
  auto shader = Analyzed(kVs, program.Words());
  EXPECT_TRUE(shader->float_constants_indexed());
  EXPECT_EQ(shader->float_constant_count(), 256u);
  for (uint64_t word : shader->float_constants_used()) EXPECT_EQ(word, ~0ull);

  // A relative register (operand or result) marks the registers indexed and leaves the bound.
  Src relative = R(30);
  // The relative source r30 and the relative destination r50 would give bounds of 31 and 51 if
  // they counted. The bound of 3 comes from r2, the highest register named directly, so
  // registers_indexed has to be consulted before relying on it.
  relative.relative = true;
  Program registers(1);
  registers.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 2, .sequence = "aa"}));
  registers.Add(
      Alu({.vector_op = 0, .vector_dest = 2, .vector_mask = "x", .src1 = relative, .src2 = R(1)}));
  registers.Add(Alu({.vector_op = 0,
                     .vector_dest = 50,
                     .vector_dest_relative = true,
                     .vector_mask = "x",
                     .src1 = R(0),
                     .src2 = R(0)}));
  auto indexed = Analyzed(kVs, registers.Words());
  EXPECT_TRUE(indexed->registers_indexed());
  EXPECT_EQ(indexed->register_bound(), 3u);
  EXPECT_FALSE(indexed->float_constants_indexed());
  EXPECT_EQ(indexed->float_constant_count(), 0u);
}

TEST(AnalyzeUcode, OutputsKillsAndControlFlowConstants) {
  Program vs(3);
  // The first argument of LoopStart and LoopEnd is the loop constant, the second the target. The
  // labels are therefore 5 from the start, 1 from the end, 5 again from the call and 4 from the
  // jump, and the set holds 5 once.
  vs.AddCf(LoopStart(4, 5));
  vs.AddCf(Exec({.opcode = kCondExec,
                 .address = 3,
                 .count = 3,
                 .sequence = "aaa",
                 .bool_constant = 40,
                 .condition = true}));
  vs.AddCf(LoopEnd(9, 1));
  vs.AddCf(Call({.target = 5, .kind = Condition::kBoolConstant, .bool_constant = 255}));
  vs.AddCf(Jump({.target = 4, .kind = Condition::kPredicate}));
  vs.AddCf(Exec({.opcode = kExecEnd, .address = 6, .count = 1, .sequence = "a"}));
  vs.Add(Export(62));         // position
  vs.Add(Export(3, "xy"));    // interpolator 3
  vs.Add(Export(63, "xzw"));  // point size and kill flag (w is beyond its three components)
  vs.Add(Export(15));
  auto shader = Analyzed(kVs, vs.Words());
  EXPECT_EQ(shader->control_flow_bound(), 3u);
  EXPECT_EQ(shader->labels(), (std::set<uint32_t>{1, 4, 5}));
  EXPECT_EQ(shader->interpolators_written(), (1u << 3) | (1u << 15));
  EXPECT_EQ(shader->point_outputs_written(), 0b101u);
  EXPECT_EQ(shader->loop_constants_used(), (1u << 4) | (1u << 9));
  // Bool constants use 32-bit words: 40 = 32 + 8 is bit 8 of word 1, and 255 = 7 * 32 + 31 is bit
  // 31 of word 7.
  EXPECT_EQ(shader->bool_constants_used()[1], 1u << 8);
  EXPECT_EQ(shader->bool_constants_used()[7], 1u << 31);
  EXPECT_EQ(shader->color_targets_written(), 0u);
  EXPECT_FALSE(shader->uses_kill());

  shader_test::LogCapture log;
  Program ps(1);
  ps.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 5, .sequence = "aaaaa"}));
  // In a pixel shader the low export numbers are colour targets, so interpolators_written has to
  // stay 0 for this program. Writing w alone is enough to mark target 2.
  ps.Add(Export(0));
  ps.Add(Export(2, "w"));
  ps.Add(Export(61, "x"));
  ps.Add(Export(4));  // unsupported in a pixel shader
  ps.Add(Alu({.scalar_op = 36, .scalar_mask = "x", .src3 = R(1, "x")}));  // kills_gt
  auto pixel = Analyzed(kPs, ps.Words());
  EXPECT_EQ(pixel->color_targets_written(), 0b101u);
  EXPECT_TRUE(pixel->depth_written());
  EXPECT_TRUE(pixel->uses_kill());
  EXPECT_EQ(pixel->interpolators_written(), 0u);
  EXPECT_EQ(log.Count("Unsupported write to export 4"), 1u);
}

TEST(AnalyzeUcode, DepthNotWrittenWithoutItsComponent) {
  Program ps(1);
  ps.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  // Depth is taken from x, so a write to export 61 with x masked out does not count as writing
  // depth.
  ps.Add(Export(61, "yz"));
  EXPECT_FALSE(Analyzed(kPs, ps.Words())->depth_written());
}

TEST(AnalyzeUcode, StreamConstantsAscending) {
  shader_test::LogCapture log;
  Program vs(1);
  vs.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 5, .sequence = "aaaaa"}));
  // The addresses come in the order 40, 3, 17, so the ascending result cannot be mere program
  // order. The plain copy at the end adds no constant and accounts for the single warning.
  vs.Add(StreamAddress(40));
  vs.Add(Export(33));
  vs.Add(StreamAddress(3));
  vs.Add(StreamAddress(17));
  vs.Add(Export(32));  // eA written by a plain copy: no stream constant
  auto shader = Analyzed(kVs, vs.Words());
  EXPECT_EQ(shader->export_stream_constants(), (std::set<uint32_t>{3, 17, 40}));
  EXPECT_EQ(log.Count("gpu|ShaderTranslator::GatherAluInstructionInformation: Couldn't extract "
                      "memexport stream constant index"),
            1u);
}

TEST(AnalyzeUcode, ExportDataWrittenPerControlFlowIndex) {
  Program vs(2);
  // Bit n stands for eMn, which is export 33 + n, so eM0 and eM4 make 0b10001. In the flow,
  // written is what an index's own instructions store, and reaching is what may have been stored
  // before it starts: index 1 writes eM4 and is reached by eM0 alone, index 2 is reached by both.
  vs.AddCf(Exec({.address = 2, .count = 2, .sequence = "aa"}));
  vs.AddCf(Exec({.address = 4, .count = 1, .sequence = "a"}));
  vs.AddCf(Exec({.opcode = kExecEnd, .address = 5, .count = 0}));
  vs.Add(StreamAddress(8));
  vs.Add(Export(33));
  vs.Add(Export(37, "x"));
  auto shader = Analyzed(kVs, vs.Words());
  EXPECT_EQ(shader->export_data_written(), 0b10001u);
  const auto& flow = shader->export_data_by_cf();
  ASSERT_EQ(flow.size(), 4u);
  EXPECT_EQ(flow[0].written, 0b1u);
  EXPECT_EQ(flow[1].written, 0b10000u);
  EXPECT_EQ(flow[1].reaching, 0b1u);
  EXPECT_EQ(flow[2].reaching, 0b10001u);
  EXPECT_EQ(flow[0].reaching, 0u);
  EXPECT_EQ(shader->export_data_at_end(), 0b10001u);
}

TEST(AnalyzeUcode, NoExportDataMeansNoFlow) {
  Program vs(1);
  vs.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  vs.Add(Export(62));
  auto shader = Analyzed(kVs, vs.Words());
  EXPECT_TRUE(shader->export_data_by_cf().empty());
  EXPECT_EQ(shader->export_data_written(), 0u);
  EXPECT_EQ(shader->export_data_at_end(), 0u);
}

// Export flow cases: an exec writing eM0 at control-flow index 0, followed by `next`.
struct FlowCase {
  const char* name;
  Cf next;
  uint32_t expected_at_end;
};

TEST(AnalyzeUcode, ExportFlowToTheEnd) {
  // Data counts at the end if some path can finish the program while holding it. An exec that ends
  // the program, conditional or not, does so, and so does a jump past the last index. An alloc or
  // a return gives 0. The last case jumps to index 0, the exec itself, and so loops without
  // reaching an end.
  const FlowCase cases[] = {
      {"exece", Exec({.opcode = kExecEnd, .address = 2, .count = 0}), 0b1},
      {"alloc", Alloc(3, 1), 0},
      {"ret", Return(), 0},
      {"cexece", Exec({.opcode = kCondExecEnd, .address = 2, .count = 0}), 0b1},
      {"jmp beyond the end", Jump({.target = 40, .kind = Condition::kAlways}), 0b1},
      {"jmp back to the alloc", Jump({.target = 0, .kind = Condition::kAlways}), 0},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Pair 0: exec eM0, next. Pair 1: alloc, nop - so falling through ends at an alloc.
    Program vs(2);
    vs.AddCf(Exec({.address = 2, .count = 1, .sequence = "a"})).AddCf(c.next);
    vs.AddCf(Alloc(3, 1));
    vs.Add(Export(33));
    auto shader = Analyzed(kVs, vs.Words());
    EXPECT_EQ(shader->export_data_at_end(), c.expected_at_end);
  }
}

TEST(AnalyzeUcode, CallPropagatesEveryExportDataRegister) {
  // 0: call L3; 1: alloc; 2: exec writing eM2 (only reached through the subroutine at 3);
  // 3: exec writing eM1 (subroutine); then ret. The call carries eM1 and eM2 to what follows it.
  Program vs(3);
  // The call enters index 4, which writes eM1. Index 3 writes eM2, yet no path leads to it, as the
  // jump at index 2 goes to 6, one past the last index. eM2 is still expected after the call,
  // because a call is taken to bring all export data the program writes, not just what its
  // subroutine stores.
  vs.AddCf(Call({.target = 4, .kind = Condition::kAlways}));
  vs.AddCf(Exec({.address = 3, .count = 0}));
  vs.AddCf(Jump({.target = 6, .kind = Condition::kAlways}));
  vs.AddCf(Exec({.address = 3, .count = 1, .sequence = "a"}));
  vs.AddCf(Exec({.address = 4, .count = 1, .sequence = "a"}));
  vs.AddCf(Return());
  vs.Add(Export(35));
  vs.Add(Export(34));
  auto shader = Analyzed(kVs, vs.Words());
  const auto& flow = shader->export_data_by_cf();
  ASSERT_EQ(flow.size(), 6u);
  EXPECT_EQ(shader->export_data_written(), 0b110u);
  EXPECT_EQ(flow[1].reaching, 0b110u) << "after the call";
  EXPECT_EQ(flow[2].reaching, 0b110u);
  EXPECT_EQ(shader->export_data_at_end(), 0b110u) << "the jump leaves the program";
}

TEST(AnalyzeUcode, ComputeInterpolatorInputMask) {
  Program wide(1);
  wide.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  // r19 makes 20 registers, but the mask stops at 16 interpolators, 0xFFFF. param_gen starts at 0,
  // which shows that the call overwrites it with 0xFFFFFFFF when there is no such register.
  wide.Add(Alu({.vector_op = 0, .vector_dest = 19, .vector_mask = "x"}));
  auto shader = Analyzed(kPs, wide.Words());
  ASSERT_EQ(shader->register_bound(), 20u);
  uint32_t param_gen = 0;
  EXPECT_EQ(shader->ComputeInterpolatorInputMask(0, 0, param_gen), 0xFFFFu);
  EXPECT_EQ(param_gen, 0xFFFFFFFFu);

  Program eight(1);
  eight.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  eight.Add(Alu({.vector_op = 0, .vector_dest = 7, .vector_mask = "x"}));
  shader = Analyzed(kPs, eight.Words());
  // Bit 18 of the first argument turns the generated parameter on, and the second argument holds
  // its register from bit 8 up. Eight registers make 0xFF, and taking out register 3 leaves 0xFF -
  // 0x08 = 0xF7. Register 8 lies outside the range, so nothing is taken out.
  const uint32_t param_gen_on = 1u << 18;
  EXPECT_EQ(shader->ComputeInterpolatorInputMask(param_gen_on, 3u << 8, param_gen), 0xF7u);
  EXPECT_EQ(param_gen, 3u);
  // Out of range, or not enabled: the full mask.
  EXPECT_EQ(shader->ComputeInterpolatorInputMask(param_gen_on, 8u << 8, param_gen), 0xFFu);
  EXPECT_EQ(param_gen, 0xFFFFFFFFu);
  EXPECT_EQ(shader->ComputeInterpolatorInputMask(0, 3u << 8, param_gen), 0xFFu);

  // Indexed registers widen to SQ_PROGRAM_CNTL's register count.
  Src relative = R(0);
  relative.relative = true;
  Program indexed(1);
  indexed.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  indexed.Add(Alu({.vector_op = 0, .vector_dest = 1, .vector_mask = "x", .src1 = relative}));
  shader = Analyzed(kPs, indexed.Words());
  // The count field holds one less than the number of registers, so 9 means 10 and gives 0x3FF.
  // The larger of this and the register bound applies: a field of 0 means one register, but r1 is
  // written, so the mask is 0x3.
  EXPECT_EQ(shader->ComputeInterpolatorInputMask(9u << 8, 0, param_gen), 0x3FFu);
  EXPECT_EQ(shader->ComputeInterpolatorInputMask(0, 0, param_gen), 0x3u);
}

TEST(AnalyzeUcode, RunsOnlyOnce) {
  Program vs(1);
  vs.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 1, .sequence = "a"}));
  vs.Add(Export(62));
  auto shader = shader_test::MakeShader(kVs, vs.Words());
  rex::string::StringBuffer buffer;
  shader->AnalyzeUcode(buffer);
  const std::string listing = shader->disassembly();
  rex::string::StringBuffer second;
  // The second call has to return before it touches the buffer. Clearing it, as a first analysis
  // does with the stale text in EmptyProgram, would lose the caller's content.
  second.Append("untouched");
  shader->AnalyzeUcode(second);
  EXPECT_EQ(second.to_string(), "untouched");
  EXPECT_EQ(shader->disassembly(), listing);
  EXPECT_EQ(buffer.to_string(), listing);
}

}  // namespace
}  // namespace rex::graphics
