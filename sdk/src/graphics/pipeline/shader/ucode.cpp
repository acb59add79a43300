/*
 * Decodes raw shader microcode words into structures that no longer depend on bit positions.
 * Control-flow instructions are first unpacked from their shared three-dword slots and then
 * decoded by kind, while fetch and ALU instructions take a whole slot each. The ALU decoder looks
 * up both opcodes in constant tables, which tell it how many operands to read and how to read
 * their swizzles. The decoders keep no state of their own: the last full vertex fetch, which a
 * mini fetch depends on, is passed in by the caller. A few helpers at the end answer questions
 * about decoded instructions, such as which components a texture fetch has to deliver.
 */
#include "sdk/src/graphics/pipeline/shader/ucode.h"

#include <fmt/format.h>

#include "platform/runtime/logging.h"

namespace rex::graphics {
namespace {

constexpr uint32_t Bits(uint32_t value, uint32_t first, uint32_t count) {
  // Shifting a 32-bit one by 32 is undefined, so a full-width field takes the ready-made mask.
  // Bits(0xABCD, 4, 8) gives 0xBC.
  return (value >> first) & ((count >= 32) ? 0xFFFFFFFFu : ((1u << count) - 1));
}
constexpr bool Bit(uint32_t value, uint32_t bit) { return (value >> bit) & 1; }
// Sign-extends the low `count` bits of `value`.
constexpr int32_t SignedBits(uint32_t value, uint32_t first, uint32_t count) {
  const uint32_t raw = Bits(value, first, count);
  const uint32_t sign = 1u << (count - 1);
  // Flipping the sign bit and subtracting its weight extends the sign without a signed shift. For
  // seven bits, 0x7F becomes 0x3F - 0x40 = -1 and 0x05 becomes 0x45 - 0x40 = 5. The count must be
  // at least 1.
  return static_cast<int32_t>(raw ^ sign) - static_cast<int32_t>(sign);
}

// The position in the table is the opcode, so entries cannot be reordered or dropped. The three
// masks say which components of each source are read: dst has 6 and 10, so y and z of the first
// source and y and w of the second. ParseAluInstruction derives the operand count from the
// non-zero masks, and IsAluNoEffect relies on the flags to keep instructions that write no result
// but still act.
constexpr AluVectorOpInfo kVectorOps[32] = {
    {"add", {15, 15, 0}, 0},
    {"mul", {15, 15, 0}, 0},
    {"max", {15, 15, 0}, 0},
    {"min", {15, 15, 0}, 0},
    {"seq", {15, 15, 0}, 0},
    {"sgt", {15, 15, 0}, 0},
    {"sge", {15, 15, 0}, 0},
    {"sne", {15, 15, 0}, 0},
    {"frc", {15, 0, 0}, 0},
    {"trunc", {15, 0, 0}, 0},
    {"floor", {15, 0, 0}, 0},
    {"mad", {15, 15, 15}, 0},
    {"cndeq", {15, 15, 15}, 0},
    {"cndge", {15, 15, 15}, 0},
    {"cndgt", {15, 15, 15}, 0},
    {"dp4", {15, 15, 0}, 0},
    {"dp3", {7, 7, 0}, 0},
    {"dp2add", {3, 3, 1}, 0},
    {"cube", {15, 15, 0}, 0},
    {"max4", {15, 0, 0}, 0},
    {"setp_eq_push", {9, 9, 0}, kAluOpChangesPredicate},
    {"setp_ne_push", {9, 9, 0}, kAluOpChangesPredicate},
    {"setp_gt_push", {9, 9, 0}, kAluOpChangesPredicate},
    {"setp_ge_push", {9, 9, 0}, kAluOpChangesPredicate},
    {"kill_eq", {15, 15, 0}, kAluOpKills},
    {"kill_gt", {15, 15, 0}, kAluOpKills},
    {"kill_ge", {15, 15, 0}, kAluOpKills},
    {"kill_ne", {15, 15, 0}, kAluOpKills},
    {"dst", {6, 10, 0}, 0},
    {"maxa", {15, 15, 0}, kAluOpChangesAddressRegister},
    {"opcode_30", {0, 0, 0}, 0},
    {"opcode_31", {0, 0, 0}, 0},
};

using Form = AluScalarOperandForm;
// Indexed by opcode like the vector table. The number after the form is the component count handed
// to SetSwizzle; it stays 0 for ConstantAndRegister, whose operands are decoded by hand. The
// mulsc, addsc and subsc entries come in pairs because the lowest opcode bit is also the lowest
// bit of their register index.
constexpr AluScalarOpInfo kScalarOps[64] = {
    {"adds", Form::One, 2, 0},
    {"adds_prev", Form::One, 1, 0},
    {"muls", Form::One, 2, 0},
    {"muls_prev", Form::One, 1, 0},
    {"muls_prev2", Form::One, 2, 0},
    {"maxs", Form::One, 2, 0},
    {"mins", Form::One, 2, 0},
    {"seqs", Form::One, 1, 0},
    {"sgts", Form::One, 1, 0},
    {"sges", Form::One, 1, 0},
    {"snes", Form::One, 1, 0},
    {"frcs", Form::One, 1, 0},
    {"truncs", Form::One, 1, 0},
    {"floors", Form::One, 1, 0},
    {"exp", Form::One, 1, 0},
    {"logc", Form::One, 1, 0},
    {"log", Form::One, 1, 0},
    {"rcpc", Form::One, 1, 0},
    {"rcpf", Form::One, 1, 0},
    {"rcp", Form::One, 1, 0},
    {"rsqc", Form::One, 1, 0},
    {"rsqf", Form::One, 1, 0},
    {"rsq", Form::One, 1, 0},
    {"maxas", Form::One, 2, kAluOpChangesAddressRegister},
    {"maxasf", Form::One, 2, kAluOpChangesAddressRegister},
    {"subs", Form::One, 2, 0},
    {"subs_prev", Form::One, 1, 0},
    {"setp_eq", Form::One, 1, kAluOpChangesPredicate},
    {"setp_ne", Form::One, 1, kAluOpChangesPredicate},
    {"setp_gt", Form::One, 1, kAluOpChangesPredicate},
    {"setp_ge", Form::One, 1, kAluOpChangesPredicate},
    {"setp_inv", Form::One, 1, kAluOpChangesPredicate},
    {"setp_pop", Form::One, 1, kAluOpChangesPredicate},
    {"setp_clr", Form::None, 0, kAluOpChangesPredicate},
    {"setp_rstr", Form::One, 1, kAluOpChangesPredicate},
    {"kills_eq", Form::One, 1, kAluOpKills},
    {"kills_gt", Form::One, 1, kAluOpKills},
    {"kills_ge", Form::One, 1, kAluOpKills},
    {"kills_ne", Form::One, 1, kAluOpKills},
    {"kills_one", Form::One, 1, kAluOpKills},
    {"sqrt", Form::One, 1, 0},
    {"opcode_41", Form::None, 0, 0},
    {"mulsc", Form::ConstantAndRegister, 0, 0},
    {"mulsc", Form::ConstantAndRegister, 0, 0},
    {"addsc", Form::ConstantAndRegister, 0, 0},
    {"addsc", Form::ConstantAndRegister, 0, 0},
    {"subsc", Form::ConstantAndRegister, 0, 0},
    {"subsc", Form::ConstantAndRegister, 0, 0},
    {"sin", Form::One, 1, 0},
    {"cos", Form::One, 1, 0},
    {"retain_prev", Form::None, 0, 0},
    {"opcode_51", Form::None, 0, 0},
    {"opcode_52", Form::None, 0, 0},
    {"opcode_53", Form::None, 0, 0},
    {"opcode_54", Form::None, 0, 0},
    {"opcode_55", Form::None, 0, 0},
    {"opcode_56", Form::None, 0, 0},
    {"opcode_57", Form::None, 0, 0},
    {"opcode_58", Form::None, 0, 0},
    {"opcode_59", Form::None, 0, 0},
    {"opcode_60", Form::None, 0, 0},
    {"opcode_61", Form::None, 0, 0},
    {"opcode_62", Form::None, 0, 0},
    {"opcode_63", Form::None, 0, 0},
};

// Fetch destination swizzle: 0-3 fetched x-w, 5 constant 1, 4 and 6 constant 0, 7 unwritten.
DecodedResult FetchResult(uint32_t dest, bool dest_relative, uint32_t swizzle) {
  DecodedResult result;
  result.target = ResultTarget::Register;
  result.index = dest;
  result.address_mode = dest_relative ? AddressMode::LoopIndex : AddressMode::Static;
  // Each destination component has a three-bit selector, x in the lowest bits. A swizzle of 0xF48
  // reads as 0, 1, 5, 7: x and y are fetched, z becomes 1, w is left alone and the write mask is
  // 0x7.
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t selector = Bits(swizzle, 3 * i, 3);
    if (selector == 7) {
      result.components[i] = i;
      continue;
    }
    result.write_mask |= 1u << i;
    if (selector <= 3) {
      result.components[i] = selector;
    } else if (selector == 5) {
      result.components[i] = kSelectConstant1;
    } else {
      result.components[i] = kSelectConstant0;
    }
  }
  return result;
}

// Swizzle fields are stored relative to their own position, so a byte of 0 means the identity
// xyzw, and 0x6C selects x four times.
void SetSwizzle(DecodedOperand& operand, uint32_t swizzle, uint32_t component_count) {
  operand.component_count = component_count;
  switch (component_count) {
    case 1:
      // A single component comes from the top field, whose position is 3. A byte of 0 therefore
      // reads w, not x.
      operand.components[0] = ((swizzle >> 6) + 3) & 3;
      break;
    case 2:
      // The first of two components uses the top field and the second the bottom one, so a byte of
      // 0 reads w and then x.
      operand.components[0] = ((swizzle >> 6) + 3) & 3;
      operand.components[1] = swizzle & 3;
      break;
    default:
      for (uint32_t k = 0; k < 4; ++k) {
        operand.components[k] = ((swizzle >> (2 * k)) + k) & 3;
      }
      break;
  }
}

// Source n (1-3) of an ALU slot.
DecodedOperand AluOperand(const uint32_t* slot, uint32_t n, uint32_t component_count) {
  // The fields of the three sources run downwards: source 1 has register bit 31, index byte 16-23
  // and negate bit 26, and source 3 has bit 29, byte 0-7 and bit 24. This is why n must be 1 to 3
  // here.
  const uint32_t d0 = slot[0], d1 = slot[1], d2 = slot[2];
  const bool src1_register = Bit(d2, 31);
  const bool src2_register = Bit(d2, 30);
  const bool is_register = Bit(d2, 32 - n);
  const uint32_t byte = Bits(d2, 8 * (3 - n), 8);
  DecodedOperand operand;
  if (is_register) {
    operand.source = OperandSource::Register;
    // A register index needs only six bits, which leaves bits 6 and 7 of the byte for relative
    // addressing and the absolute value.
    operand.index = byte & 0x3F;
    operand.address_mode = Bit(byte, 6) ? AddressMode::LoopIndex : AddressMode::Static;
    operand.abs = Bit(byte, 7);
  } else {
    operand.source = OperandSource::FloatConstant;
    operand.index = byte;
    // A constant index fills the whole byte, 0 to 255, so the absolute flag is a single bit shared
    // by the constant operands of the instruction.
    operand.abs = Bit(d0, 7);
    // The first constant operand uses the first constant slot bit, any later one the second.
    bool first_constant = true;
    // With a register in source 1 and constants in sources 2 and 3, source 2 takes d1 bit 31 and
    // source 3 takes bit 30.
    if (n == 2) first_constant = src1_register;
    if (n == 3) first_constant = src1_register && src2_register;
    const bool relative = Bit(d1, first_constant ? 31 : 30);
    if (relative) {
      // One bit picks the index register for the whole instruction, so two relative constants
      // cannot use different ones.
      operand.address_mode = Bit(d1, 29) ? AddressMode::AddressRegister : AddressMode::LoopIndex;
    }
  }
  operand.negate = Bit(d1, 27 - n);
  SetSwizzle(operand, Bits(d1, 8 * (3 - n), 8), component_count);
  return operand;
}

}  // namespace

