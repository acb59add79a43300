// Golden listings: the disassembly that analysis writes for assembled shaders, covering every
// control-flow, fetch and ALU line form.

#include <gtest/gtest.h>

#include <string>

#include "sdk/src/graphics/pipeline/shader/shader.h"
#include "tests/shader/test_support.h"
#include "tests/shader/xenos_asm.h"

namespace rex::graphics {
namespace {

using namespace xenos_asm;

// Builds a shader from the words of a hand-assembled program, runs microcode analysis on it and
// returns the text listing that analysis leaves behind. The tests below share one path:
// control-flow clauses and instructions go into a Program, this helper turns its words into a
// listing, and the whole text is compared with a literal. Matching is exact, so column padding,
// trailing blanks and the order of printed attributes are part of what is pinned down. The shader
// type matters, because the same export index prints under a different name for vertex and pixel
// shaders.
std::string Listing(ShaderType type, const Program& program) {
  auto shader = shader_test::MakeShader(type, program.Words());
  rex::string::StringBuffer buffer;
  shader->AnalyzeUcode(buffer);
  // The text reaches the caller twice, through the buffer and through the shader itself, and the
  // two must agree. EXPECT does not abort, so the listing is still returned and compared after a
  // mismatch here.
  EXPECT_EQ(buffer.to_string(), shader->disassembly());
  return shader->disassembly();
}

// Program(3) leaves three leading slots for six clauses, two per slot, so the first instruction
// sits at address 3. Clauses are numbered slot.half: the second Alloc is clause 3 and prints as
// 1.1.
TEST(Disassembly, VertexShaderWithFetchesAndAllocs) {
  Program p(3);
  // The address must equal the slot where the instructions really land, counted from the start of
  // the program. In the sequence, f marks a fetch and a an ALU instruction; the capital F adds the
  // serialize line ahead of the second fetch.
  p.AddCf(Exec({.address = 3, .count = 2, .sequence = "fF"}));
  p.AddCf(Alloc(1, 0));
  p.AddCf(Exec({.address = 5, .count = 1, .sequence = "a"}));
  p.AddCf(Alloc(2, 0));
  p.AddCf(Exec({.opcode = kExecEnd, .address = 6, .count = 1, .sequence = "a"}));
  p.AddCf(Nop());
  p.Add(VertexFetch({.dest = 1, .dest_swizzle = "xyz1", .format = 57, .stride = 3}));
  // A mini fetch prints neither a source register nor a fetch constant, unlike the full fetch
  // before it. Underscores in the swizzle mark components that are left unwritten.
  p.Add(VertexFetch({.dest = 2, .dest_swizzle = "xy__", .format = 31, .mini = true, .offset = 3}));
  p.Add(Alu({.vector_op = 1,
             .vector_dest = 62,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(1),
             .src2 = C(0)}));
  // A partial mask is padded to four places, so xy prints as .xy__, while the full mask on oPos
  // above prints no suffix. Likewise R(1) prints bare, but the xyxy swizzle is spelled out.
  p.Add(Alu({.vector_op = 8,
             .vector_dest = 0,
             .vector_mask = "xy",
             .is_export = true,
             .src1 = R(2, "xyxy")}));
  EXPECT_EQ(Listing(ShaderType::Vertex, p),
            "/*    0.0 */       exec\n"
            "/*    3   */          vfetch_full r1.xyz1, r0.x, vf95, DataFormat=FMT_32_32_32_FLOAT, "
            "Stride=3\n"
            "/*    4   */          serialize\n"
            "                      vfetch_mini r2.xy__, Offset=3, DataFormat=FMT_16_16_FLOAT\n"
            "/*    0.1 */       alloc position\n"
            "/*    1.0 */       exec\n"
            "/*    5   */          mul oPos, r1, c0\n"
            "/*    1.1 */       alloc interpolators\n"
            "/*    2.0 */       exece\n"
            "/*    6   */          frc o0.xy__, r2.xyxy\n"
            "/*    2.1 */       cnop\n");
}

TEST(Disassembly, PixelShaderWithTextureFetches) {
  Program p(1);
  p.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 6, .sequence = "fffffa"}));
  // Baseline for the next fetch: options left at their defaults print nothing, and the 2D form
  // shows just two source components.
  p.Add(TextureFetch({.dest = 0, .src = 0, .constant = 0}));
  // Sets nearly all options away from their defaults so that each one shows up. Fixed-point fields
  // are scaled when printed: a bias of -8 sixteenths gives -0.5, and offsets of 1, -3 and 4 halves
  // give 0.5, -1.5 and 2. The designated initializers have to follow the declaration order of the
  // fields.
  p.Add(TextureFetch({.opcode = 1,
                      .dest = 3,
                      .dest_swizzle = "zyx1",
                      .src = 1,
                      .src_swizzle = "zyx",
                      .fetch_valid_only = false,
                      .constant = 5,
                      .unnormalized = true,
                      .mag_filter = 0,
                      .min_filter = 1,
                      .mip_filter = 2,
                      .aniso_filter = 4,
                      .vol_mag_filter = 1,
                      .vol_min_filter = 0,
                      .use_computed_lod = false,
                      .use_register_lod = true,
                      .use_register_gradients = true,
                      .predicated = true,
                      .predicate_condition = true,
                      .lod_bias_sixteenths = -8,
                      .dimension = 2,
                      .offset_x_halves = 1,
                      .offset_y_halves = -3,
                      .offset_z_halves = 4}));
  // OffsetY on a 1D texture is not printed.
  p.Add(TextureFetch({.dest = 4,
                      .dest_swizzle = "x___",
                      .src = 2,
                      .constant = 1,
                      .predicated = true,
                      .predicate_condition = false,
                      .dimension = 0,
                      .offset_y_halves = 2}));
  // This opcode prints only a source, and just one component of it: the swizzle wyz comes out as
  // r5.w, with no destination or fetch constant.
  p.Add(TextureFetch({.opcode = 24, .src = 5, .src_swizzle = "wyz"}));
  // An opcode without a mnemonic falls back to its number, and its operands are dropped: the
  // destination 9 does not appear in the line.
  p.Add(TextureFetch({.opcode = 2, .dest = 9}));
  p.Add(Alu({.vector_op = 1,
             .vector_dest = 0,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0),
             .src2 = R(3)}));
  EXPECT_EQ(Listing(ShaderType::Pixel, p),
            "/*    0.0 */       exece\n"
            "/*    1   */          tfetch2D r0, r0.xy, tf0\n"
            "/*    2   */     (p0) tfetch3D r3.zyx1, r1.zyx, tf5, FetchValidOnly=false, "
            "UnnormalizedTextureCoords=true, MagFilter=point, MinFilter=linear, "
            "MipFilter=basemap, AnisoFilter=max8to1, VolMagFilter=linear, VolMinFilter=point, "
            "UseComputedLOD=false, UseRegisterLOD=true, UseRegisterGradients=true, "
            "LODBias=-0.5, OffsetX=0.5, OffsetY=-1.5, OffsetZ=2\n"
            "/*    3   */    (!p0) tfetch1D r4.x___, r2.x, tf1\n"
            "/*    4   */          setTexLOD r5.w\n"
            "/*    5   */          tfetch_opcode_2\n"
            "/*    6   */          mul oC0, r0, r3\n"
            "/*    0.1 */       cnop\n");
}

