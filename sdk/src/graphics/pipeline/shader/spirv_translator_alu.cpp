// ALU instructions: the vector and the scalar half of each instruction, with the console's
// product rule (zero times anything is zero), its comparisons, predicate and address register
// writes and pixel kills.

#include <glslang/SPIRV/GLSL.std.450.h>

#include <bit>
#include <cfloat>
#include <limits>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {
namespace {

// Positions (in ascending component order) of the components of `mask`.
std::vector<uint32_t> Components(uint32_t mask) {
  // The result is empty for a zero mask, and bits above 3 are ignored. Mask 0b1010 gives {1, 3}.
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < 4; ++i) {
    if (mask >> i & 1) out.push_back(i);
  }
  return out;
}

// The index of component i among the components of `mask`.
uint32_t Ordinal(uint32_t mask, uint32_t i) {
  // Counts the set bits below bit i, which is the place of component i in a vector packed to
  // `mask`. For mask 0b1101 and i = 2, the bits below are 0b01, so the answer is 1. The number is
  // meaningful only if bit i itself is set in the mask.
  return uint32_t(std::popcount(mask & ((1u << i) - 1)));
}

}  // namespace

// Returns the positions at which both operands certainly read the same value with the same
// modifiers. Zero is the cautious answer: callers then emit the full comparison or zero rule
// instead of a shortcut. A swizzle shorter than four repeats its last component, so {2} against
// {2, 1, 2, 3} gives 0b0101.
uint32_t SpirvShaderTranslator::SameOperandComponents(const DecodedOperand& a,
                                                      const DecodedOperand& b) {
  if (a.source != b.source || a.index != b.index || a.address_mode != b.address_mode ||
      a.negate != b.negate || a.abs != b.abs) {
    return 0;
  }
  // The lower bound of 1 keeps an operand with no components from wrapping the unsigned
  // subtraction.
  const uint32_t last_a = std::max(a.component_count, 1u) - 1;
  const uint32_t last_b = std::max(b.component_count, 1u) - 1;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (a.components[std::min(i, last_a)] == b.components[std::min(i, last_b)]) mask |= 1u << i;
  }
  return mask;
}

// The result is packed: it has one element for each bit of the mask, in ascending order. Under
// mask 0b1001, w is therefore element 1 and not element 3, and a one-bit mask gives a plain
// scalar.
spv::Id SpirvShaderTranslator::ReadOperandComponents(spv::Id value, const DecodedOperand& operand,
                                                     uint32_t mask) {
  return ApplySourceModifiers(SwizzleOperand(value, operand, mask), operand, false, false);
}

// Both magnitudes must already be absolute, because the smaller of them is zero exactly when a
// factor is zero; one comparison then covers both factors. NMin prefers the operand that is a
// number, so zero times NaN is caught as well. Zero times infinity, NaN by IEEE rules, becomes 0,
// and -2 times 0 becomes +0. If both factors are NaN the comparison fails and the product stays.
spv::Id SpirvShaderTranslator::ApplyZeroProductRule(spv::Id product, spv::Id abs_a, spv::Id abs_b) {
  const uint32_t n = ComponentCountOf(product);
  const spv::Id type = FloatType(n);
  const spv::Id smaller = Glsl(type, GLSLstd450NMin, abs_a, abs_b);
  return Select(type, Bin(spv::OpFOrdEqual, BoolType(n), smaller, const_float_0_[n - 1]),
                const_float_0_[n - 1], product);
}

void SpirvShaderTranslator::EmitPixelKill(spv::Id condition, uint8_t export_data_written) {
  SpirvBuilder::Conditional kill(condition, spv::SelectionControlMaskNone, *builder_);
  // The memory writes have to come before the demotion, since stores made by a helper invocation
  // have no effect.
  ExportToMemory(export_data_written);
  // The flag variable is optional, and a zero id means that there is none to set.
  if (var_kill_pixel_) Store(builder_->makeBoolConstant(true), var_kill_pixel_);
  // Demotion exists for fragments only; a vertex shader's kill has no pixel to kill. The
  // capability goes with the instruction, whatever the analysis found.
  if (features_.demote_to_helper && is_pixel_shader()) {
    builder_->addExtension("SPV_EXT_demote_to_helper_invocation");
    builder_->addCapability(spv::CapabilityDemoteToHelperInvocationEXT);
    // Demotion does not end the block, so the branch can still run on to its merge below.
    builder_->createNoResultOp(spv::OpDemoteToHelperInvocationEXT);
  }
  kill.Finish();
}