// Splits a 96-bit slot into two 48-bit instructions, of which w1 holds the upper 16 bits. From
// 0x11111111, 0x33332222, 0x55554444 the first is 0x11111111 with 0x2222, and the second is
// 0x44443333 with 0x5555.
ControlFlowWords UnpackControlFlow(const uint32_t* slot, uint32_t j) {
  if (j == 0) return {slot[0], slot[1] & 0xFFFF};
  return {(slot[2] << 16) | (slot[1] >> 16), slot[2] >> 16};
}

// ShaderTranslator::DispatchControlFlow does not ask this function but reaches exec through its
// default case, so a change to the set of opcodes has to be made in both places.
bool IsControlFlowExec(ControlFlowOpcode opcode) {
  switch (opcode) {
    case ControlFlowOpcode::Exec:
    case ControlFlowOpcode::ExecEnd:
    case ControlFlowOpcode::CondExec:
    case ControlFlowOpcode::CondExecEnd:
    case ControlFlowOpcode::CondExecPred:
    case ControlFlowOpcode::CondExecPredEnd:
    case ControlFlowOpcode::CondExecPredClean:
    case ControlFlowOpcode::CondExecPredCleanEnd:
      return true;
    default:
      return false;
  }
}

// Fills the fields common to the exec opcodes first, then settles the condition and the ending in
// two separate switches, because the opcodes group differently for each. The address counts
// three-dword slots, and the count can be 0 to 7.
DecodedExec DecodeExec(uint32_t w0, uint32_t w1, uint32_t cf_index) {
  DecodedExec exec;
  exec.cf_index = cf_index;
  exec.opcode = static_cast<ControlFlowOpcode>(Bits(w1, 12, 4));
  exec.address = Bits(w0, 0, 12);
  exec.count = Bits(w0, 12, 3);
  exec.yield = Bit(w0, 15);
  exec.sequence = Bits(w0, 16, 12);
  switch (exec.opcode) {
    case ControlFlowOpcode::Exec:
    case ControlFlowOpcode::ExecEnd:
      exec.condition_kind = ConditionKind::Always;
      exec.predicate_clean = Bit(w1, 9);
      break;
    case ControlFlowOpcode::CondExecPred:
    case ControlFlowOpcode::CondExecPredEnd:
      exec.condition_kind = ConditionKind::Predicate;
      exec.predicate_clean = Bit(w1, 9);
      exec.condition = Bit(w1, 10);
      break;
    // The constant index occupies bits 2 to 9 of w1, which includes the bit that holds
    // predicate_clean in the other forms. Here that flag has to come from the opcode instead.
    default:  // 3, 4, 13, 14
      exec.condition_kind = ConditionKind::BoolConstant;
      exec.bool_constant_index = Bits(w1, 2, 8);
      exec.condition = Bit(w1, 10);
      exec.predicate_clean = exec.opcode == ControlFlowOpcode::CondExecPredClean ||
                             exec.opcode == ControlFlowOpcode::CondExecPredCleanEnd;
      break;
  }
  // Predicated clauses share their mnemonics with unconditional ones; only the bool constant forms
  // get the c prefix. ends_shader is written just for the four End opcodes and otherwise keeps its
  // initial value.
  switch (exec.opcode) {
    case ControlFlowOpcode::ExecEnd:
    case ControlFlowOpcode::CondExecPredEnd:
      exec.mnemonic = "exece";
      exec.ends_shader = true;
      break;
    case ControlFlowOpcode::CondExec:
    case ControlFlowOpcode::CondExecPredClean:
      exec.mnemonic = "cexec";
      break;
    case ControlFlowOpcode::CondExecEnd:
    case ControlFlowOpcode::CondExecPredCleanEnd:
      exec.mnemonic = "cexece";
      exec.ends_shader = true;
      break;
    default:
      exec.mnemonic = "exec";
      break;
  }
  return exec;
}

