/*
 * Turns decoded shader instructions into assembly-like text appended to a StringBuffer. The caller
 * passes one decoded record to the matching Write function, which appends complete lines ending in
 * a newline; WriteAlu may append two, one for each half of the instruction. The small Append
 * helpers build registers, operands and predicate prefixes the same way for every instruction.
 * Optional attributes are mostly printed only when they differ from their default, so a short line
 * means defaults. No state is kept between calls, so the order of the listing is the order of the
 * calls.
 */
#include "sdk/src/graphics/pipeline/shader/disassembly.h"

#include <fmt/format.h>

#include <cmath>

namespace rex::graphics::disassembly {
namespace {

// Indices 4 and 5 are the constants 0 and 1, which only results can select; AppendOperand masks
// its index to the first four letters.
constexpr char kComponentLetters[] = "xyzw01";
constexpr const char* kFilterNames[4] = {"point", "linear", "basemap", "keep"};
// There is no row for 7, the value WriteTextureFetch treats as "nothing to print". Its test
// against 7 must come before the lookup.
constexpr const char* kAnisoFilterNames[7] = {"disabled", "max1to1",  "max2to1", "max4to1",
                                              "max8to1",  "max16to1", "keep"};

void Append(StringBuffer& out, std::string_view text) { out.Append(text); }

// format_int writes the digits into a buffer inside itself, so printing an index needs no heap
// allocation. The view points into that local object and must not outlive it.
void AppendUint(StringBuffer& out, uint32_t value) {
  const fmt::format_int text(value);
  out.Append(std::string_view(text.data(), text.size()));
}

// "[{}+aL]", "[{}+a0]" or "{}" ("[{}]" when `bracket_static`).
void AppendAddressed(StringBuffer& out, AddressMode mode, uint32_t index, bool bracket_static) {
  // A relative address is bracketed in any case; `bracket_static` adds brackets to a plain index.
  // Index 5 gives "[5+aL]" with the loop index, "5" when static, and "[5]" when static with the
  // flag set.
  const bool bracket = mode != AddressMode::Static || bracket_static;
  if (bracket) out.Append('[');
  AppendUint(out, index);
  if (mode == AddressMode::LoopIndex) out.Append("+aL");
  if (mode == AddressMode::AddressRegister) out.Append("+a0");
  if (bracket) out.Append(']');
}

// The format string is checked against the argument types at compile time. The memory buffer
// starts with inline storage, so short pieces of text do not reach the heap.
template <typename... Args>
void AppendFormat(StringBuffer& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::memory_buffer text;
  fmt::format_to(fmt::appender(text), format, std::forward<Args>(args)...);
  out.Append(std::string_view(text.data(), text.size()));
}

// All three strings are six characters wide, so mnemonics stay in one column whether or not the
// instruction is predicated. Keep that width when changing one of them.
const char* PredicatePrefix(bool predicated, bool condition) {
  if (!predicated) return "      ";
  return condition ? " (p0) " : "(!p0) ";
}

void AppendIndex(StringBuffer& out, AddressMode mode, uint32_t index) {
  AppendAddressed(out, mode, index, false);
}

// Writes the target's name and then its write mask. Targets that exist only once, such as oPos and
// oDepth, print no index.
void AppendResult(StringBuffer& out, const DecodedResult& result) {
  switch (result.target) {
    case ResultTarget::Register:
      Append(out, "r");
      AppendIndex(out, result.address_mode, result.index);
      break;
    case ResultTarget::Interpolator:
      Append(out, "o");
      AppendIndex(out, result.address_mode, result.index);
      break;
    case ResultTarget::Position:
      Append(out, "oPos");
      break;
    case ResultTarget::PointOutputs:
      Append(out, "oPts");
      break;
    case ResultTarget::ExportAddress:
      Append(out, "eA");
      break;
    case ResultTarget::ExportData:
      Append(out, "eM");
      AppendIndex(out, result.address_mode, result.index);
      break;
    case ResultTarget::Color:
      Append(out, "oC");
      AppendIndex(out, result.address_mode, result.index);
      break;
    case ResultTarget::Depth:
      Append(out, "oDepth");
      break;
    // No name is printed, but the mask suffix below still applies.
    case ResultTarget::None:
      break;
  }
  // Writing all four components in order is the usual case and needs no suffix.
  if (result.write_mask == 0xF && result.IsStandardSwizzle()) return;
  // An empty mask is shown as "._" so that the reader can tell it from a full write, which has no
  // suffix.
  if (result.write_mask == 0) {
    Append(out, "._");
    return;
  }
  out.Append('.');
  for (uint32_t i = 0; i < 4; ++i) {
    // Each position stands for a destination component, with '_' where nothing is written. Mask
    // 0x9 with components[0] = 1 and components[3] = 5 gives ".y__1". The modulo keeps the index
    // off the terminating null of the letters array.
    out.Append((result.write_mask >> i) & 1 ? kComponentLetters[result.components[i] % 6] : '_');
  }
}

// Builds the operand from the outside in: sign, register file letter, "_abs", index, swizzle. A
// negated absolute register 3 becomes "-r_abs[3]"; the brackets that `operand.abs` asks for
// separate the index from the "_abs" text.
void AppendOperand(StringBuffer& out, const DecodedOperand& operand) {
  if (operand.negate) out.Append('-');
  if (operand.source == OperandSource::Register) {
    out.Append('r');
  } else if (operand.source == OperandSource::FloatConstant) {
    out.Append('c');
  }
  if (operand.abs) Append(out, "_abs");
  AppendAddressed(out, operand.address_mode, operand.index, operand.abs);
  if (operand.IsStandardSwizzle()) return;
  out.Append('.');
  // The suffix is as long as the operand's component count, so a one-component operand prints one
  // letter. The second limit keeps the index within four components whatever the count says.
  for (uint32_t k = 0; k < operand.component_count && k < 4; ++k) {
    out.Append(kComponentLetters[operand.components[k] & 3]);
  }
}

// Shared by calls and jumps. Only a bool constant selects the conditional name, since a predicate
// is already visible in the prefix. For a jump to 12, bool constant 3 tested for false gives "cjmp
// !b3, L12", and a true predicate gives "(p0) jmp L12".
void WriteBranch(const DecodedBranch& branch, const char* name, const char* conditional_name,
                 StringBuffer& out) {
  switch (branch.condition_kind) {
    case ConditionKind::Predicate:
      Append(out, PredicatePrefix(true, branch.condition));
      AppendFormat(out, "{} ", name);
      break;
    case ConditionKind::BoolConstant:
      AppendFormat(out, "      {} {}b{}, ", conditional_name, branch.condition ? "" : "!",
                   branch.bool_constant_index);
      break;
    case ConditionKind::Always:
      AppendFormat(out, "      {} ", name);
      break;
  }
  AppendFormat(out, "L{}\n", branch.target_address);
}

// Zero is the default and is left out; negative zero compares equal to it and is left out too. NaN
// is printed, so an odd value stays visible in the listing.
bool PrintsOffset(float value) { return value != 0.0f || std::isnan(value); }

}  // namespace

// The numbers are those of the texture format table with the same layouts, for example 6 for
// 8_8_8_8 and 57 for 32_32_32_FLOAT. Null means there is no name, and WriteVertexFetch then prints
// the bare number.
const char* VertexFormatName(uint32_t data_format) {
  switch (data_format) {
    case 6:
      return "FMT_8_8_8_8";
    case 7:
      return "FMT_2_10_10_10";
    case 16:
      return "FMT_10_11_11";
    case 17:
      return "FMT_11_11_10";
    case 25:
      return "FMT_16_16";
    case 26:
      return "FMT_16_16_16_16";
    case 31:
      return "FMT_16_16_FLOAT";
    case 32:
      return "FMT_16_16_16_16_FLOAT";
    case 33:
      return "FMT_32";
    case 34:
      return "FMT_32_32";
    case 35:
      return "FMT_32_32_32_32";
    case 36:
      return "FMT_32_FLOAT";
    case 37:
      return "FMT_32_32_FLOAT";
    case 38:
      return "FMT_32_32_32_32_FLOAT";
    case 57:
      return "FMT_32_32_32_FLOAT";
    default:
      return nullptr;
  }
}

void WriteExec(const DecodedExec& exec, StringBuffer& out) {
  switch (exec.condition_kind) {
    case ConditionKind::Always:
      AppendFormat(out, "      {}", exec.mnemonic);
      break;
    case ConditionKind::BoolConstant:
      AppendFormat(out, "      {} {}b{}", exec.mnemonic, exec.condition ? "" : "!",
                   exec.bool_constant_index);
      break;
    case ConditionKind::Predicate:
      Append(out, PredicatePrefix(true, exec.condition));
      Append(out, exec.mnemonic);
      break;
  }
  if (exec.yield) {
    // The comma is needed only after a bool constant operand, giving "b3, Yield=true"; in the
    // other forms the attribute follows the mnemonic directly.
    if (exec.condition_kind == ConditionKind::BoolConstant) out.Append(',');
    Append(out, " Yield=true");
  }
  // Written as a trailing comment in the listing, apart from the instruction's own operands.
  if (!exec.predicate_clean) Append(out, "    // PredicateClean=false");
  out.Append('\n');
}

void WriteLoopStart(const DecodedLoopStart& loop, StringBuffer& out) {
  AppendFormat(out, "      loop i{}, L{}", loop.loop_constant_index, loop.address);
  if (loop.repeat) Append(out, ", Repeat=true");
  out.Append('\n');
}

void WriteLoopEnd(const DecodedLoopEnd& loop, StringBuffer& out) {
  // The prefix shows the predicate value that breaks out of the loop; without a predicated break
  // it is blank.
  Append(out, PredicatePrefix(loop.predicated_break, loop.break_condition));
  AppendFormat(out, "endloop i{}, L{}\n", loop.loop_constant_index, loop.address);
}

void WriteCall(const DecodedBranch& call, StringBuffer& out) {
  WriteBranch(call, "call", "ccall", out);
}

void WriteJump(const DecodedBranch& jump, StringBuffer& out) {
  WriteBranch(jump, "jmp", "cjmp", out);
}

void WriteAlloc(const DecodedAlloc& alloc, StringBuffer& out) {
  Append(out, "      alloc ");
  switch (alloc.kind) {
    case AllocKind::Memory:
      AppendFormat(out, "export = {}", alloc.size);
      break;
    case AllocKind::Interpolators:
      // One allocation kind serves both shader stages, so the stage decides the word: a vertex
      // shader exports interpolators, a pixel shader colors.
      Append(out, alloc.is_vertex_shader ? "interpolators" : "colors");
      break;
    case AllocKind::Position:
      Append(out, "position");
      break;
    case AllocKind::None:
      break;
  }
  out.Append('\n');
}

void WriteVertexFetch(const DecodedVertexFetch& fetch, StringBuffer& out) {
  // Three extra spaces before the prefix indent fetch and ALU lines below the control flow lines
  // that WriteExec and the branch writers produce.
  Append(out, "   ");
  Append(out, PredicatePrefix(fetch.predicated, fetch.predicate_condition));
  Append(out, fetch.mnemonic);
  out.Append(' ');
  AppendResult(out, fetch.result);
  // A mini fetch prints no source operand, constant or stride, so its line goes straight from the
  // result to the format attributes.
  if (!fetch.mini) {
    Append(out, ", ");
    AppendOperand(out, fetch.operands[0]);
    // Vertex fetch constants are numbered down from the end: slot 0 prints as vf95 and slot 95 as
    // vf0.
    AppendFormat(out, ", vf{}", 95 - fetch.fetch_constant_slot());
    if (fetch.round_index) Append(out, ", RoundIndex=true");
  }
  if (fetch.exp_adjust) AppendFormat(out, ", ExpAdjust={}", fetch.exp_adjust);
  if (fetch.offset) AppendFormat(out, ", Offset={}", fetch.offset);
  if (fetch.data_format) {
    if (const char* name = VertexFormatName(fetch.data_format)) {
      AppendFormat(out, ", DataFormat={}", name);
    } else {
      AppendFormat(out, ", DataFormat={}", fetch.data_format);
    }
  }
  if (!fetch.mini && fetch.stride) AppendFormat(out, ", Stride={}", fetch.stride);
  if (fetch.is_signed) Append(out, ", Signed=true");
  if (fetch.num_format_integer) Append(out, ", NumFormat=integer");
  // The field holds the count less one, so a stored 3 prints 4, and a stored 0, a count of one, is
  // left out.
  if (fetch.prefetch_count_minus_one) {
    AppendFormat(out, ", PrefetchCount={}", fetch.prefetch_count_minus_one + 1);
  }
  out.Append('\n');
}

void WriteTextureFetch(const DecodedTextureFetch& fetch, StringBuffer& out) {
  Append(out, "   ");
  Append(out, PredicatePrefix(fetch.predicated, fetch.predicate_condition));
  Append(out, fetch.mnemonic);
  out.Append(' ');
  // Instructions without a result print only their source operand, without a destination or a
  // fetch constant.
  const bool has_result = fetch.has_result();
  if (has_result) {
    AppendResult(out, fetch.result);
    Append(out, ", ");
    AppendOperand(out, fetch.operands[0]);
    AppendFormat(out, ", tf{}", fetch.fetch_constant_index());
  } else {
    AppendOperand(out, fetch.operands[0]);
  }
  // This flag and UseComputedLOD are on by default, so they are printed when false, unlike the
  // attributes around them.
  if (!fetch.fetch_valid_only) Append(out, ", FetchValidOnly=false");
  if (fetch.unnormalized_coordinates) Append(out, ", UnnormalizedTextureCoords=true");
  // Only instructions with a result carry filter fields.
  if (has_result) {
    // Filter value 3 ("keep") is left out, so a printed filter is one that the instruction sets
    // itself.
    if (fetch.mag_filter != 3) AppendFormat(out, ", MagFilter={}", kFilterNames[fetch.mag_filter]);
    if (fetch.min_filter != 3) AppendFormat(out, ", MinFilter={}", kFilterNames[fetch.min_filter]);
    if (fetch.mip_filter != 3) AppendFormat(out, ", MipFilter={}", kFilterNames[fetch.mip_filter]);
    if (fetch.aniso_filter != 7) {
      AppendFormat(out, ", AnisoFilter={}", kAnisoFilterNames[fetch.aniso_filter]);
    }
    if (fetch.vol_mag_filter != 3) {
      AppendFormat(out, ", VolMagFilter={}", kFilterNames[fetch.vol_mag_filter]);
    }
    if (fetch.vol_min_filter != 3) {
      AppendFormat(out, ", VolMinFilter={}", kFilterNames[fetch.vol_min_filter]);
    }
  }
  if (!fetch.use_computed_lod) Append(out, ", UseComputedLOD=false");
  if (fetch.use_register_lod) Append(out, ", UseRegisterLOD=true");
  if (fetch.use_register_gradients) Append(out, ", UseRegisterGradients=true");
  if (PrintsOffset(fetch.lod_bias)) AppendFormat(out, ", LODBias={:g}", fetch.lod_bias);
  if (PrintsOffset(fetch.offset_x)) AppendFormat(out, ", OffsetX={:g}", fetch.offset_x);
  // Offsets are printed only for axes that the dimension has: Y for all but 1D, Z for 3D and cube.
  // A value left in an unused field therefore does not appear.
  if (fetch.dimension != TextureDimension::k1D && PrintsOffset(fetch.offset_y)) {
    AppendFormat(out, ", OffsetY={:g}", fetch.offset_y);
  }
  if ((fetch.dimension == TextureDimension::k3D || fetch.dimension == TextureDimension::kCube) &&
      PrintsOffset(fetch.offset_z)) {
    AppendFormat(out, ", OffsetZ={:g}", fetch.offset_z);
  }
  out.Append('\n');
}

// Takes the raw instruction words instead of a decoded record and reads words 0 to 2, so `slot`
// must point to at least three. The opcode is the low five bits of word 0, printed in decimal:
// 0x1A gives "tfetch_opcode_26".
void WriteUnknownTextureFetch(const uint32_t* slot, StringBuffer& out) {
  Append(out, "   ");
  Append(out, PredicatePrefix((slot[1] >> 31) & 1, (slot[2] >> 31) & 1));
  AppendFormat(out, "tfetch_opcode_{}\n", slot[0] & 0x1F);
}

// The scalar half counts as empty only if nothing in it would be worth printing: it keeps the
// previous scalar, writes no component and does not saturate. A register target must also be plain
// r0, so that any other encoded index still shows up in the listing.
bool IsScalarNop(const DecodedAlu& alu) {
  const DecodedResult& result = alu.scalar_result;
  if (alu.scalar_opcode != kAluScalarRetainPrev || result.write_mask != 0 || result.saturate) {
    return false;
  }
  return result.target != ResultTarget::Register ||
         (result.index == 0 && result.address_mode == AddressMode::Static);
}

bool IsVectorNop(const DecodedAlu& alu) {
  const DecodedResult& result = alu.vector_result;
  if (alu.vector_opcode != kAluVectorMax || result.write_mask != 0 || result.saturate) {
    return false;
  }
  // Both sources must be plain r0 as well; a modifier, swizzle or other register makes the half
  // print even though it writes nothing.
  for (uint32_t n = 0; n < 2; ++n) {
    const DecodedOperand& operand = alu.vector_operands[n];
    if (operand.source != OperandSource::Register || operand.index != 0 ||
        operand.address_mode != AddressMode::Static || operand.negate || operand.abs ||
        !operand.IsStandardSwizzle()) {
      return false;
    }
  }
  if (result.target == ResultTarget::Register) {
    return result.index == 0 && result.address_mode == AddressMode::Static;
  }
  // With an export target and an empty scalar half, the vector half is kept, so the instruction
  // prints its target, for example "oPos._", instead of a bare "nop". If the scalar half prints,
  // the empty vector half can be dropped.
  return !IsScalarNop(alu);
}

// Prints the two halves of one ALU instruction, leaving out an empty one. Both tests are made
// first because the layout of the scalar line depends on whether a vector line came before it.
void WriteAlu(const DecodedAlu& alu, StringBuffer& out) {
  const char* prefix = PredicatePrefix(alu.predicated, alu.predicate_condition);
  const bool vector_nop = IsVectorNop(alu);
  const bool scalar_nop = IsScalarNop(alu);
  if (vector_nop && scalar_nop) {
    Append(out, "   ");
    Append(out, prefix);
    Append(out, "nop\n");
    return;
  }
  if (!vector_nop) {
    Append(out, "   ");
    Append(out, prefix);
    Append(out, alu.vector_mnemonic);
    if (alu.vector_result.saturate) Append(out, "_sat");
    out.Append(' ');
    AppendResult(out, alu.vector_result);
    for (uint32_t n = 0; n < alu.vector_operand_count; ++n) {
      Append(out, ", ");
      AppendOperand(out, alu.vector_operands[n]);
    }
    out.Append('\n');
  }
  if (!scalar_nop) {
    // The "+" marks a scalar operation paired with the vector line above; standing alone, it takes
    // the normal indent. The predicate prefix is repeated because it governs both halves.
    Append(out, vector_nop ? "   " : "              + ");
    Append(out, prefix);
    Append(out, alu.scalar_mnemonic);
    if (alu.scalar_result.saturate) Append(out, "_sat");
    out.Append(' ');
    AppendResult(out, alu.scalar_result);
    for (uint32_t n = 0; n < alu.scalar_operand_count; ++n) {
      Append(out, ", ");
      AppendOperand(out, alu.scalar_operands[n]);
    }
    out.Append('\n');
  }
}

}  // namespace rex::graphics::disassembly