// Jump, call and loop targets are flat clause indices, so L17 stands before clause 17, printed as
// 8.1. Only targeted clauses get a label. L0 opens the listing although the call that needs it is
// clause 11, so targets have to be known before the first line is written. The execs set no count
// and no instructions are added, so no instruction lines appear.
TEST(Disassembly, EveryControlFlowLine) {
  Program p(10);
  p.AddCf(Exec({.opcode = kCondExec, .address = 10, .bool_constant = 12, .condition = false}));
  // The clean variant of the conditional exec omits the PredicateClean=false remark that the plain
  // one above carries. Yield follows a comma here because an operand precedes it; the predicated
  // exec below has none and prints no comma.
  p.AddCf(Exec({.opcode = kCondExecClean,
                .address = 10,
                .yield = true,
                .bool_constant = 3,
                .condition = true}));
  p.AddCf(Exec({.opcode = kPredExec, .address = 10, .yield = true, .condition = true}));
  p.AddCf(Exec({.opcode = kPredExec, .address = 10, .condition = false, .predicate_clean = false}));
  p.AddCf(LoopStart(2, 9, true));
  p.AddCf(LoopStart(3, 9));
  // The third argument makes the loop end predicated and the fourth selects the condition, giving
  // (p0) here and (!p0) on the next clause.
  p.AddCf(LoopEnd(2, 5, true, true));
  p.AddCf(LoopEnd(3, 5, true, false));
  p.AddCf(LoopEnd(4, 4));
  p.AddCf(Call({.target = 11, .kind = Condition::kPredicate, .condition = true}));
  // Only the bool-constant form changes the mnemonic, to ccall here and cjmp below; predicated and
  // unconditional forms keep call and jmp. The condition is left at its default, which prints as
  // the negated !b7.
  p.AddCf(Call({.target = 11, .kind = Condition::kBoolConstant, .bool_constant = 7}));
  p.AddCf(Call({.target = 0, .kind = Condition::kAlways}));
  p.AddCf(Jump({.target = 2, .kind = Condition::kPredicate, .condition = false}));
  p.AddCf(Jump(
      {.target = 3, .kind = Condition::kBoolConstant, .bool_constant = 200, .condition = true}));
  p.AddCf(Jump({.target = 17, .kind = Condition::kAlways}));
  p.AddCf(Return());
  p.AddCf(Alloc(3, 4));
  // Allocation type 0 has no name to print, so the expected line ends in a blank after alloc. That
  // trailing space must survive any reformatting of the literal.
  p.AddCf(Alloc(0, 0));
  p.AddCf(Exec({.opcode = kCondExecEnd, .address = 10, .bool_constant = 1, .condition = true}));
  // Fills the twentieth and last clause position with raw opcode 15, which yields no line at all:
  // the listing stops at 9.0, without the cnop that pads other programs.
  p.AddCf(RawCf(15));
  EXPECT_EQ(Listing(ShaderType::Vertex, p),
            "                label L0\n"
            "/*    0.0 */       cexec !b12    // PredicateClean=false\n"
            "/*    0.1 */       cexec b3, Yield=true\n"
            "                label L2\n"
            "/*    1.0 */  (p0) exec Yield=true\n"
            "                label L3\n"
            "/*    1.1 */ (!p0) exec    // PredicateClean=false\n"
            "                label L4\n"
            "/*    2.0 */       loop i2, L9, Repeat=true\n"
            "                label L5\n"
            "/*    2.1 */       loop i3, L9\n"
            "/*    3.0 */  (p0) endloop i2, L5\n"
            "/*    3.1 */ (!p0) endloop i3, L5\n"
            "/*    4.0 */       endloop i4, L4\n"
            "                label L9\n"
            "/*    4.1 */  (p0) call L11\n"
            "/*    5.0 */       ccall !b7, L11\n"
            "                label L11\n"
            "/*    5.1 */       call L0\n"
            "/*    6.0 */ (!p0) jmp L2\n"
            "/*    6.1 */       cjmp b200, L3\n"
            "/*    7.0 */       jmp L17\n"
            "/*    7.1 */       ret\n"
            "/*    8.0 */       alloc export = 4\n"
            "                label L17\n"
            "/*    8.1 */       alloc \n"
            "/*    9.0 */       cexece b1    // PredicateClean=false\n");
}

