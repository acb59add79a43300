#pragma once

// The Xenos shader microcode as the translators see it: the instruction words, the decoded
// records of control-flow, fetch and ALU instructions, and their stateless decoders.
//
// Microcode is a sequence of 32-bit dwords in host byte order, grouped into slots of three
// dwords. The control-flow program comes first (two 48-bit instructions per slot); the fetch and
// ALU instructions that exec clauses name by slot index follow, one per slot.

#include <cstdint>

namespace rex::graphics {

enum class ShaderType : uint32_t {
  Vertex = 0,
  Pixel = 1,
};

// ---------------------------------------------------------------------------------------------
// Control flow

// Control-flow opcodes (w1 bits 12-15).
enum class ControlFlowOpcode : uint32_t {
  Nop = 0,
  Exec = 1,
  ExecEnd = 2,
  CondExec = 3,
  CondExecEnd = 4,
  CondExecPred = 5,
  CondExecPredEnd = 6,
  LoopStart = 7,
  LoopEnd = 8,
  CondCall = 9,
  Return = 10,
  CondJmp = 11,
  Alloc = 12,
  CondExecPredClean = 13,
  CondExecPredCleanEnd = 14,
  MarkVsFetchDone = 15,  // no effect: not analysed, printed or dispatched
};

// One 48-bit control-flow instruction: a 32-bit word and a 16-bit word.
struct ControlFlowWords {
  uint32_t w0 = 0;
  uint32_t w1 = 0;
};

// Unpacks instruction j (0 or 1) of the control-flow pair in `slot` (three dwords).
ControlFlowWords UnpackControlFlow(const uint32_t* slot, uint32_t j);
inline ControlFlowOpcode GetControlFlowOpcode(const ControlFlowWords& words) {
  return static_cast<ControlFlowOpcode>((words.w1 >> 12) & 0xF);
}
// Exec clause opcodes: 1-6, 13 and 14.
bool IsControlFlowExec(ControlFlowOpcode opcode);

enum class ConditionKind : uint32_t {
  Always = 0,
  BoolConstant = 1,
  Predicate = 2,
};

enum class AllocKind : uint32_t {
  None = 0,
  Position = 1,
  Interpolators = 2,  // colors in a pixel shader
  Memory = 3,
};

struct DecodedExec {
  uint32_t cf_index = 0;
  ControlFlowOpcode opcode = ControlFlowOpcode::Exec;
  const char* mnemonic = "";
  uint32_t address = 0;  // instruction slot index
  uint32_t count = 0;
  ConditionKind condition_kind = ConditionKind::Always;
  uint32_t bool_constant_index = 0;
  bool condition = false;
  bool ends_shader = false;
  bool predicate_clean = false;
  bool yield = false;
  uint32_t sequence = 0;  // 2 bits per instruction: bit 0 fetch, bit 1 serialize

  bool IsFetch(uint32_t n) const { return (sequence >> (2 * n)) & 1; }
  bool IsSerialized(uint32_t n) const { return (sequence >> (2 * n + 1)) & 1; }
};

struct DecodedLoopStart {
  uint32_t cf_index = 0;
  uint32_t loop_constant_index = 0;
  bool repeat = false;
  uint32_t address = 0;  // first control-flow index after the loop
};

struct DecodedLoopEnd {
  uint32_t cf_index = 0;
  bool predicated_break = false;
  bool break_condition = false;
  uint32_t loop_constant_index = 0;
  uint32_t address = 0;  // first control-flow index of the loop body
};

// A call or a jump.
struct DecodedBranch {
  uint32_t cf_index = 0;
  uint32_t target_address = 0;
  ConditionKind condition_kind = ConditionKind::Always;
  uint32_t bool_constant_index = 0;
  bool condition = false;
};

struct DecodedAlloc {
  uint32_t cf_index = 0;
  AllocKind kind = AllocKind::None;
  uint32_t size = 0;
  bool is_vertex_shader = false;
};

struct DecodedReturn {
  uint32_t cf_index = 0;
};

struct DecodedNop {
  uint32_t cf_index = 0;
};

DecodedExec DecodeExec(uint32_t w0, uint32_t w1, uint32_t cf_index);
DecodedLoopStart DecodeLoopStart(uint32_t w0, uint32_t w1, uint32_t cf_index);
DecodedLoopEnd DecodeLoopEnd(uint32_t w0, uint32_t w1, uint32_t cf_index);
DecodedBranch DecodeBranch(uint32_t w0, uint32_t w1, uint32_t cf_index);
DecodedAlloc DecodeAlloc(uint32_t w0, uint32_t w1, uint32_t cf_index, bool is_vertex_shader);

// ---------------------------------------------------------------------------------------------
// Operands and results

enum class OperandSource : uint32_t {
  Register = 0,
  FloatConstant = 1,
  VertexFetchConstant = 2,
  TextureFetchConstant = 3,
};

enum class AddressMode : uint32_t {
  Static = 0,
  AddressRegister = 1,  // a0
  LoopIndex = 2,        // aL
};

enum class ResultTarget : uint32_t {
  None = 0,
  Register = 1,
  Interpolator = 2,
  Position = 3,
  PointOutputs = 4,
  ExportAddress = 5,
  ExportData = 6,
  Color = 7,
  Depth = 8,
};

// Result component selectors beyond x-w.
inline constexpr uint32_t kSelectConstant0 = 4;
inline constexpr uint32_t kSelectConstant1 = 5;

struct DecodedOperand {
  OperandSource source = OperandSource::Register;
  uint32_t index = 0;
  AddressMode address_mode = AddressMode::Static;
  bool negate = false;
  bool abs = false;
  uint32_t component_count = 0;
  uint32_t components[4] = {0, 1, 2, 3};  // 0-3 = x-w