// Everything a loop start needs is in w0; w1 is accepted only to match the other decoders. The
// loop constant index ranges from 0 to 31.
DecodedLoopStart DecodeLoopStart(uint32_t w0, uint32_t /*w1*/, uint32_t cf_index) {
  DecodedLoopStart loop;
  loop.cf_index = cf_index;
  loop.address = Bits(w0, 0, 13);
  loop.repeat = Bit(w0, 13);
  loop.loop_constant_index = Bits(w0, 16, 5);
  return loop;
}

DecodedLoopEnd DecodeLoopEnd(uint32_t w0, uint32_t w1, uint32_t cf_index) {
  DecodedLoopEnd loop;
  loop.cf_index = cf_index;
  loop.address = Bits(w0, 0, 13);
  loop.loop_constant_index = Bits(w0, 16, 5);
  loop.predicated_break = Bit(w0, 21);
  // Filled in even when predicated_break is clear, so readers should test that flag first.
  loop.break_condition = Bit(w1, 10);
  return loop;
}

DecodedBranch DecodeBranch(uint32_t w0, uint32_t w1, uint32_t cf_index) {
  DecodedBranch branch;
  branch.cf_index = cf_index;
  branch.target_address = Bits(w0, 0, 13);
  // The unconditional bit wins over the predicate bit. The early return leaves the condition and
  // the constant index at their initial values, so they carry no meaning for such a branch.
  if (Bit(w0, 13)) {
    branch.condition_kind = ConditionKind::Always;
    return branch;
  }
  branch.condition = Bit(w1, 10);
  if (Bit(w0, 14)) {
    branch.condition_kind = ConditionKind::Predicate;
  } else {
    branch.condition_kind = ConditionKind::BoolConstant;
    branch.bool_constant_index = Bits(w1, 2, 8);
  }
  return branch;
}