TEST(Disassembly, AluLineForms) {
  Src abs9 = R(9);
  abs9.abs = true;
  Src rel10 = Neg(R(10));
  rel10.relative = true;
  Program p(1);
  // The count covers seven instructions but the sequence has only six letters; the seventh is
  // still expected to print as an ALU line.
  p.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 7, .sequence = "aaaaaa"}));
  p.Add(Alu({}));
  // An instruction with nothing to do keeps its predicate prefix, so it differs from the plain nop
  // above.
  p.Add(Alu({.predicated = true, .predicate_condition = true}));
  // Vector and scalar halves share one instruction: the scalar half goes on a continuation line
  // starting with + and has no address of its own. Both read src3, the mad as r3.wyzw and the rcp
  // as the single component r3.w.
  p.Add(Alu({.vector_op = 11,
             .scalar_op = 19,
             .vector_dest = 1,
             .vector_mask = "xyzw",
             .vector_saturate = true,
             .scalar_dest = 2,
             .scalar_mask = "w",
             .scalar_saturate = true,
             .src1 = R(1),
             .src2 = Neg(C(7)),
             .src3 = R(3, "wyzw")}));
  // With no vector half to print, the scalar operation takes the main line and needs no + prefix.
  // A relative destination is written r[4+aL].
  p.Add(Alu({.scalar_op = 0,
             .scalar_dest = 4,
             .scalar_dest_relative = true,
             .scalar_mask = "xy",
             .src3 = R(5, "zw")}));
  // The absolute flag covers both constants, while the relative flag is per operand, so only the
  // second becomes c_abs[8+a0]. Without relative_through_a0 the index register is aL, as in
  // c[12+aL] in the last instruction.
  p.Add(Alu({.vector_op = 0,
             .vector_dest = 6,
             .vector_mask = "x",
             .constant_abs = true,
             .src1 = C(7),
             .src2 = C(8),
             .relative_through_a0 = true,
             .second_constant_relative = true}));
  p.Add(
      Alu({.vector_op = 0, .vector_dest = 7, .vector_mask = "xyzw", .src1 = abs9, .src2 = rel10}));
  p.Add(Alu({.vector_op = 8,
             .vector_dest = 8,
             .vector_mask = "xyz",
             .src1 = C(12, "xxxx"),
             .first_constant_relative = true}));
  EXPECT_EQ(Listing(ShaderType::Pixel, p),
            "/*    0.0 */       exece\n"
            "/*    1   */          nop\n"
            "/*    2   */     (p0) nop\n"
            "/*    3   */          mad_sat r1, r1, -c7, r3.wyzw\n"
            "              +       rcp_sat r2.___w, r3.w\n"
            "/*    4   */          adds r[4+aL].xy__, r5.zw\n"
            "/*    5   */          add r6.x___, c_abs[7], c_abs[8+a0]\n"
            "/*    6   */          add r7, r_abs[9], -r[10+aL]\n"
            "/*    7   */          frc r8.xyz_, c[12+aL].xxxx\n"
            "/*    0.1 */       cnop\n");
}