// Both halves are translated before either result is written, so the scalar half reads registers
// as they were before the vector half's write. The previous scalar is likewise replaced only after
// both translations, which lets the scalar half read the old value.
void SpirvShaderTranslator::ProcessAlu(const DecodedAlu& alu, uint8_t export_data_written) {
  if (IsAluNoEffect(alu)) return;
  SetInstructionPredicate(alu.predicated, alu.predicate_condition);
  bool vector_predicate = false, scalar_predicate = false;
  const spv::Id vector_value = TranslateVectorOperation(alu, export_data_written, vector_predicate);
  spv::Id scalar_value = TranslateScalarOperation(alu, export_data_written, scalar_predicate);
  // A zero id means that the scalar half computed nothing. The previous scalar then stays as it
  // is, and it is loaded only if some destination component needs it. A computed value is kept as
  // the previous scalar even when no register receives it.
  if (scalar_value) {
    EnsureOpenBlock();
    Store(scalar_value, var_previous_scalar_);
  } else if (alu.scalar_result.WritesAny()) {
    EnsureOpenBlock();
    scalar_value = Load(var_previous_scalar_);
  }
  WriteResult(alu.vector_result, vector_value, ExportStreamConstantOf(alu) != -1);
  WriteResult(alu.scalar_result, scalar_value, false);
  // This has to follow both writes, which belong under the predicate value tested at the start of
  // the instruction. Closing the conditional makes later predicated instructions test the new
  // value instead of continuing in a block chosen by the old one.
  if (vector_predicate || scalar_predicate) {
    predicate_written_in_exec_ = true;
    ClosePredicateConditional();
  }
}