DecodedAlloc DecodeAlloc(uint32_t w0, uint32_t w1, uint32_t cf_index, bool is_vertex_shader) {
  DecodedAlloc alloc;
  alloc.cf_index = cf_index;
  alloc.size = Bits(w0, 0, 3);
  alloc.kind = static_cast<AllocKind>(Bits(w1, 9, 2));
  // The instruction words do not carry the shader stage, so it has to come from the caller. The
  // size is kept exactly as encoded, 0 to 7.
  alloc.is_vertex_shader = is_vertex_shader;
  return alloc;
}

uint32_t DecodedResult::ComponentCount() const {
  switch (target) {
    case ResultTarget::None:
      return 0;
    case ResultTarget::Depth:
      return 1;
    case ResultTarget::PointOutputs:
      return 3;
    default:
      return 4;
  }
}

// Answers which source components are needed, as opposed to which destination components are
// written. A result that writes x and y, both taken from z, gives 0x4, and components filled with
// constant 0 or 1 add nothing.
uint32_t DecodedResult::WrittenSelectorMask() const {
  uint32_t mask = 0;
  const uint32_t written = WrittenMask();
  for (uint32_t i = 0; i < 4; ++i) {
    if ((written >> i) & 1 && components[i] <= 3) mask |= 1u << components[i];
  }
  return mask;
}

