#pragma once

// A small Xenos microcode assembler for tests: encodes control-flow, fetch and ALU instruction
// words field by field, so test shaders are written as readable instruction lists. It packs its
// own fields and shares nothing with the decoders under test.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace xenos_asm {

// A 48-bit control-flow instruction: a 32-bit word and a 16-bit word.
struct Cf {
  uint32_t w0 = 0;
  uint32_t w1 = 0;
};

// One fetch or ALU instruction: three dwords.
using Slot = std::array<uint32_t, 3>;

// Exec opcodes.
inline constexpr uint32_t kExec = 1;
inline constexpr uint32_t kExecEnd = 2;
inline constexpr uint32_t kCondExec = 3;
inline constexpr uint32_t kCondExecEnd = 4;
inline constexpr uint32_t kPredExec = 5;
inline constexpr uint32_t kPredExecEnd = 6;
inline constexpr uint32_t kCondExecClean = 13;
inline constexpr uint32_t kCondExecCleanEnd = 14;

struct ExecArgs {
  uint32_t opcode = kExec;
  uint32_t address = 0;  // instruction slot
  uint32_t count = 0;
  // One letter per instruction: 'a' ALU, 'f' fetch; capitals mark the instruction serialized.
  std::string_view sequence = "";
  bool yield = false;
  uint32_t bool_constant = 0;   // opcodes 3, 4, 13, 14
  bool condition = false;       // opcodes 3-6, 13, 14
  bool predicate_clean = true;  // opcodes 1, 2, 5, 6
};
Cf Exec(const ExecArgs& args);
Cf Nop();
Cf LoopStart(uint32_t loop_constant, uint32_t address, bool repeat = false);
Cf LoopEnd(uint32_t loop_constant, uint32_t address, bool predicated_break = false,
           bool break_condition = false);

enum class Condition { kAlways, kPredicate, kBoolConstant };
struct BranchArgs {
  uint32_t target = 0;
  Condition kind = Condition::kAlways;
  uint32_t bool_constant = 0;
  bool condition = false;
};
Cf Call(const BranchArgs& args);
Cf Jump(const BranchArgs& args);
Cf Return();
// kind: 1 position, 2 interpolators or colors, 3 memory export.
Cf Alloc(uint32_t kind, uint32_t size);
// An instruction with only its opcode set (for opcode 15 and other oddities).
Cf RawCf(uint32_t opcode, uint32_t w0 = 0, uint32_t w1_low12 = 0);

struct VertexFetchArgs {
  uint32_t dest = 0;
  bool dest_relative = false;
  std::string_view dest_swizzle = "xyzw";  // letters x y z w, 0, 1, '_' unwritten
  uint32_t src = 0;
  bool src_relative = false;
  uint32_t src_component = 0;   // 0-3
  uint32_t constant = 0;        // 0-31
  uint32_t sub_slot = 0;        // 0-2
  uint32_t prefetch_count = 1;  // 1-8
  bool is_signed = false;
  bool integer = false;
  uint32_t signed_normalization = 0;
  bool round_index = false;
  uint32_t format = 0;
  int32_t exp_adjust = 0;  // -32..31
  bool mini = false;
  bool predicated = false;
  bool predicate_condition = false;
  uint32_t stride = 0;  // dwords
  int32_t offset = 0;   // dwords, 23-bit signed
};
Slot VertexFetch(const VertexFetchArgs& args);

struct TextureFetchArgs {
  uint32_t opcode = 1;
  uint32_t dest = 0;
  bool dest_relative = false;
  std::string_view dest_swizzle = "xyzw";
  uint32_t src = 0;
  bool src_relative = false;
  std::string_view src_swizzle = "xyz";  // three letters
  bool fetch_valid_only = true;
  uint32_t constant = 0;  // 0-31
  bool unnormalized = false;
  uint32_t mag_filter = 3;
  uint32_t min_filter = 3;
  uint32_t mip_filter = 3;
  uint32_t aniso_filter = 7;
  uint32_t vol_mag_filter = 3;
  uint32_t vol_min_filter = 3;
  bool use_computed_lod = true;
  bool use_register_lod = false;
  bool use_register_gradients = false;
  bool predicated = false;
  bool predicate_condition = false;
  int32_t lod_bias_sixteenths = 0;  // -64..63
  uint32_t dimension = 1;           // 0 1D, 1 2D, 2 3D, 3 cube
  int32_t offset_x_halves = 0;      // -16..15
  int32_t offset_y_halves = 0;
  int32_t offset_z_halves = 0;
};
Slot TextureFetch(const TextureFetchArgs& args);

// An ALU source: a register or a float constant.
struct Src {
  bool is_register = true;
  uint32_t index = 0;     // 0-63 for registers, 0-255 for constants
  bool relative = false;  // registers only: relative to aL
  bool abs = false;       // registers only (constants use AluArgs::constant_abs)
  bool negate = false;
  // Four letters, or one or two for scalar operands.
  std::string_view swizzle = "xyzw";
};
Src R(uint32_t index, std::string_view swizzle = "xyzw");
Src C(uint32_t index, std::string_view swizzle = "xyzw");
Src Neg(Src src);

struct AluArgs {
  uint32_t vector_op = 2;    // max
  uint32_t scalar_op = 50;   // retain_prev
  uint32_t vector_dest = 0;  // or export number
  bool vector_dest_relative = false;
  std::string_view vector_mask = "";  // letters of written components
  bool vector_saturate = false;
  uint32_t scalar_dest = 0;
  bool scalar_dest_relative = false;  // on an export: fill unnamed components with 0
  std::string_view scalar_mask = "";
  bool scalar_saturate = false;
  bool is_export = false;
  bool constant_abs = false;
  Src src1;
  Src src2;
  Src src3;
  bool predicated = false;
  bool predicate_condition = false;
  bool relative_through_a0 = false;  // else aL
  bool first_constant_relative = false;
  bool second_constant_relative = false;
};
Slot Alu(const AluArgs& args);
// The common move into an export: export `dest`.<mask> = max(src, src).
inline Slot ExportMove(uint32_t dest, Src src, std::string_view mask = "xyzw") {
  return Alu(
      {.vector_dest = dest, .vector_mask = mask, .is_export = true, .src1 = src, .src2 = src});
}
// The constant-and-register scalar form (opcodes 42-47): constant c[constant].<component>,
// register r[reg].<reg_component>.
Slot AluScalarConstantRegister(uint32_t scalar_op, uint32_t scalar_dest, std::string_view mask,
                               uint32_t constant, char constant_component, uint32_t reg,
                               char reg_component, bool negate = false);

// Assembles a program: `cf_pairs` control-flow pairs (padded with nops), then the instructions.
class Program {
 public:
  explicit Program(uint32_t cf_pairs) : cf_pairs_(cf_pairs) {}

  // The slot index the next added instruction takes.
  uint32_t Here() const { return cf_pairs_ + static_cast<uint32_t>(slots_.size()); }
  Program& AddCf(const Cf& cf);
  Program& Add(const Slot& slot);
  std::vector<uint32_t> Words() const;

 private:
  uint32_t cf_pairs_;
  std::vector<Cf> cf_;
  std::vector<Slot> slots_;
};

// Byte-reverses each dword (guest memory order).
std::vector<uint32_t> ToGuestOrder(std::vector<uint32_t> words);

}  // namespace xenos_asm