  bool IsStandardSwizzle() const {
    return component_count == 4 && components[0] == 0 && components[1] == 1 && components[2] == 2 &&
           components[3] == 3;
  }
};

struct DecodedResult {
  ResultTarget target = ResultTarget::None;
  uint32_t index = 0;
  AddressMode address_mode = AddressMode::Static;
  bool saturate = false;
  uint32_t write_mask = 0;                // 4 bits
  uint32_t components[4] = {0, 1, 2, 3};  // 0-3 = x-w, 4 = constant 0, 5 = constant 1

  // 0 for None, 1 for Depth, 3 for PointOutputs, else 4.
  uint32_t ComponentCount() const;
  // The write-mask bits below the component count.
  uint32_t WrittenMask() const { return write_mask & ((1u << ComponentCount()) - 1); }
  bool WritesAny() const { return WrittenMask() != 0; }
  // Bits numbered by selector (not position) of written components that take a value (x-w).
  uint32_t WrittenSelectorMask() const;
  bool IsStandardSwizzle() const {
    return components[0] == 0 && components[1] == 1 && components[2] == 2 && components[3] == 3;
  }
};

// ---------------------------------------------------------------------------------------------
// Fetch instructions

struct DecodedVertexFetch {
  uint32_t opcode = 0;
  const char* mnemonic = "";
  bool mini = false;
  bool predicated = false;
  bool predicate_condition = false;
  DecodedResult result;
  uint32_t operand_count = 0;
  DecodedOperand operands[2];  // 0: source register (1 component); 1: fetch constant slot
  uint32_t data_format = 0;
  int32_t offset = 0;   // 32-bit words
  uint32_t stride = 0;  // 32-bit words per vertex
  int32_t exp_adjust = 0;
  uint32_t prefetch_count_minus_one = 0;
  uint32_t signed_normalization_mode = 0;
  bool round_index = false;
  bool is_signed = false;
  bool num_format_integer = false;

  // The fetch constant slot (0-95) of operand 1.
  uint32_t fetch_constant_slot() const { return operands[1].index; }
};

enum class TextureDimension : uint32_t {
  k1D = 0,
  k2D = 1,
  k3D = 2,
  kCube = 3,
};

// Texture fetch opcodes that the decoder knows.
enum class TextureFetchOpcode : uint32_t {
  TextureFetch = 1,
  GetBorderColorFraction = 16,
  GetComputedTextureLod = 17,
  GetGradients = 18,
  GetWeights = 19,
  SetTextureLod = 24,
  SetGradientsHorizontal = 25,
  SetGradientsVertical = 26,
};

struct DecodedTextureFetch {
  uint32_t opcode = 0;
  const char* mnemonic = "";
  TextureDimension dimension = TextureDimension::k1D;
  bool predicated = false;
  bool predicate_condition = false;
  DecodedResult result;  // target None for opcodes 24-26
  uint32_t operand_count = 0;
  DecodedOperand operands[2];  // 0: source register; 1 (with a result): the fetch constant
  bool fetch_valid_only = false;
  bool unnormalized_coordinates = false;
  uint32_t mag_filter = 0;
  uint32_t min_filter = 0;
  uint32_t mip_filter = 0;
  uint32_t aniso_filter = 0;
  uint32_t vol_mag_filter = 0;
  uint32_t vol_min_filter = 0;
  bool use_computed_lod = false;
  bool use_register_lod = false;
  bool use_register_gradients = false;
  float lod_bias = 0.0f;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  float offset_z = 0.0f;

