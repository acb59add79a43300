/*
 * Packs named instruction fields into Xenos shader words, so a test can state a shader as data.
 * The encoders rest on range-checked bit writers that OR a field into a word starting at zero and
 * throw when the value doesn't fit. Control-flow encoders return two words of which 48 bits count,
 * while ALU and fetch encoders return slots of three dwords. Program keeps the two kinds in
 * separate lists and at the end joins them into one stream, control flow first and instructions
 * after it.
 */
#include "tests/shader/xenos_asm.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace xenos_asm {
namespace {

// Places `value` at bits [first, first + width) of `word`; a value that does not fit is a bug in
// the test.
void Put(uint32_t& word, uint32_t first, uint32_t width, uint32_t value) {
  // Computed in 64 bits so that a width of 32 would still give a valid limit.
  const uint64_t limit = uint64_t(1) << width;
  if (value >= limit) {
    throw std::invalid_argument("xenos_asm: field value " + std::to_string(value) +
                                " does not fit in " + std::to_string(width) + " bits");
  }
  // Bits are only ever set, never cleared, so a field must be written once and must not overlap
  // another one in use.
  word |= value << first;
}

// Stores two's complement cut to the field width. Six bits take -32 to 31, and -1 becomes 0x3F.
// The range is checked first because the mask would otherwise drop the high bits silently.
void PutSigned(uint32_t& word, uint32_t first, uint32_t width, int32_t value) {
  const int32_t low = -(1 << (width - 1));
  const int32_t high = (1 << (width - 1)) - 1;
  if (value < low || value > high) throw std::invalid_argument("xenos_asm: signed field overflow");
  Put(word, first, width, static_cast<uint32_t>(value) & ((1u << width) - 1));
}

uint32_t Letter(char c) {
  switch (c) {
    case 'x':
      return 0;
    case 'y':
      return 1;
    case 'z':
      return 2;
    case 'w':
      return 3;
  }
  throw std::invalid_argument(std::string("xenos_asm: bad component letter ") + c);
}

// Order and repeats don't matter, and an empty string gives 0: "xw" and "wx" both give 0x9.
uint32_t Mask(std::string_view letters) {
  uint32_t mask = 0;
  for (char c : letters) mask |= 1u << Letter(c);
  return mask;
}

// Fetch destination selectors: x-w 0-3, '0' 4, '1' 5, '_' 7.
uint32_t FetchDestSwizzle(std::string_view swizzle) {
  // Needs exactly four characters because each output component has its own three-bit selector.
  // "xyzw" gives 0x688 and "x__w" gives 0x7F8.
  if (swizzle.size() != 4) throw std::invalid_argument("xenos_asm: fetch swizzle needs 4");
  uint32_t bits = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t selector;
    switch (swizzle[i]) {
      case '0':
        selector = 4;
        break;
      case '1':
        selector = 5;
        break;
      case '_':
        selector = 7;
        break;
      default:
        selector = Letter(swizzle[i]);
    }
    bits |= selector << (3 * i);
  }
  return bits;
}

// ALU source swizzles are stored relative to the identity: component k is ((s >> 2k) + k) & 3.
// One- and two-component operands read the top field (+3) and then the bottom field.
uint32_t AluSwizzle(std::string_view swizzle) {
  // The identity "xyzw" encodes as 0, and "xxxx" as 0x6C from the differences 0, 3, 2, 1. A single
  // "x" is 0x40: the top field 1 plus 3 wraps back to component 0.
  switch (swizzle.size()) {
    case 4: {
      uint32_t s = 0;
      for (uint32_t k = 0; k < 4; ++k) s |= ((Letter(swizzle[k]) - k) & 3) << (2 * k);
      return s;
    }
    case 2:
      return (((Letter(swizzle[0]) + 1) & 3) << 6) | Letter(swizzle[1]);
    case 1:
      return ((Letter(swizzle[0]) + 1) & 3) << 6;
  }
  throw std::invalid_argument("xenos_asm: ALU swizzle needs 1, 2 or 4 letters");
}

// Shared by Call and Jump, which differ only in opcode. An unconditional branch ignores
// `condition`, and a constant-driven one leaves both w0 flag bits clear.
Cf Branch(uint32_t opcode, const BranchArgs& args) {
  Cf cf;
  Put(cf.w0, 0, 13, args.target);
  switch (args.kind) {
    case Condition::kAlways:
      Put(cf.w0, 13, 1, 1);
      break;
    case Condition::kPredicate:
      Put(cf.w0, 14, 1, 1);
      Put(cf.w1, 10, 1, args.condition);
      break;
    case Condition::kBoolConstant:
      Put(cf.w1, 2, 8, args.bool_constant);
      Put(cf.w1, 10, 1, args.condition);
      break;
  }
  // The opcode fills bits 12 to 15 of w1, the top of the 48 bits that Words keeps.
  Put(cf.w1, 12, 4, opcode);
  return cf;
}

}  // namespace