bool DecodeVertexFetch(const uint32_t* slot, const uint32_t* last_full_fetch,
                       DecodedVertexFetch& out) {
  const uint32_t d1 = slot[1], d2 = slot[2];
  const bool mini = Bit(d1, 30);
  // A mini fetch reads its source and fetch constant from the last full fetch.
  const uint32_t* source = mini ? last_full_fetch : slot;
  // Only the source register, its component, the fetch constant, the stride and the rounding bit
  // come from these words. The destination, format, offset, exponent and sign fields are always
  // read from the instruction's own slot, so each mini fetch can pick a different element of the
  // same vertex.
  const uint32_t sd0 = source[0], sd1 = source[1], sd2 = source[2];
  const uint32_t d0 = slot[0];

  out = DecodedVertexFetch{};
  out.opcode = 0;
  out.mini = mini;
  out.mnemonic = mini ? "vfetch_mini" : "vfetch_full";
  out.predicated = Bit(d1, 31);
  out.predicate_condition = Bit(d2, 31);
  out.result = FetchResult(Bits(d0, 12, 6), Bit(d0, 18), Bits(d1, 0, 12));

  out.operand_count = 2;
  DecodedOperand& src = out.operands[0];
  src.source = OperandSource::Register;
  src.index = Bits(sd0, 5, 6);
  src.address_mode = Bit(sd0, 11) ? AddressMode::LoopIndex : AddressMode::Static;
  src.component_count = 1;
  src.components[0] = Bits(sd0, 30, 2);
  DecodedOperand& constant = out.operands[1];
  constant.source = OperandSource::VertexFetchConstant;
  constant.index = VertexFetchConstantSlot(sd0);
  // The operand only names a fetch constant, so there is no swizzle to apply.
  constant.component_count = 0;

  out.stride = Bits(sd2, 0, 8);
  out.round_index = Bit(sd1, 15);
  out.data_format = Bits(d1, 16, 6);
  // The offset is signed and can point backwards, from -4194304 to 4194303.
  out.offset = SignedBits(d2, 8, 23);
  out.exp_adjust = SignedBits(d1, 24, 6);
  out.prefetch_count_minus_one = Bits(d0, 27, 3);
  out.signed_normalization_mode = Bit(d1, 14);
  out.is_signed = Bit(d1, 12);
  out.num_format_integer = Bit(d1, 13);
  // Tells the caller to remember this slot as the last full fetch. A mini fetch must not replace
  // it, since its own source fields were not used.
  return !mini;
}

// This set has to match the opcode switch in DecodeTextureFetch: an opcode accepted here without a
// case there would come out with an empty mnemonic.
bool IsKnownTextureFetchOpcode(uint32_t opcode) {
  switch (opcode) {
    case 1:
    case 16:
    case 17:
    case 18:
    case 19:
    case 24:
    case 25:
    case 26:
      return true;
    default:
      return false;
  }
}