TEST(Disassembly, PixelExportsKillsAndScalarForms) {
  Program p(1);
  p.AddCf(Exec({.opcode = kExecEnd, .address = 1, .count = 6, .sequence = "aaaaaa"}));
  // An empty mask collapses to a single underscore, and the operation is still listed rather than
  // turned into a nop.
  p.Add(Alu({.vector_op = 1, .vector_dest = 3, .vector_mask = "", .src1 = R(1), .src2 = R(2)}));
  // On exports the two masks combine per component: x is in the vector mask only and prints as x,
  // w is in both and prints as the constant 1, and y and z are in neither and stay underscores. No
  // scalar line follows.
  p.Add(Alu({.vector_op = 0,
             .vector_dest = 1,
             .vector_mask = "xw",
             .scalar_mask = "w",
             .is_export = true,
             .src1 = R(1),
             .src2 = R(2)}));
  p.Add(Alu({.vector_op = 2,
             .vector_dest = 61,
             .vector_mask = "x",
             .is_export = true,
             .src1 = R(1),
             .src2 = R(1)}));
  p.Add(Alu({.vector_op = 24,
             .src1 = R(1),
             .src2 = C(0),
             .predicated = true,
             .predicate_condition = false}));
  // The single negate flag applies to both operands, giving -c250.z and -r37.y.
  p.Add(AluScalarConstantRegister(42, 9, "x", 250, 'z', 37, 'y', true));
  // A scalar operation with no destination mask is still listed, here without any operands.
  p.Add(Alu({.scalar_op = 33}));
  EXPECT_EQ(Listing(ShaderType::Pixel, p),
            "/*    0.0 */       exece\n"
            "/*    1   */          mul r3._, r1, r2\n"
            "/*    2   */          add oC1.x__1, r1, r2\n"
            "/*    3   */          max oDepth.x___, r1, r1\n"
            "/*    4   */    (!p0) kill_eq r0._, r1, c0\n"
            "/*    5   */          mulsc r9.x___, -c250.z, -r37.y\n"
            "/*    6   */          setp_clr r0._\n"
            "/*    0.1 */       cnop\n");
}