// `count` isn't compared with the length of `sequence`, so the caller has to keep the two in step.
Cf Exec(const ExecArgs& args) {
  Cf cf;
  Put(cf.w0, 0, 12, args.address);
  Put(cf.w0, 12, 3, args.count);
  Put(cf.w0, 15, 1, args.yield);
  if (args.sequence.size() > 6) throw std::invalid_argument("xenos_asm: sequence too long");
  uint32_t sequence = 0;
  for (size_t n = 0; n < args.sequence.size(); ++n) {
    const char c = args.sequence[n];
    const uint32_t fetch = (c == 'f' || c == 'F') ? 1 : 0;
    const uint32_t serialize = (c == 'F' || c == 'A') ? 1 : 0;
    // Two bits per instruction, the low one for a fetch and the high one for serialising: "aafa"
    // gives 0x10. A letter other than f, F or A counts as a plain ALU operation.
    sequence |= (fetch | (serialize << 1)) << (2 * n);
  }
  Put(cf.w0, 16, 12, sequence);
  switch (args.opcode) {
    case kExec:
    case kExecEnd:
      Put(cf.w1, 9, 1, args.predicate_clean);
      break;
    case kPredExec:
    case kPredExecEnd:
      Put(cf.w1, 9, 1, args.predicate_clean);
      Put(cf.w1, 10, 1, args.condition);
      break;
    default:
      // The constant number covers bits 2 to 9 and so takes the bit that holds `predicate_clean`
      // in the other forms, which is why the cases are kept apart.
      Put(cf.w1, 2, 8, args.bool_constant);
      Put(cf.w1, 10, 1, args.condition);
      break;
  }
  Put(cf.w1, 12, 4, args.opcode);
  return cf;
}

Cf Nop() { return Cf{}; }

Cf LoopStart(uint32_t loop_constant, uint32_t address, bool repeat) {
  Cf cf;
  Put(cf.w0, 0, 13, address);
  Put(cf.w0, 13, 1, repeat);
  Put(cf.w0, 16, 5, loop_constant);
  Put(cf.w1, 12, 4, 7);
  return cf;
}

Cf LoopEnd(uint32_t loop_constant, uint32_t address, bool predicated_break, bool break_condition) {
  Cf cf;
  Put(cf.w0, 0, 13, address);
  Put(cf.w0, 16, 5, loop_constant);
  Put(cf.w0, 21, 1, predicated_break);
  Put(cf.w1, 10, 1, break_condition);
  Put(cf.w1, 12, 4, 8);
  return cf;
}

Cf Call(const BranchArgs& args) { return Branch(9, args); }
Cf Jump(const BranchArgs& args) { return Branch(11, args); }

Cf Return() {
  Cf cf;
  Put(cf.w1, 12, 4, 10);
  return cf;
}

// Alloc(3, 1), for example, gives w0 = 1 and w1 = 0xC600.
Cf Alloc(uint32_t kind, uint32_t size) {
  Cf cf;
  Put(cf.w0, 0, 3, size);
  Put(cf.w1, 9, 2, kind);
  Put(cf.w1, 12, 4, 12);
  return cf;
}

// w0 is taken whole and unchecked, but the low part of w1 is limited to 12 bits so it can't run
// into the opcode.
Cf RawCf(uint32_t opcode, uint32_t w0, uint32_t w1_low12) {
  Cf cf;
  cf.w0 = w0;
  Put(cf.w1, 0, 12, w1_low12);
  Put(cf.w1, 12, 4, opcode);
  return cf;
}