void DecodeTextureFetch(const uint32_t* slot, DecodedTextureFetch& out) {
  const uint32_t d0 = slot[0], d1 = slot[1], d2 = slot[2];
  const uint32_t opcode = Bits(d0, 0, 5);
  // Returns before out is reset, so for an unknown opcode the structure keeps whatever the caller
  // had in it.
  if (!IsKnownTextureFetchOpcode(opcode)) return;
  const auto dimension = static_cast<TextureDimension>(Bits(d2, 14, 2));
  const uint32_t dim = static_cast<uint32_t>(dimension);
  // Cube maps take three coordinates, like 3D textures. The dimension is a two-bit field, so it
  // cannot index past these four entries.
  static constexpr uint32_t kComponentsByDimension[4] = {1, 2, 3, 3};

  const char* mnemonic = "";
  uint32_t source_components = kComponentsByDimension[dim];
  bool has_result = true;
  switch (opcode) {
    case 1: {
      static constexpr const char* kNames[4] = {"tfetch1D", "tfetch2D", "tfetch3D", "tfetchCube"};
      mnemonic = kNames[dim];
      break;
    }
    case 16: {
      static constexpr const char* kNames[4] = {"getBCF1D", "getBCF2D", "getBCF3D", "getBCFCube"};
      mnemonic = kNames[dim];
      break;
    }
    case 17: {
      static constexpr const char* kNames[4] = {"getCompTexLOD1D", "getCompTexLOD2D",
                                                "getCompTexLOD3D", "getCompTexLODCube"};
      mnemonic = kNames[dim];
      break;
    }
    case 18:
      mnemonic = "getGradients";
      source_components = 2;
      break;
    case 19: {
      static constexpr const char* kNames[4] = {"getWeights1D", "getWeights2D", "getWeights3D",
                                                "getWeightsCube"};
      mnemonic = kNames[dim];
      break;
    }
    case 24:
      mnemonic = "setTexLOD";
      source_components = 1;
      // Opcodes 24 to 26 write no register. Clearing this flag also skips the fetch constant
      // operand and the filter fields below.
      has_result = false;
      break;
    case 25:
      mnemonic = "setGradientH";
      source_components = 3;
      has_result = false;
      break;
    case 26:
      mnemonic = "setGradientV";
      source_components = 3;
      has_result = false;
      break;
  }

  out = DecodedTextureFetch{};
  out.opcode = opcode;
  out.mnemonic = mnemonic;
  out.dimension = dimension;
  out.predicated = Bit(d1, 31);
  out.predicate_condition = Bit(d2, 31);
  if (has_result) {
    out.result = FetchResult(Bits(d0, 12, 6), Bit(d0, 18), Bits(d1, 0, 12));
  }
  DecodedOperand& src = out.operands[0];
  src.source = OperandSource::Register;
  src.index = Bits(d0, 5, 6);
  src.address_mode = Bit(d0, 11) ? AddressMode::LoopIndex : AddressMode::Static;
  src.component_count = source_components;
  // The word has room for just three selectors, in bits 26 to 31, so the fourth component is fixed
  // to w.
  for (uint32_t k = 0; k < 3; ++k) src.components[k] = Bits(d0, 26 + 2 * k, 2);
  src.components[3] = 3;
  out.operand_count = 1;
  if (has_result) {
    DecodedOperand& constant = out.operands[1];
    constant.source = OperandSource::TextureFetchConstant;
    constant.index = Bits(d0, 20, 5);
    constant.component_count = 0;
    out.operand_count = 2;
    out.mag_filter = Bits(d1, 12, 2);
    out.min_filter = Bits(d1, 14, 2);
    out.mip_filter = Bits(d1, 16, 2);
    out.aniso_filter = Bits(d1, 18, 3);
    out.vol_mag_filter = Bits(d1, 24, 2);
    out.vol_min_filter = Bits(d1, 26, 2);
  }
  out.fetch_valid_only = Bit(d0, 19);
  out.unnormalized_coordinates = Bit(d0, 25);
  out.use_computed_lod = Bit(d1, 28);
  out.use_register_lod = Bit(d1, 29);
  out.use_register_gradients = Bit(d2, 0);
  // Fixed point with four fraction bits, covering -4.0 to 3.9375: a raw 0x78 is -8 as a signed
  // value and gives -0.5.
  out.lod_bias = static_cast<float>(SignedBits(d2, 2, 7)) / 16.0f;
  // Offsets are in halves, covering -8.0 to 7.5, so a raw 0x1F is -1 and gives -0.5.
  out.offset_x = static_cast<float>(SignedBits(d2, 16, 5)) / 2.0f;
  out.offset_y = static_cast<float>(SignedBits(d2, 21, 5)) / 2.0f;
  out.offset_z = static_cast<float>(SignedBits(d2, 26, 5)) / 2.0f;
}

// Intersects what the operation can produce with what its result picks, so a back end can skip
// components that are never stored. Opcodes without a result return 0.
uint32_t TextureFetchUsedComponents(const DecodedTextureFetch& fetch) {
  uint32_t produced = 0;
  switch (fetch.opcode) {
    case 1:
    case 18:
      produced = 0xF;
      break;
    case 16:
    case 17:
      produced = 0x1;
      break;
    case 19: {
      static constexpr uint32_t kByDimension[4] = {0x9, 0xB, 0xF, 0xB};
      produced = kByDimension[static_cast<uint32_t>(fetch.dimension) & 3];
      // With these two mip filter values w is not counted as produced. A 2D weights fetch then
      // drops from 0xB to 0x3, and a result that picks x and w needs only 0x1.
      if (fetch.mip_filter == 0 || fetch.mip_filter == 2) produced &= ~0x8u;
      break;
    }
    default:
      return 0;
  }
  return produced & fetch.result.WrittenSelectorMask();
}