TEST(Disassembly, MemoryExportAndVertexFetchOptions) {
  // Six clause positions are reserved but four are filled, so the listing ends with two cnop
  // lines. The execs chain by address: 3 plus 4 instructions leads to 7, and 7 plus 3 leads to 10.
  Program p(3);
  p.AddCf(Exec({.address = 3, .count = 4, .sequence = "ffff"}));
  p.AddCf(Exec({.address = 7, .count = 3, .sequence = "aaa"}));
  p.AddCf(Alloc(3, 1));
  p.AddCf(Exec({.opcode = kExecEnd, .address = 10, .count = 1, .sequence = "a"}));
  // Fetch constants are numbered downwards from 95 in groups of three: 95 - (31 * 3 + 2) gives
  // vf0. The next fetch, with constant 1 and sub-slot 0, gives 95 - 3 = vf92.
  p.Add(VertexFetch({.dest = 5,
                     .dest_relative = true,
                     .dest_swizzle = "wzyx",
                     .src = 3,
                     .src_relative = true,
                     .src_component = 1,
                     .constant = 31,
                     .sub_slot = 2,
                     .prefetch_count = 4,
                     .is_signed = true,
                     .integer = true,
                     .round_index = true,
                     .format = 6,
                     .exp_adjust = -3,
                     .predicated = true,
                     .predicate_condition = true,
                     .stride = 16,
                     .offset = -2}));
  // Format 20 has no name to print, so the raw number appears. In the swizzle, 0 and 1 are
  // constants written to a component, while the underscore leaves it alone.
  p.Add(VertexFetch({.dest = 6, .dest_swizzle = "x0_1", .constant = 1, .format = 20}));
  p.Add(VertexFetch({.dest = 7, .format = 26, .exp_adjust = 2, .mini = true}));
  p.Add(VertexFetch(
      {.dest = 8, .dest_swizzle = "____", .predicated = true, .predicate_condition = false}));
  // Vertex export index 32 prints as eA, and the data exports count up from 33, so 33 is eM0 and
  // 37 is eM4.
  p.Add(Alu({.vector_op = 11,
             .vector_dest = 32,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(0, "xxxx"),
             .src2 = C(255, "wwww"),
             .src3 = C(4)}));
  p.Add(Alu({.vector_op = 2,
             .vector_dest = 33,
             .vector_mask = "xyzw",
             .is_export = true,
             .src1 = R(1),
             .src2 = R(1)}));
  // With scalar_dest_relative set on an export, components missing from the masks print as 0
  // instead of an underscore, which turns xy into .xy00.
  p.Add(Alu({.vector_op = 0,
             .vector_dest = 37,
             .vector_mask = "xy",
             .scalar_dest_relative = true,
             .is_export = true,
             .src1 = R(2),
             .src2 = C(1)}));
  // For an export both halves go to vector_dest: scalar_dest is not set, yet the rcp line also
  // names oPts. The masks do not overlap, so no component prints as 1, unlike the pixel export
  // with w in both.
  p.Add(Alu({.vector_op = 0,
             .scalar_op = 19,
             .vector_dest = 63,
             .vector_mask = "x",
             .scalar_mask = "yz",
             .is_export = true,
             .src1 = R(0),
             .src2 = R(0),
             .src3 = R(3, "x")}));
  EXPECT_EQ(Listing(ShaderType::Vertex, p),
            "/*    0.0 */       exec\n"
            "/*    3   */     (p0) vfetch_full r[5+aL].wzyx, r[3+aL].y, vf0, "
            "RoundIndex=true, ExpAdjust=-3, Offset=-2, DataFormat=FMT_8_8_8_8, Stride=16, "
            "Signed=true, NumFormat=integer, PrefetchCount=4\n"
            "/*    4   */          vfetch_full r6.x0_1, r0.x, vf92, DataFormat=20\n"
            "/*    5   */          vfetch_mini r7, ExpAdjust=2, DataFormat=FMT_16_16_16_16\n"
            "/*    6   */    (!p0) vfetch_full r8._, r0.x, vf95\n"
            "/*    0.1 */       exec\n"
            "/*    7   */          mad eA, r0.xxxx, c255.wwww, c4\n"
            "/*    8   */          max eM0, r1, r1\n"
            "/*    9   */          add eM4.xy00, r2, c1\n"
            "/*    1.0 */       alloc export = 1\n"
            "/*    1.1 */       exece\n"
            "/*   10   */          add oPts.x___, r0, r0\n"
            "              +       rcp oPts._yz_, r3.x\n"
            "/*    2.0 */       cnop\n"
            "/*    2.1 */       cnop\n");
}

}  // namespace
}  // namespace rex::graphics