Slot VertexFetch(const VertexFetchArgs& args) {
  Slot s{0, 0, 0};
  Put(s[0], 0, 5, 0);
  Put(s[0], 5, 6, args.src);
  Put(s[0], 11, 1, args.src_relative);
  Put(s[0], 12, 6, args.dest);
  Put(s[0], 18, 1, args.dest_relative);
  Put(s[0], 20, 5, args.constant);
  Put(s[0], 25, 2, args.sub_slot);
  // Stored as count minus one, so 1 to 8 fit. A count of 0 wraps to a huge value and makes Put
  // throw.
  Put(s[0], 27, 3, args.prefetch_count - 1);
  Put(s[0], 30, 2, args.src_component);
  Put(s[1], 0, 12, FetchDestSwizzle(args.dest_swizzle));
  Put(s[1], 12, 1, args.is_signed);
  Put(s[1], 13, 1, args.integer);
  Put(s[1], 14, 1, args.signed_normalization);
  Put(s[1], 15, 1, args.round_index);
  Put(s[1], 16, 6, args.format);
  PutSigned(s[1], 24, 6, args.exp_adjust);
  Put(s[1], 30, 1, args.mini);
  Put(s[1], 31, 1, args.predicated);
  Put(s[2], 0, 8, args.stride);
  // The offset may be negative: -2 is stored in its 23 bits as 0x7FFFFE.
  PutSigned(s[2], 8, 23, args.offset);
  Put(s[2], 31, 1, args.predicate_condition);
  return s;
}

Slot TextureFetch(const TextureFetchArgs& args) {
  Slot s{0, 0, 0};
  Put(s[0], 0, 5, args.opcode);
  Put(s[0], 5, 6, args.src);
  Put(s[0], 11, 1, args.src_relative);
  Put(s[0], 12, 6, args.dest);
  Put(s[0], 18, 1, args.dest_relative);
  Put(s[0], 19, 1, args.fetch_valid_only);
  Put(s[0], 20, 5, args.constant);
  Put(s[0], 25, 1, args.unnormalized);
  if (args.src_swizzle.size() != 3) throw std::invalid_argument("xenos_asm: tfetch swizzle");
  // Three two-bit selectors fill bits 26 to 31 of the first dword. They are absolute component
  // numbers, not relative to the identity as in ALU sources.
  for (uint32_t k = 0; k < 3; ++k) Put(s[0], 26 + 2 * k, 2, Letter(args.src_swizzle[k]));
  Put(s[1], 0, 12, FetchDestSwizzle(args.dest_swizzle));
  Put(s[1], 12, 2, args.mag_filter);
  Put(s[1], 14, 2, args.min_filter);
  Put(s[1], 16, 2, args.mip_filter);
  Put(s[1], 18, 3, args.aniso_filter);
  Put(s[1], 24, 2, args.vol_mag_filter);
  Put(s[1], 26, 2, args.vol_min_filter);
  Put(s[1], 28, 1, args.use_computed_lod);
  Put(s[1], 29, 1, args.use_register_lod);
  Put(s[1], 31, 1, args.predicated);
  Put(s[2], 0, 1, args.use_register_gradients);
  // Seven signed bits take -64 to 63, which in sixteenths is a bias from -4 to 3.9375.
  PutSigned(s[2], 2, 7, args.lod_bias_sixteenths);
  Put(s[2], 14, 2, args.dimension);
  PutSigned(s[2], 16, 5, args.offset_x_halves);
  PutSigned(s[2], 21, 5, args.offset_y_halves);
  PutSigned(s[2], 26, 5, args.offset_z_halves);
  Put(s[2], 31, 1, args.predicate_condition);
  return s;
}

Src R(uint32_t index, std::string_view swizzle) {
  Src src;
  src.is_register = true;
  src.index = index;
  src.swizzle = swizzle;
  return src;
}

Src C(uint32_t index, std::string_view swizzle) {
  Src src;
  src.is_register = false;
  src.index = index;
  src.swizzle = swizzle;
  return src;
}

// Works on its own copy and sets the flag instead of toggling it, so negating twice still leaves
// the source negated.
Src Neg(Src src) {
  src.negate = true;
  return src;
}