  bool has_result() const { return operand_count > 1; }
  uint32_t fetch_constant_index() const { return operands[1].index; }
};

// The vertex fetch constant slot (0-95) a fetch's first dword names: fetch constant (bits
// 20-24) * 3 + sub-slot (bits 25-26). A sub-slot of 3 is no slot of its constant; with constant
// 31 it would name slot 96, past the last, so the slot is bounded to 95.
inline uint32_t VertexFetchConstantSlot(uint32_t d0) {
  const uint32_t slot = ((d0 >> 20) & 0x1F) * 3 + ((d0 >> 25) & 3);
  return slot < 96 ? slot : 95;
}

// Fills `out` from a vertex fetch slot. A mini fetch inherits the source register, fetch
// constant, Stride and RoundIndex of `last_full_fetch` (three dwords). Returns true when the
// fetch is a full fetch; the caller then keeps `slot` as its new last full fetch.
bool DecodeVertexFetch(const uint32_t* slot, const uint32_t* last_full_fetch,
                       DecodedVertexFetch& out);
// Fills `out` from a texture fetch slot; an opcode outside the known set leaves `out` untouched.
void DecodeTextureFetch(const uint32_t* slot, DecodedTextureFetch& out);
// True when the decoder knows the texture fetch opcode.
bool IsKnownTextureFetchOpcode(uint32_t opcode);

// The fetched components (bits x-w) that the opcode produces and the result consumes.
uint32_t TextureFetchUsedComponents(const DecodedTextureFetch& fetch);

// ---------------------------------------------------------------------------------------------
// ALU instructions

// Side effects of an ALU operation.
enum AluOpFlags : uint32_t {
  kAluOpChangesAddressRegister = 1,
  kAluOpChangesPredicate = 2,
  kAluOpKills = 4,
};

struct AluVectorOpInfo {
  const char* mnemonic;
  uint8_t operand_masks[3];  // components read from sources 1, 2, 3
  uint32_t flags;
};

enum class AluScalarOperandForm : uint32_t {
  None = 0,
  One = 1,                 // one operand from source 3
  ConstantAndRegister = 2  // opcodes 42-47
};

struct AluScalarOpInfo {
  const char* mnemonic;
  AluScalarOperandForm form;
  uint32_t component_count;  // of the one-operand form
  uint32_t flags;
};

const AluVectorOpInfo& GetAluVectorOpInfo(uint32_t opcode);  // 0-31
const AluScalarOpInfo& GetAluScalarOpInfo(uint32_t opcode);  // 0-63

inline constexpr uint32_t kAluVectorMad = 11;
inline constexpr uint32_t kAluVectorMax = 2;
inline constexpr uint32_t kAluScalarRetainPrev = 50;

struct DecodedAlu {
  uint32_t vector_opcode = 0;
  uint32_t scalar_opcode = 0;
  const char* vector_mnemonic = "";
  const char* scalar_mnemonic = "";
  bool predicated = false;
  bool predicate_condition = false;
  DecodedResult vector_result;
  DecodedResult scalar_result;
  uint32_t vector_operand_count = 0;
  DecodedOperand vector_operands[3];
  uint32_t scalar_operand_count = 0;
  DecodedOperand scalar_operands[2];
};

// Decodes an ALU slot (three dwords). An export number the shader type does not support is
// logged and gives both results target None.
void ParseAluInstruction(const uint32_t* slot, ShaderType type, DecodedAlu& out);

// Scalar opcode retain_prev, no component written by either result and a vector opcode
// without side effects.
bool IsAluNoEffect(const DecodedAlu& alu);

// The float constant holding a memory-export stream description when the instruction has the
// stream-constant form (a mad into eA of all of xyzw from a static constant), else -1.
int32_t ExportStreamConstantOf(const DecodedAlu& alu);

}  // namespace rex::graphics