// The mask keeps an opcode of any size inside the table.
const AluVectorOpInfo& GetAluVectorOpInfo(uint32_t opcode) { return kVectorOps[opcode & 31]; }
const AluScalarOpInfo& GetAluScalarOpInfo(uint32_t opcode) { return kScalarOps[opcode & 63]; }

// Decodes one slot into its vector and scalar halves, which are issued together. Destinations are
// settled first, since export and register writes read the same bits differently; operands follow
// and depend only on the two opcodes.
void ParseAluInstruction(const uint32_t* slot, ShaderType type, DecodedAlu& out) {
  const uint32_t d0 = slot[0], d1 = slot[1], d2 = slot[2];
  out = DecodedAlu{};
  out.vector_opcode = Bits(d2, 24, 5);
  out.scalar_opcode = Bits(d0, 26, 6);
  // The opcode fields are five and six bits wide, exactly the table sizes, so no range check is
  // needed.
  const AluVectorOpInfo& vector_info = kVectorOps[out.vector_opcode];
  const AluScalarOpInfo& scalar_info = kScalarOps[out.scalar_opcode];
  out.vector_mnemonic = vector_info.mnemonic;
  out.scalar_mnemonic = scalar_info.mnemonic;
  out.predicated = Bit(d1, 28);
  out.predicate_condition = Bit(d1, 27);

  const uint32_t vector_mask = Bits(d0, 16, 4);
  const uint32_t scalar_mask = Bits(d0, 20, 4);
  DecodedResult& vector_result = out.vector_result;
  DecodedResult& scalar_result = out.scalar_result;
  vector_result.saturate = Bit(d0, 24);
  scalar_result.saturate = Bit(d0, 25);

  // An export has a single number for both halves. The bits that hold the scalar register in the
  // other branch are not read, except bit 14, which takes on another meaning.
  if (Bit(d0, 15)) {
    const uint32_t number = Bits(d0, 0, 6);
    ResultTarget target = ResultTarget::None;
    uint32_t index = 0;
    if (number == 32) {
      target = ResultTarget::ExportAddress;
    } else if (number >= 33 && number <= 37) {
      target = ResultTarget::ExportData;
      index = number - 33;
    } else if (type == ShaderType::Pixel) {
      if (number <= 3) {
        target = ResultTarget::Color;
        index = number;
      } else if (number == 61) {
        target = ResultTarget::Depth;
      }
    } else {
      if (number <= 15) {
        target = ResultTarget::Interpolator;
        index = number;
      } else if (number == 62) {
        target = ResultTarget::Position;
      } else if (number == 63) {
        target = ResultTarget::PointOutputs;
      }
    }
    // The problem is only logged: both results keep the values that out was reset to, and the
    // operands are still decoded.
    if (target == ResultTarget::None) {
      rex::LogError(rex::GpuLogCategory(),
                    "ShaderTranslator::ParseAluInstruction: Unsupported write to export {}",
                    number);
    } else {
      vector_result.target = target;
      vector_result.index = index;
      scalar_result.target = target;
      scalar_result.index = index;
      // Components both masks name are written by the vector half as constant 1; with d0
      // bit 14 the components neither names are written as constant 0.
      const uint32_t both = vector_mask & scalar_mask;
      const uint32_t neither = Bit(d0, 14) ? (~(vector_mask | scalar_mask) & 0xF) : 0;
      vector_result.write_mask = vector_mask | neither;
      for (uint32_t i = 0; i < 4; ++i) {
        if ((both >> i) & 1) {
          vector_result.components[i] = kSelectConstant1;
        } else if ((neither >> i) & 1) {
          vector_result.components[i] = kSelectConstant0;
        }
      }
      // Taking out the vector components leaves one writer for each exported component.
      scalar_result.write_mask = scalar_mask & ~vector_mask;
    }
  } else {
    vector_result.target = ResultTarget::Register;
    vector_result.index = Bits(d0, 0, 6);
    vector_result.address_mode = Bit(d0, 6) ? AddressMode::LoopIndex : AddressMode::Static;
    vector_result.write_mask = vector_mask;
    // Register writes have separate destinations, so the masks are kept whole and may overlap. Bit
    // 14 marks a relative scalar destination here, not the filling with 0.
    scalar_result.target = ResultTarget::Register;
    scalar_result.index = Bits(d0, 8, 6);
    scalar_result.address_mode = Bit(d0, 14) ? AddressMode::LoopIndex : AddressMode::Static;
    scalar_result.write_mask = scalar_mask;
  }

  // Vector operands: as many as the highest source that the operation reads.
  if (vector_info.operand_masks[2]) {
    out.vector_operand_count = 3;
  } else if (vector_info.operand_masks[1]) {
    out.vector_operand_count = 2;
  } else if (vector_info.operand_masks[0]) {
    out.vector_operand_count = 1;
  }
  for (uint32_t n = 0; n < out.vector_operand_count; ++n) {
    // Sources are numbered from 1 in AluOperand, hence the offset. Vector operands always get all
    // four components, even where the operation reads fewer.
    out.vector_operands[n] = AluOperand(slot, n + 1, 4);
  }

  switch (scalar_info.form) {
    case AluScalarOperandForm::None:
      break;
    case AluScalarOperandForm::One:
      out.scalar_operand_count = 1;
      // The scalar half reads source 3, the same one a three-operand vector operation uses. Paired
      // with mad, both decode the same register or constant but interpret the swizzle byte in
      // their own way.
      out.scalar_operands[0] = AluOperand(slot, 3, scalar_info.component_count);
      break;
    case AluScalarOperandForm::ConstantAndRegister: {
      out.scalar_operand_count = 2;
      DecodedOperand& constant = out.scalar_operands[0];
      constant.source = OperandSource::FloatConstant;
      constant.index = Bits(d2, 0, 8);
      constant.negate = Bit(d1, 24);
      constant.abs = Bit(d0, 7);
      // The constant sits in the place of source 3, so it counts as the first constant only if
      // sources 1 and 2 are both registers, as in AluOperand.
      const bool first_constant = Bit(d2, 31) && Bit(d2, 30);
      if (Bit(d1, first_constant ? 31 : 30)) {
        constant.address_mode = Bit(d1, 29) ? AddressMode::AddressRegister : AddressMode::LoopIndex;
      }
      constant.component_count = 1;
      constant.components[0] = ((d1 >> 6) + 3) & 3;
      DecodedOperand& reg = out.scalar_operands[1];
      reg.source = OperandSource::Register;
      // The register index is gathered from three words, with bits 2 to 5 from d1, bit 1 from d2
      // and bit 0 from the lowest scalar opcode bit. A d1 part of 0x14 with d2 bit 29 set and d0
      // bit 26 clear gives register 22.
      reg.index = (d1 & 0x3C) | (Bit(d2, 29) << 1) | Bit(d0, 26);
      reg.address_mode = AddressMode::Static;
      // Negation and absolute value have one bit each, which applies to the constant and the
      // register alike.
      reg.negate = Bit(d1, 24);
      reg.abs = Bit(d0, 7);
      reg.component_count = 1;
      reg.components[0] = d1 & 3;
      break;
    }
  }
}