Slot Alu(const AluArgs& args) {
  Slot s{0, 0, 0};
  Put(s[0], 0, 6, args.vector_dest);
  Put(s[0], 6, 1, args.vector_dest_relative);
  Put(s[0], 7, 1, args.constant_abs);
  Put(s[0], 8, 6, args.scalar_dest);
  Put(s[0], 14, 1, args.scalar_dest_relative);
  Put(s[0], 15, 1, args.is_export);
  Put(s[0], 16, 4, Mask(args.vector_mask));
  Put(s[0], 20, 4, Mask(args.scalar_mask));
  Put(s[0], 24, 1, args.vector_saturate);
  Put(s[0], 25, 1, args.scalar_saturate);
  Put(s[0], 26, 6, args.scalar_op);
  // Sources 1-3: swizzles in d1 bytes 2, 1, 0; negates at d1 bits 26, 25, 24; operands in d2
  // bytes 2, 1, 0 with their register flags at d2 bits 31, 30, 29.
  const Src* sources[3] = {&args.src1, &args.src2, &args.src3};
  for (uint32_t n = 0; n < 3; ++n) {
    const Src& src = *sources[n];
    // Source 1 goes to the highest of the three bytes and source 3 to the lowest, giving shifts of
    // 16, 8 and 0.
    const uint32_t byte_shift = 8 * (2 - n);
    Put(s[1], byte_shift, 8, AluSwizzle(src.swizzle));
    Put(s[1], 26 - n, 1, src.negate);
    uint32_t operand = 0;
    // A register number has six bits, which leaves room for its own relative and absolute flags. A
    // constant number needs all eight, so those flags are ignored on a constant source and come
    // from the instruction-wide fields of `args`.
    if (src.is_register) {
      Put(operand, 0, 6, src.index);
      Put(operand, 6, 1, src.relative);
      Put(operand, 7, 1, src.abs);
    } else {
      Put(operand, 0, 8, src.index);
    }
    Put(s[2], byte_shift, 8, operand);
    Put(s[2], 31 - n, 1, src.is_register);
  }
  Put(s[1], 27, 1, args.predicate_condition);
  Put(s[1], 28, 1, args.predicated);
  Put(s[1], 29, 1, args.relative_through_a0);
  Put(s[1], 30, 1, args.second_constant_relative);
  Put(s[1], 31, 1, args.first_constant_relative);
  Put(s[2], 24, 5, args.vector_op);
  return s;
}

Slot AluScalarConstantRegister(uint32_t scalar_op, uint32_t scalar_dest, std::string_view mask,
                               uint32_t constant, char constant_component, uint32_t reg,
                               char reg_component, bool negate) {
  // The low bit of the register number lives in the low bit of the scalar opcode.
  const uint32_t opcode = (scalar_op & ~1u) | (reg & 1);
  Slot s{0, 0, 0};
  Put(s[0], 8, 6, scalar_dest);
  Put(s[0], 20, 4, Mask(mask));
  Put(s[0], 26, 6, opcode);
  Put(s[1], 0, 2, Letter(reg_component));
  Put(s[1], 2, 4, (reg >> 2) & 0xF);
  // Uses the same encoding as the first letter of a two-letter ALU swizzle, while the register
  // component sits in the bottom field unchanged.
  Put(s[1], 6, 2, (Letter(constant_component) + 1) & 3);
  Put(s[1], 24, 1, negate);
  Put(s[2], 0, 8, constant);
  // This bit is the register flag of source 3 in Alu, but here it carries bit 1 of the register
  // number.
  Put(s[2], 29, 1, (reg >> 1) & 1);
  // Vector half: max r0, r0, r0 with no mask (a no-op); both its sources are registers.
  Put(s[2], 24, 5, 2);
  Put(s[2], 30, 1, 1);
  Put(s[2], 31, 1, 1);
  return s;
}

// Words writes exactly the reserved number of pairs, so an instruction beyond them would be lost
// without this stop.
Program& Program::AddCf(const Cf& cf) {
  if (cf_.size() >= 2 * size_t(cf_pairs_)) std::abort();  // more instructions than pairs
  cf_.push_back(cf);
  return *this;
}

Program& Program::Add(const Slot& slot) {
  slots_.push_back(slot);
  return *this;
}

// Unused control-flow places are filled with no-ops, so the instruction slots start right after 3
// dwords per pair however few were added. One pair and four slots give 3 + 12 = 15 dwords.
std::vector<uint32_t> Program::Words() const {
  std::vector<uint32_t> words;
  for (uint32_t k = 0; k < cf_pairs_; ++k) {
    const Cf a = 2 * k < cf_.size() ? cf_[2 * k] : Nop();
    const Cf b = 2 * k + 1 < cf_.size() ? cf_[2 * k + 1] : Nop();
    words.push_back(a.w0);
    // The middle dword is shared: its low half ends the first instruction and its high half begins
    // the second. The masks keep bits above the 16 used in w1 from spilling over.
    words.push_back((a.w1 & 0xFFFF) | ((b.w0 & 0xFFFF) << 16));
    words.push_back((b.w0 >> 16) | ((b.w1 & 0xFFFF) << 16));
  }
  for (const Slot& slot : slots_) words.insert(words.end(), slot.begin(), slot.end());
  return words;
}

// Reverses the four bytes of each word, so 0x11223344 becomes 0x44332211, and a second call
// restores the input. The vector is taken by value, which leaves the caller's copy as it was.
std::vector<uint32_t> ToGuestOrder(std::vector<uint32_t> words) {
  for (uint32_t& w : words) {
    w = (w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000) | (w << 24);
  }
  return words;
}

}  // namespace xenos_asm