// Returns one element for each written component in ascending order, or a single scalar for
// operations with one result, such as the dot products, however many components are written. A
// zero id means that there is no value. Predicate, address register and kill effects are emitted
// on the way, so they take place even without a value.
spv::Id SpirvShaderTranslator::TranslateVectorOperation(const DecodedAlu& alu,
                                                        uint8_t export_data_written,
                                                        bool& predicate_written) {
  predicate_written = false;
  SpirvBuilder& b = *builder_;
  const uint32_t opcode = alu.vector_opcode;
  const uint32_t flags = GetAluVectorOpInfo(opcode).flags;
  const uint32_t used = alu.vector_result.WrittenSelectorMask();
  // An operation with flags goes on even if nothing is written, so n, ft and bt may be 0 below.
  // Cases that use ft or index a constant by n - 1 rely on at least one written component.
  if (!used && !flags) return 0;
  const uint32_t n = uint32_t(std::popcount(used));
  const spv::Id ft = n ? FloatType(n) : 0;
  const spv::Id bt = n ? BoolType(n) : 0;
  const DecodedOperand* ops = alu.vector_operands;

  std::array<spv::Id, 3> loaded{};
  // Opcode 18 takes all its inputs from operand 0, so a second operand is not loaded.
  const uint32_t operand_count = opcode == 18 ? 1 : alu.vector_operand_count;
  for (uint32_t i = 0; i < operand_count && i < 3; ++i) loaded[i] = LoadOperandVector(ops[i]);
  EnsureOpenBlock();
  // The mask names component positions, not elements of the packed result. Reading an operand
  // again with another mask reuses its single load.
  auto read = [&](uint32_t i, uint32_t mask) {
    return ReadOperandComponents(loaded[i], ops[i], mask);
  };

  // V0 x V1 over `mask`, with the zero rule where the factors are not certainly the same.
  auto multiply = [&](uint32_t mask) -> spv::Id {
    const uint32_t count = uint32_t(std::popcount(mask));
    const spv::Id type = FloatType(count);
    const spv::Id a = read(0, mask);
    const spv::Id c = read(1, mask);
    spv::Id product = BinNC(spv::OpFMul, type, a, c);
    // A value multiplied by itself needs no rule, as zero times zero is already +0 and zero cannot
    // meet infinity or NaN. Only the remaining positions get the extra instructions.
    const uint32_t same = SameOperandComponents(ops[0], ops[1]) & mask;
    const uint32_t ruled = mask & ~same;
    if (!ruled) return product;
    if (ruled == mask) {
      return ApplyZeroProductRule(product, MakeAbsolute(a, ops[0]), MakeAbsolute(c, ops[1]));
    }
    const std::vector<uint32_t> positions = Components(ruled);
    std::vector<uint32_t> places;
    // Positions become element numbers in the packed vectors. With mask 0b1011 and y shared, the
    // ruled positions are {0, 3} and their places are {0, 2}.
    for (uint32_t p : positions) places.push_back(Ordinal(mask, p));
    auto take = [&](spv::Id v) {
      return places.size() == 1 ? Extract(v, places[0])
                                : Shuffle(FloatType(uint32_t(places.size())), v, v, places);
    };
    const spv::Id ruled_product = ApplyZeroProductRule(take(product), MakeAbsolute(take(a), ops[0]),
                                                       MakeAbsolute(take(c), ops[1]));
    if (places.size() == 1) return b.createCompositeInsert(ruled_product, product, type, places[0]);
    std::vector<uint32_t> indices;
    // Puts the ruled elements back among the untouched ones. Shuffle indices from `count` upward
    // select from the second vector, so count 3 with places {0, 2} gives {3, 1, 4}.
    for (uint32_t k = 0; k < count; ++k) {
      auto at = std::find(places.begin(), places.end(), k);
      indices.push_back(at == places.end() ? k : count + uint32_t(at - places.begin()));
    }
    return Shuffle(type, product, ruled_product, indices);
  };
  auto select_max_min = [&](spv::Op compare, uint32_t mask, spv::Id v0) -> spv::Id {
    // The caller passes v0 because opcode 29 has already read it with a wider mask. Where both
    // operands are the same the answer is v0 without a comparison. A NaN on either side makes the
    // ordered comparison false and selects v1.
    const uint32_t count = uint32_t(std::popcount(mask));
    const uint32_t same = SameOperandComponents(ops[0], ops[1]) & mask;
    if (same == mask) return v0;
    const spv::Id v1 = read(1, mask);
    if (!same) {
      return Select(FloatType(count), Bin(compare, BoolType(count), v0, v1), v0, v1);
    }
    // Mixed case: shared components pass straight through and only the others are compared, one
    // scalar at a time.
    std::vector<spv::Id> parts;
    for (uint32_t p : Components(mask)) {
      const uint32_t k = Ordinal(mask, p);
      const spv::Id x = count == 1 ? v0 : Extract(v0, k);
      if (same >> p & 1) {
        parts.push_back(x);
      } else {
        const spv::Id y = count == 1 ? v1 : Extract(v1, k);
        parts.push_back(Select(type_float_[0], Bin(compare, type_bool_[0], x, y), x, y));
      }
    }
    return count == 1 ? parts[0] : b.createCompositeConstruct(FloatType(count), parts);
  };
  auto dot = [&](uint32_t mask) -> spv::Id {
    const spv::Id a = read(0, mask);
    const spv::Id c = read(1, mask);
    const uint32_t same = SameOperandComponents(ops[0], ops[1]);
    spv::Id sum = 0;
    // The position p doubles as the element index here, which holds only because the masks passed
    // in (0xF, 0x7 and 0x3) have no gaps. The first product starts the sum, and the others are
    // added from x upward.
    for (uint32_t p : Components(mask)) {
      const spv::Id x = Extract(a, p);
      const spv::Id y = Extract(c, p);
      spv::Id product = BinNC(spv::OpFMul, type_float_[0], x, y);
      if (!(same >> p & 1)) {
        product = ApplyZeroProductRule(product, MakeAbsolute(x, ops[0]), MakeAbsolute(y, ops[1]));
      }
      sum = sum ? BinNC(spv::OpFAdd, type_float_[0], sum, product) : product;
    }
    return sum;
  };
  auto compare_select = [&](spv::Op compare, spv::Id when_true, spv::Id when_false) {
    return Select(ft, Bin(compare, bt, read(0, used), read(1, used)), when_true, when_false);
  };
  auto condition_select = [&](spv::Op compare) {
    // Operand 0 is tested against zero in each component, choosing operand 1 if the test holds and
    // operand 2 if not. The comparisons passed in are ordered, so a NaN in operand 0 selects
    // operand 2.
    return Select(ft, Bin(compare, bt, read(0, used), const_float_0_[n - 1]), read(1, used),
                  read(2, used));
  };

  switch (opcode) {
    case 0:
      return BinNC(spv::OpFAdd, ft, read(0, used), read(1, used));
    case 1:
      return multiply(used);
    case 2:
      // On a tie this maximum returns operand 0, while the minimum below, using a strict
      // comparison, returns operand 1. The difference shows for +0 against -0.
      return select_max_min(spv::OpFOrdGreaterThanEqual, used, read(0, used));
    case 3:
      return select_max_min(spv::OpFOrdLessThan, used, read(0, used));
    case 4:
      return compare_select(spv::OpFOrdEqual, const_float_1_[n - 1], const_float_0_[n - 1]);
    case 5:
      return compare_select(spv::OpFOrdGreaterThan, const_float_1_[n - 1], const_float_0_[n - 1]);
    case 6:
      return compare_select(spv::OpFOrdGreaterThanEqual, const_float_1_[n - 1],
                            const_float_0_[n - 1]);
    case 7:
      // The unordered form makes a comparison with NaN count as not equal and give 1; the three
      // ordered comparisons above give 0 for it.
      return compare_select(spv::OpFUnordNotEqual, const_float_1_[n - 1], const_float_0_[n - 1]);
    case 8:
      return Glsl(ft, GLSLstd450Fract, read(0, used));
    case 9:
      return Glsl(ft, GLSLstd450Trunc, read(0, used));
    case 10:
      return Glsl(ft, GLSLstd450Floor, read(0, used));
    case 11:
      // The zero rule is applied to the product before the addition, so 0 times infinity plus 5 is
      // 5.
      return BinNC(spv::OpFAdd, ft, multiply(used), read(2, used));
    case 12:
      return condition_select(spv::OpFOrdEqual);
    case 13:
      return condition_select(spv::OpFOrdGreaterThanEqual);
    case 14:
      return condition_select(spv::OpFOrdGreaterThan);
    case 15:
      return dot(0xF);
    case 16:
      return dot(0x7);
    case 17:
      // Only the first component of operand 2 is added to the two-component dot product.
      return BinNC(spv::OpFAdd, type_float_[0], dot(0x3),
                   ReadOperandComponents(loaded[2], ops[2], 0x1));
    case 18: {
      // Cube-map face coordinates from (Z, X, Y) at positions x, z, w of operand 0.
      const spv::Id zxy = read(0, 0b1101);
      const spv::Id z = Extract(zxy, 0), x = Extract(zxy, 1), y = Extract(zxy, 2);
      // With abs and no negation the value is already its own magnitude. Abs combined with
      // negation gives a value of zero or less, so that still needs FAbs.
      const bool own_abs = ops[0].abs && !ops[0].negate;
      auto absolute = [&](spv::Id v) {
        return own_abs ? v : Glsl(type_float_[0], GLSLstd450FAbs, v);
      };
      const spv::Id az = absolute(z), ax = absolute(x), ay = absolute(y);
      auto negate = [&](spv::Id v) {
        return b.CreateUnaryOpNoContraction(spv::OpFNegate, type_float_[0], v);
      };
      auto less_zero = [&](spv::Id v) {
        return Bin(spv::OpFOrdLessThan, type_bool_[0], v, const_float_0_[0]);
      };
      auto pick = [&](spv::Id v, float if_negative, float otherwise) {
        return Select(type_float_[0], less_zero(v), Float(if_negative), Float(otherwise));
      };
      // Per face: the used components of (x, y, z before doubling, w).
      auto face = [&](int axis) {
        // Has to be called while the branch for its axis is open, because the instructions land in
        // the current block. Unused components keep a zero id and emit nothing.
        std::array<spv::Id, 4> c{};
        if (axis == 2) {  // Z major
          if (used & 1) c[0] = negate(y);
          if (used & 2) c[1] = Select(type_float_[0], less_zero(z), negate(x), x);
          if (used & 4) c[2] = z;
          // The fourth component is the face number: 4 or 5 for Z, 2 or 3 for Y and 0 or 1 for X,
          // the odd one being the negative side.
          if (used & 8) c[3] = pick(z, 5.0f, 4.0f);
        } else if (axis == 1) {  // Y major
          if (used & 1) c[0] = Select(type_float_[0], less_zero(y), negate(z), z);
          if (used & 2) c[1] = x;
          if (used & 4) c[2] = y;
          if (used & 8) c[3] = pick(y, 3.0f, 2.0f);
        } else {  // X major
          if (used & 1) c[0] = negate(y);
          if (used & 2) c[1] = Select(type_float_[0], less_zero(x), z, negate(z));
          if (used & 4) c[2] = x;
          if (used & 8) c[3] = pick(x, 1.0f, 0.0f);
        }
        return c;
      };
      // Ties go to Z first, then to Y, then to X, so (1, 1, 1) falls on face 4. A NaN in z fails
      // both comparisons and leaves the choice to the other two axes.
      const spv::Id z_major = Bin(spv::OpLogicalAnd, type_bool_[0],
                                  Bin(spv::OpFOrdGreaterThanEqual, type_bool_[0], az, ax),
                                  Bin(spv::OpFOrdGreaterThanEqual, type_bool_[0], az, ay));
      SpirvBuilder::Conditional outer(z_major, spv::SelectionControlMaskNone, b);
      const std::array<spv::Id, 4> z_face = face(2);
      outer.BeginElse();
      SpirvBuilder::Conditional inner(Bin(spv::OpFOrdGreaterThanEqual, type_bool_[0], ay, ax),
                                      spv::SelectionControlMaskNone, b);
      const std::array<spv::Id, 4> y_face = face(1);
      inner.BeginElse();
      const std::array<spv::Id, 4> x_face = face(0);
      inner.Finish();
      // The inner phis must be made between the two Finish calls. Their results are defined in the
      // outer else branch, and the outer phis take them from there.
      std::array<spv::Id, 4> yx{};
      for (uint32_t k = 0; k < 4; ++k) {
        if (used >> k & 1) yx[k] = inner.MergePhi(y_face[k], x_face[k]);
      }
      outer.Finish();
      std::array<spv::Id, 4> merged{};
      for (uint32_t k = 0; k < 4; ++k) {
        if (used >> k & 1) merged[k] = outer.MergePhi(z_face[k], yx[k]);
      }
      std::vector<spv::Id> parts;
      for (uint32_t k = 0; k < 4; ++k) {
        if (!(used >> k & 1)) continue;
        // The major axis is doubled once after the merge instead of in each branch. For x = 0.5, y
        // = -0.25, z = -2 the Z face gives (0.25, -0.5, -2, 5), and the result is (0.25, -0.5, -4,
        // 5).
        parts.push_back(k == 2 ? BinNC(spv::OpFMul, type_float_[0], merged[k], Float(2.0f))
                               : merged[k]);
      }
      if (parts.empty()) return 0;
      return parts.size() == 1 ? parts[0] : b.createCompositeConstruct(ft, parts);
    }
    case 19: {
      const spv::Id whole = ApplySourceModifiers(loaded[0], ops[0], false, false);
      const uint32_t last = std::max(ops[0].component_count, 1u) - 1;
      // Collects the distinct source components named by the swizzle, so repeats cost nothing:
      // xxyy gives 0b0011 and a single NMax. This works on the unswizzled vector, hence the
      // modifiers applied to it as a whole above. NMax passes over NaN, so the result is NaN only
      // if all the named components are.
      uint32_t named = 0;
      for (uint32_t i = 0; i < 4; ++i) named |= 1u << ops[0].components[std::min(i, last)];
      spv::Id result = 0;
      for (uint32_t c : Components(named)) {
        const spv::Id v = Extract(whole, c);
        result = result ? Glsl(type_float_[0], GLSLstd450NMax, result, v) : v;
      }
      return result;
    }
    case 20:
    case 21:
    case 22:
    case 23: {
      // The table order is equal, not equal, greater, greater or equal. The kill and select tables
      // put not equal last, so the tables are not interchangeable.
      static constexpr spv::Op kCompare[] = {spv::OpFOrdEqual, spv::OpFUnordNotEqual,
                                             spv::OpFOrdGreaterThan, spv::OpFOrdGreaterThanEqual};
      const spv::Op compare = kCompare[opcode - 20];
      // The predicate comes from w and the returned value from x, so x is read only when a result
      // is written. With both, w is element 1; with w alone the value is a scalar and cannot be
      // extracted from.
      const uint32_t mask = used ? 0b1001 : 0b1000;
      const spv::Id a = read(0, mask);
      const spv::Id c = read(1, mask);
      const uint32_t w = used ? 1 : 0;
      auto at = [&](spv::Id v, uint32_t k) { return mask == 0b1000 ? v : Extract(v, k); };
      const spv::Id predicate =
          Bin(spv::OpLogicalAnd, type_bool_[0],
              Bin(spv::OpFOrdEqual, type_bool_[0], at(a, w), const_float_0_[0]),
              Bin(compare, type_bool_[0], at(c, w), const_float_0_[0]));
      Store(predicate, var_predicate_);
      predicate_written = true;
      if (!used) return 0;
      const spv::Id ax = Extract(a, 0);
      const spv::Id condition = Bin(spv::OpLogicalAnd, type_bool_[0],
                                    Bin(spv::OpFOrdEqual, type_bool_[0], ax, const_float_0_[0]),
                                    Bin(compare, type_bool_[0], Extract(c, 0), const_float_0_[0]));
      // Gives 0 where the x test passes and x + 1 where it does not. For opcode 20, x values of 0
      // and 0 give -1 + 1 = 0, while an operand 0 x of 2 gives 3 whatever operand 1 holds.
      return BinNC(spv::OpFAdd, type_float_[0], Select(type_float_[0], condition, Float(-1.0f), ax),
                   const_float_1_[0]);
    }
    case 24:
    case 25:
    case 26:
    case 27: {
      static constexpr spv::Op kCompare[] = {spv::OpFOrdEqual, spv::OpFOrdGreaterThan,
                                             spv::OpFOrdGreaterThanEqual, spv::OpFUnordNotEqual};
      // All four components are compared whatever the write mask says, and one match is enough to
      // kill.
      const spv::Id any =
          b.createUnaryOp(spv::OpAny, type_bool_[0],
                          Bin(kCompare[opcode - 24], type_bool_[3], read(0, 0xF), read(1, 0xF)));
      EmitPixelKill(any, export_data_written);
      return used ? const_float_0_[0] : 0;
    }
    case 28: {
      // Operand 0 supplies y and z, operand 1 supplies y and w, and x is the constant 1. Each is
      // read only for the components written. With used = 0b1010, operand 0 yields a scalar y and
      // operand 1 a pair whose element 1 is w.
      const spv::Id a = (used & 0b0110) ? read(0, used & 0b0110) : 0;
      const spv::Id c = (used & 0b1010) ? read(1, used & 0b1010) : 0;
      auto from = [&](spv::Id v, uint32_t mask, uint32_t component) {
        return std::popcount(mask) == 1 ? v : Extract(v, Ordinal(mask, component));
      };
      std::vector<spv::Id> parts;
      if (used & 1) parts.push_back(const_float_1_[0]);
      if (used & 2) {
        const spv::Id y0 = from(a, used & 0b0110, 1);
        const spv::Id y1 = from(c, used & 0b1010, 1);
        spv::Id product = BinNC(spv::OpFMul, type_float_[0], y0, y1);
        if (!(SameOperandComponents(ops[0], ops[1]) & 2)) {
          product =
              ApplyZeroProductRule(product, MakeAbsolute(y0, ops[0]), MakeAbsolute(y1, ops[1]));
        }
        parts.push_back(product);
      }
      if (used & 4) parts.push_back(from(a, used & 0b0110, 2));
      if (used & 8) parts.push_back(from(c, used & 0b1010, 3));
      return parts.size() == 1 ? parts[0] : b.createCompositeConstruct(ft, parts);
    }
    case 29: {
      // The address register needs w even when w is not written. As the highest position it is the
      // last element of the packed read.
      const uint32_t mask = used | 0b1000;
      const spv::Id full = read(0, mask);
      const uint32_t count = uint32_t(std::popcount(mask));
      const spv::Id w = count == 1 ? full : Extract(full, count - 1);
      // Rounds to the nearest integer with halves going up, so 3.5 gives 4. Clamping before the
      // conversion keeps the value in integer range: 300 becomes 255, and NClamp turns NaN into
      // -256.
      const spv::Id a0 = Glsl(
          type_float_[0], GLSLstd450NClamp,
          Glsl(type_float_[0], GLSLstd450Floor, BinNC(spv::OpFAdd, type_float_[0], w, Float(0.5f))),
          Float(-256.0f), Float(255.0f));
      Store(b.createUnaryOp(spv::OpConvertFToS, type_int_[0], a0), var_address_register_);
      if (!used) return 0;
      spv::Id v0 = full;
      // Drops the w that was read only for the address, so that v0 matches the written components.
      // For used = 0b0011 the read has three elements and the first two are kept.
      if (!(used & 8)) {
        std::vector<uint32_t> first;
        for (uint32_t k = 0; k < n; ++k) first.push_back(k);
        v0 = n == 1 ? Extract(full, 0) : Shuffle(ft, full, full, first);
      }
      return select_max_min(spv::OpFOrdGreaterThanEqual, used, v0);
    }
    default:
      EmitTranslationError("Unknown ALU vector operation", true);
      return 0;
  }
}