// A scalar operation other than retain_prev counts as an effect even with an empty mask, because
// it replaces the previous scalar result that later operations can read. Vector flags matter for
// the same reason: a kill or a predicate change needs no written component.
bool IsAluNoEffect(const DecodedAlu& alu) {
  return alu.scalar_opcode == kAluScalarRetainPrev && !alu.vector_result.WritesAny() &&
         !alu.scalar_result.WritesAny() && kVectorOps[alu.vector_opcode & 31].flags == 0;
}

// Finds the constant added by a mad that writes the export address, and returns -1 unless the
// instruction has exactly that plain shape.
int32_t ExportStreamConstantOf(const DecodedAlu& alu) {
  const DecodedResult& result = alu.vector_result;
  // The selector mask must be complete: if y were filled with constant 1, it would be 0xD and the
  // instruction would be rejected.
  if (result.target != ResultTarget::ExportAddress || alu.vector_opcode != kAluVectorMad ||
      result.saturate || result.WrittenSelectorMask() != 0xF || alu.vector_operand_count < 3) {
    return -1;
  }
  const DecodedOperand& operand = alu.vector_operands[2];
  // The constant has to be used unchanged, and a relative address would leave its index unknown at
  // decode time.
  if (operand.source != OperandSource::FloatConstant ||
      operand.address_mode != AddressMode::Static || !operand.IsStandardSwizzle() ||
      operand.negate || operand.abs) {
    return -1;
  }
  // Constant indices run from 0 to 255, so a real one cannot be mistaken for -1.
  return static_cast<int32_t>(operand.index);
}

}  // namespace rex::graphics