// Returns a single float, or a zero id when nothing is computed, on which ProcessAlu falls back to
// the previous scalar. Predicate writes are reported through the reference argument so that the
// caller can close its conditional.
spv::Id SpirvShaderTranslator::TranslateScalarOperation(const DecodedAlu& alu,
                                                        uint8_t export_data_written,
                                                        bool& predicate_written) {
  predicate_written = false;
  SpirvBuilder& b = *builder_;
  const uint32_t opcode = alu.scalar_opcode;
  const spv::Id f = type_float_[0];
  const spv::Id boolean = type_bool_[0];
  const DecodedOperand* ops = alu.scalar_operands;
  if (opcode == 41 || opcode > 50) {
    EmitTranslationError("Unknown ALU scalar operation", true);
    return 0;
  }
  if (opcode == kAluScalarRetainPrev) return 0;

  std::array<spv::Id, 2> loaded{};
  for (uint32_t i = 0; i < alu.scalar_operand_count && i < 2; ++i) {
    loaded[i] = LoadOperandVector(ops[i]);
  }
  EnsureOpenBlock();
  // s0 and s1 are the first two components of operand 0 and t0 is the first of operand 1. Each
  // call emits its instructions anew, so cases that need a value more than once hold it in a
  // local.
  auto s0 = [&] { return ReadOperandComponents(loaded[0], ops[0], 0x1); };
  auto s1 = [&] { return ReadOperandComponents(loaded[0], ops[0], 0x2); };
  auto t0 = [&] { return ReadOperandComponents(loaded[1], ops[1], 0x1); };
  auto ps = [&] { return Load(var_previous_scalar_); };
  const uint32_t last = std::max(ops[0].component_count, 1u) - 1;
  // Both components share one operand and its modifiers, so comparing the swizzle is enough. A
  // one-component operand counts as the same, because its only component is repeated.
  const bool same_s0_s1 = ops[0].components[0] == ops[0].components[std::min(1u, last)];
  const spv::Id flt_max = Float(FLT_MAX);
  const spv::Id minus_flt_max = Float(-FLT_MAX);
  const spv::Id infinity = Float(std::numeric_limits<float>::infinity());
  const spv::Id minus_infinity = Float(-std::numeric_limits<float>::infinity());
  auto product = [&](spv::Id x, const DecodedOperand& ox, spv::Id y, const DecodedOperand& oy,
                     bool rule) {
    const spv::Id p = BinNC(spv::OpFMul, f, x, y);
    return rule ? ApplyZeroProductRule(p, MakeAbsolute(x, ox), MakeAbsolute(y, oy)) : p;
  };
  auto with_ps = [&](spv::Id x, spv::Id prev) {
    const spv::Id p = BinNC(spv::OpFMul, f, x, prev);
    // The previous scalar has no operand modifiers, so its magnitude is taken explicitly.
    return ApplyZeroProductRule(p, MakeAbsolute(x, ops[0]), Glsl(f, GLSLstd450FAbs, prev));
  };
  auto set_predicate = [&](spv::Id value) {
    Store(value, var_predicate_);
    predicate_written = true;
  };
  auto compare_zero = [&](spv::Op op, spv::Id v) { return Bin(op, boolean, v, const_float_0_[0]); };
  auto clamp_infinities = [&](spv::Id r) {
    // Infinities become the largest finite value of the same sign. NaN fails both equality tests
    // and passes through.
    r = Select(f, Bin(spv::OpFOrdEqual, boolean, r, minus_infinity), minus_flt_max, r);
    return Select(f, Bin(spv::OpFOrdEqual, boolean, r, infinity), flt_max, r);
  };
  auto flush_infinities = [&](spv::Id r) {
    // Positive infinity becomes +0. Negative infinity is matched and replaced as bits, which
    // yields -0 and so keeps the sign.
    r = Select(f, Bin(spv::OpFOrdEqual, boolean, r, infinity), const_float_0_[0], r);
    const spv::Id bits = b.createUnaryOp(spv::OpBitcast, type_uint_[0], r);
    const spv::Id flushed =
        Select(type_uint_[0], Bin(spv::OpIEqual, boolean, bits, Uint(0xFF800000u)),
               Uint(0x80000000u), bits);
    return b.createUnaryOp(spv::OpBitcast, f, flushed);
  };
  auto reciprocal = [&](spv::Id v) { return BinNC(spv::OpFDiv, f, const_float_1_[0], v); };
  auto set_a0 = [&](spv::Id v) {
    // Rounds down; a caller that wants the nearest integer adds 0.5 first. The clamp comes before
    // the conversion so that the float fits an integer.
    const spv::Id a0 =
        Glsl(f, GLSLstd450NClamp, Glsl(f, GLSLstd450Floor, v), Float(-256.0f), Float(255.0f));
    Store(b.createUnaryOp(spv::OpConvertFToS, type_int_[0], a0), var_address_register_);
  };
  auto maximum = [&](spv::Id x, spv::Id y) {
    // When both components are the same, y is not used and callers pass a zero id for it.
    if (same_s0_s1) return x;
    return Select(f, Bin(spv::OpFOrdGreaterThanEqual, boolean, x, y), x, y);
  };

  switch (opcode) {
    case 0:
      return BinNC(spv::OpFAdd, f, s0(), s1());
    case 1:
      return BinNC(spv::OpFAdd, f, s0(), ps());
    case 2: {
      const auto [x, y] = ExtractOperandPair(loaded[0], ops[0], false, false);
      return product(x, ops[0], y, ops[0], !same_s0_s1);
    }
    case 3:
      return with_ps(s0(), ps());
    case 4: {
      // S0 x PS, unless PS is -FLT_MAX or either value is not finite, or S1 is not positive.
      const spv::Id prev = ps();
      const spv::Id y = s1();
      const spv::Id abs_prev = Glsl(f, GLSLstd450FAbs, prev);
      const bool own_negative_abs = ops[0].abs && ops[0].negate;
      // An operand with both abs and negate is already minus its magnitude, so no further
      // instructions are needed.
      const spv::Id minus_abs_y =
          own_negative_abs
              ? y
              : b.CreateUnaryOpNoContraction(spv::OpFNegate, f, Glsl(f, GLSLstd450FAbs, y));
      auto finite = [&](spv::Id minus_abs) {
        // Minus infinity lies below -FLT_MAX and NaN fails an ordered comparison, so one test
        // rejects both.
        return Bin(spv::OpFOrdGreaterThanEqual, boolean, minus_abs, minus_flt_max);
      };
      // The unordered comparison lets NaN through here; the finite test on the previous scalar
      // rejects it next.
      spv::Id condition = Bin(spv::OpFUnordNotEqual, boolean, prev, minus_flt_max);
      condition = Bin(spv::OpLogicalAnd, boolean, condition,
                      finite(b.CreateUnaryOpNoContraction(spv::OpFNegate, f, abs_prev)));
      condition = Bin(spv::OpLogicalAnd, boolean, condition, finite(minus_abs_y));
      condition = Bin(spv::OpLogicalAnd, boolean, condition,
                      Bin(spv::OpFOrdGreaterThan, boolean, y, const_float_0_[0]));
      SpirvBuilder::Conditional valid(condition, spv::SelectionControlMaskNone, b);
      const spv::Id x = same_s0_s1 ? y : s0();
      const spv::Id p = BinNC(spv::OpFMul, f, x, prev);
      const spv::Id ruled = ApplyZeroProductRule(p, MakeAbsolute(x, ops[0]), abs_prev);
      valid.Finish();
      // A previous scalar of 3 with S1 = 2 and S0 = 0.5 gives 1.5, while S1 = 0 gives -FLT_MAX.
      // That value becomes the new previous scalar, so the next instruction of this kind sees it
      // and also returns -FLT_MAX: once failed, a chain stays failed.
      return valid.MergePhi(ruled, minus_flt_max);
    }
    case 5:
      return maximum(s0(), same_s0_s1 ? 0 : s1());
    case 6: {
      const spv::Id x = s0();
      if (same_s0_s1) return x;
      const spv::Id y = s1();
      // A tie or a NaN selects the second component, as in the vector minimum.
      return Select(f, Bin(spv::OpFOrdLessThan, boolean, x, y), x, y);
    }
    case 7:
    case 8:
    case 9:
    case 10: {
      static constexpr spv::Op kCompare[] = {spv::OpFOrdEqual, spv::OpFOrdGreaterThan,
                                             spv::OpFOrdGreaterThanEqual, spv::OpFUnordNotEqual};
      return Select(f, compare_zero(kCompare[opcode - 7], s0()), const_float_1_[0],
                    const_float_0_[0]);
    }
    case 11:
      return Glsl(f, GLSLstd450Fract, s0());
    case 12:
      return Glsl(f, GLSLstd450Trunc, s0());
    case 13:
      return Glsl(f, GLSLstd450Floor, s0());
    case 14:
      return Glsl(f, GLSLstd450Exp2, s0());
    case 15: {
      const spv::Id r = Glsl(f, GLSLstd450Log2, s0());
      // The logarithm of zero is minus infinity, which is replaced by -FLT_MAX here; opcode 16
      // returns it unchanged.
      return Select(f, Bin(spv::OpFOrdEqual, boolean, r, minus_infinity), minus_flt_max, r);
    }
    case 16:
      return Glsl(f, GLSLstd450Log2, s0());
    case 17:
      // The three reciprocals differ only in how they treat infinities. For an input of +0, opcode
      // 17 gives FLT_MAX, 18 gives 0 and 19 gives infinity. The inverse square roots below follow
      // the same order.
      return clamp_infinities(reciprocal(s0()));
    case 18:
      return flush_infinities(reciprocal(s0()));
    case 19:
      return reciprocal(s0());
    case 20:
      return clamp_infinities(Glsl(f, GLSLstd450InverseSqrt, s0()));
    case 21:
      return flush_infinities(Glsl(f, GLSLstd450InverseSqrt, s0()));
    case 22:
      return Glsl(f, GLSLstd450InverseSqrt, s0());
    case 23:
    case 24: {
      const spv::Id x = s0();
      // Opcode 23 rounds to the nearest integer and 24 rounds down, so 2.7 sets the address to 3
      // or 2. The returned value is the maximum of the unrounded components.
      set_a0(opcode == 23 ? BinNC(spv::OpFAdd, f, x, Float(0.5f)) : x);
      return maximum(x, same_s0_s1 ? 0 : s1());
    }
    case 25:
      return BinNC(spv::OpFSub, f, s0(), s1());
    case 26:
      return BinNC(spv::OpFSub, f, s0(), ps());
    case 27:
    case 28:
    case 29:
    case 30: {
      static constexpr spv::Op kCompare[] = {spv::OpFOrdEqual, spv::OpFUnordNotEqual,
                                             spv::OpFOrdGreaterThan, spv::OpFOrdGreaterThanEqual};
      const spv::Id predicate = compare_zero(kCompare[opcode - 27], s0());
      set_predicate(predicate);
      // The result is the opposite of the predicate: 0 where it was set and 1 where it was
      // cleared.
      return Select(f, predicate, const_float_0_[0], const_float_1_[0]);
    }
    case 31: {
      const spv::Id x = s0();
      const spv::Id predicate = Bin(spv::OpFOrdEqual, boolean, x, const_float_1_[0]);
      set_predicate(predicate);
      // An input of 1 sets the predicate and returns 0, an input of 0 clears it and returns 1, and
      // other values clear it and come back unchanged.
      return Select(f, predicate, const_float_0_[0],
                    Select(f, compare_zero(spv::OpFOrdEqual, x), const_float_1_[0], x));
    }
    case 32: {
      // Subtracts one and sets the predicate once nothing positive is left. An input of 3 returns
      // 2 with the predicate false; 1 and 0.5 both return 0 with it true.
      const spv::Id d = BinNC(spv::OpFSub, f, s0(), const_float_1_[0]);
      const spv::Id predicate = compare_zero(spv::OpFOrdLessThanEqual, d);
      set_predicate(predicate);
      return Select(f, predicate, const_float_0_[0], d);
    }
    case 33:
      set_predicate(b.makeBoolConstant(false));
      // FLT_MAX minus 1 rounds back to FLT_MAX, so feeding this value to opcode 32 leaves the
      // predicate false.
      return flt_max;
    case 34: {
      const spv::Id x = s0();
      const spv::Id predicate = compare_zero(spv::OpFOrdEqual, x);
      set_predicate(predicate);
      return Select(f, predicate, const_float_0_[0], x);
    }
    case 35:
    case 36:
    case 37:
    case 38:
    case 39: {
      const spv::Id x = s0();
      spv::Id condition;
      // Opcode 39 tests for equality with one, the other four compare with zero. The kill takes
      // effect inside EmitPixelKill, and the scalar result is 0 whether or not the test passed.
      if (opcode == 39) {
        condition = Bin(spv::OpFOrdEqual, boolean, x, const_float_1_[0]);
      } else {
        static constexpr spv::Op kCompare[] = {spv::OpFOrdEqual, spv::OpFOrdGreaterThan,
                                               spv::OpFOrdGreaterThanEqual, spv::OpFUnordNotEqual};
        condition = compare_zero(kCompare[opcode - 35], x);
      }
      EmitPixelKill(condition, export_data_written);
      return const_float_0_[0];
    }
    case 40:
      return Glsl(f, GLSLstd450Sqrt, s0());
    case 42:
    case 43: {
      // The factors come from two separate operands, so source, index, addressing and modifiers
      // must match as well as the first component before the zero rule can be left out.
      const bool identical = ops[0].source == ops[1].source && ops[0].index == ops[1].index &&
                             ops[0].address_mode == ops[1].address_mode &&
                             ops[0].negate == ops[1].negate && ops[0].abs == ops[1].abs &&
                             ops[0].components[0] == ops[1].components[0];
      return product(s0(), ops[0], t0(), ops[1], !identical);
    }
    case 44:
    case 45:
      // Opcodes 42 to 47 come in pairs that share one translation, with the second value taken
      // from operand 1 instead of from the second component of operand 0.
      return BinNC(spv::OpFAdd, f, s0(), t0());
    case 46:
    case 47:
      return BinNC(spv::OpFSub, f, s0(), t0());
    case 48:
      // The input goes to Sin, and below to Cos, as it stands, so it is taken as radians.
      return Glsl(f, GLSLstd450Sin, s0());
    case 49:
      return Glsl(f, GLSLstd450Cos, s0());
    default:
      return 0;
  }
}

}  // namespace rex::graphics
