// Conversions between 32-bit floats and the Xenos small unsigned float formats: 7e3 (10-bit
// colour channels) and 20e4 (24-bit depth), emitted as integer arithmetic on the bit patterns.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {
namespace {

// Shorthand for emitting 32-bit unsigned arithmetic. `b` must stay the first member, because the
// type ids below are initialised through it in declaration order. Subtraction wraps modulo 2^32,
// which the conversions use to carry negative exponents.
struct Ops {
  SpirvBuilder& b;
  spv::Id glsl;
  spv::Id u = b.makeUintType(32);
  spv::Id i = b.makeIntType(32);
  spv::Id f = b.makeFloatType(32);
  spv::Id boolean = b.makeBoolType();

  spv::Id C(uint32_t value) { return b.makeUintConstant(value); }
  // The result type is fixed to uint, so comparisons, which yield booleans, go through createBinOp
  // directly.
  spv::Id Bin(spv::Op op, spv::Id x, spv::Id y) { return b.createBinOp(op, u, x, y); }
  spv::Id Bfe(spv::Id x, spv::Id offset, spv::Id count) {
    return b.createTriOp(spv::OpBitFieldUExtract, u, x, offset, count);
  }
  spv::Id Bfi(spv::Id base, spv::Id insert, spv::Id offset, spv::Id count) {
    return b.CreateQuadOp(spv::OpBitFieldInsert, u, base, insert, offset, count);
  }
  spv::Id Select(spv::Id condition, spv::Id x, spv::Id y) {
    return b.createTriOp(spv::OpSelect, u, condition, x, y);
  }
  spv::Id UMin(spv::Id x, spv::Id y) { return b.CallGlslStd450(u, glsl, GLSLstd450UMin, x, y); }
  spv::Id FindUMsb(spv::Id x) {
    // For 0 the instruction returns -1, seen here as 0xFFFFFFFF; callers replace what they derive
    // from it.
    return b.createUnaryOp(spv::OpBitcast, u, b.CallGlslStd450(i, glsl, GLSLstd450FindUMsb, x));
  }
  // The input as uint bits unless it already is an unsigned integer.
  spv::Id AsUint(spv::Id value) {
    const spv::Id type = b.getTypeId(value);
    if (b.isUintType(type)) return value;
    return b.createUnaryOp(spv::OpBitcast, u, value);
  }
};

}  // namespace

spv::Id SpirvShaderTranslator::PackClampedFloatTo7e3(SpirvBuilder& builder, spv::Id value,
                                                     spv::Id glsl) {
  Ops o{builder, glsl};
  const spv::Id x = o.AsUint(value);
  // Below 0.25 the result has exponent field 0, so the implicit leading 1 is made explicit and the
  // significand shifted right. For 0.125 the float exponent is 124, the shift 125 - 124 = 1, and
  // 0x800000 becomes 0x400000, giving 0x40 after packing. The cap of 24 clears the 24-bit
  // significand completely and keeps the shift below 32, where it would be undefined.
  const spv::Id denormal = o.Bin(
      spv::OpShiftRightLogical, o.Bfi(x, o.C(1), o.C(23), o.C(9)),
      o.UMin(o.Bin(spv::OpISub, o.C(125), o.Bin(spv::OpShiftRightLogical, x, o.C(23))), o.C(24)));
  // Rebases the exponent by 124, so 1.0 (0x3F800000) becomes 0x01800000 and packs to 0x180.
  const spv::Id normal = o.Bin(spv::OpISub, x, o.C(0x3E000000));
  const spv::Id biased = o.Select(
      builder.createBinOp(spv::OpULessThan, o.boolean, x, o.C(0x3E800000)), denormal, normal);
  // Rounds to nearest even: the 16 dropped bits gain 0x7FFF, plus 1 if the lowest kept bit is odd,
  // so an exact half carries only from an odd value. A mantissa carry moves into the exponent by
  // itself.
  const spv::Id rounded =
      o.Bin(spv::OpIAdd, o.Bin(spv::OpIAdd, biased, o.C(0x7FFF)), o.Bfe(biased, o.C(16), o.C(1)));
  return o.Bfe(rounded, o.C(16), o.C(10));
}

spv::Id SpirvShaderTranslator::PackFloatTo7e3(SpirvBuilder& builder, spv::Id value, spv::Id glsl) {
  const spv::Id f = builder.makeFloatType(32);
  if (!builder.isFloatType(builder.getTypeId(value))) {
    value = builder.createUnaryOp(spv::OpBitcast, f, value);
  }
  // The upper bound is the largest code, 0x3FF; 32.0 would overflow the 10 bits and pack to 0.
  // NClamp turns NaN into the lower bound, 0.
  value = builder.CallGlslStd450(f, glsl, GLSLstd450NClamp, value, builder.makeFloatConstant(0.0f),
                                 builder.makeFloatConstant(31.875f));
  return PackClampedFloatTo7e3(builder, value, glsl);
}

spv::Id SpirvShaderTranslator::Unpack7e3ToFloat(SpirvBuilder& builder, spv::Id packed,
                                                uint32_t offset, bool result_as_uint,
                                                spv::Id glsl) {
  Ops o{builder, glsl};
  const spv::Id e = o.Bfe(packed, o.C(offset + 7), o.C(3));
  const spv::Id m = o.Bfe(packed, o.C(offset), o.C(7));
  const spv::Id k = o.FindUMsb(m);
  // A number with exponent field 0 is normalised: its top set bit k moves to bit 7, where the
  // exponent insertion below overwrites it as the implicit 1. For m = 0x40, k is 6, de is 0 and
  // the result is 0x3E000000, or 0.125.
  spv::Id de = o.Bin(spv::OpISub, k, o.C(6));
  spv::Id dm = o.Bin(spv::OpShiftLeftLogical, m, o.Bin(spv::OpISub, o.C(7), k));
  const spv::Id m_nonzero = builder.createBinOp(spv::OpINotEqual, o.boolean, m, o.C(0));
  // 0xFFFFFF84 is -124, which cancels the bias added below, so a zero mantissa gives exactly +0.0.
  de = o.Select(m_nonzero, de, o.C(0xFFFFFF84));
  dm = o.Select(m_nonzero, dm, o.C(0));
  const spv::Id e_nonzero = builder.createBinOp(spv::OpINotEqual, o.boolean, e, o.C(0));
  const spv::Id exponent = o.Select(e_nonzero, e, de);
  const spv::Id mantissa = o.Select(e_nonzero, m, dm);
  // Builds exponent and mantissa as 15 adjacent bits, then shifts them into float position: 0x180
  // has e = 3, so 127 << 7 = 0x3F80 becomes 0x3F800000, or 1.0.
  const spv::Id bits =
      o.Bin(spv::OpShiftLeftLogical,
            o.Bfi(mantissa, o.Bin(spv::OpIAdd, exponent, o.C(124)), o.C(7), o.C(8)), o.C(16));
  return result_as_uint ? bits : builder.createUnaryOp(spv::OpBitcast, o.f, bits);
}

spv::Id SpirvShaderTranslator::PackDepthTo20e4(SpirvBuilder& builder, spv::Id value,
                                               bool round_to_nearest_even, bool remap,
                                               spv::Id glsl) {
  Ops o{builder, glsl};
  // Remapping lowers the exponent bias by one, which doubles the value while packing: 0.5 with
  // remap and 1.0 without both give 0xF00000. The input is not clamped here; 2.0 without remap
  // would wrap to 0.
  const uint32_t r = remap ? 1 : 0;
  const spv::Id x = o.AsUint(value);
  // The same explicit-leading-1 shift as in the 7e3 packing, used below 2^-14, or below 2^-15 with
  // remap.
  const spv::Id denormal =
      o.Bin(spv::OpShiftRightLogical, o.Bfi(x, o.C(1), o.C(23), o.C(9)),
            o.UMin(o.Bin(spv::OpISub, o.C(113 - r), o.Bin(spv::OpShiftRightLogical, x, o.C(23))),
                   o.C(24)));
  const spv::Id normal = o.Bin(spv::OpISub, x, o.C((112 - r) << 23));
  spv::Id biased = o.Select(
      builder.createBinOp(spv::OpULessThan, o.boolean, x, o.C(remap ? 0x38000000 : 0x38800000)),
      denormal, normal);
  if (round_to_nearest_even) {
    // Three bits are dropped, so a half is 4: adding 3 plus the lowest kept bit carries a tie only
    // from an odd value. Without this step the result is truncated.
    biased = o.Bin(spv::OpIAdd, o.Bin(spv::OpIAdd, biased, o.C(3)), o.Bfe(biased, o.C(3), o.C(1)));
  }
  return o.Bfe(biased, o.C(3), o.C(24));
}

spv::Id SpirvShaderTranslator::Unpack20e4ToDepth(SpirvBuilder& builder, spv::Id packed,
                                                 uint32_t offset, bool remap, bool result_as_uint,
                                                 spv::Id glsl) {
  Ops o{builder, glsl};
  const uint32_t r = remap ? 1 : 0;
  const spv::Id e = o.Bfe(packed, o.C(offset + 20), o.C(4));
  const spv::Id m = o.Bfe(packed, o.C(offset), o.C(20));
  const spv::Id k = o.FindUMsb(m);
  // Normalises as in Unpack7e3ToFloat, with the top set bit moved to bit 20.
  spv::Id de = o.Bin(spv::OpISub, k, o.C(19));
  spv::Id dm = o.Bin(spv::OpShiftLeftLogical, m, o.Bin(spv::OpISub, o.C(20), k));
  const spv::Id m_nonzero = builder.createBinOp(spv::OpINotEqual, o.boolean, m, o.C(0));
  // Cancels the bias added below, so zero stays zero with either remap setting.
  de = o.Select(m_nonzero, de, o.C(uint32_t(-int32_t(112 - r))));
  dm = o.Select(m_nonzero, dm, o.C(0));
  const spv::Id e_nonzero = builder.createBinOp(spv::OpINotEqual, o.boolean, e, o.C(0));
  const spv::Id exponent = o.Select(e_nonzero, e, de);
  const spv::Id mantissa = o.Select(e_nonzero, m, dm);
  // Undoes the packing bias, so 0xF00000 returns to 1.0, or to 0.5 with remap.
  const spv::Id bits =
      o.Bin(spv::OpShiftLeftLogical,
            o.Bfi(mantissa, o.Bin(spv::OpIAdd, exponent, o.C(112 - r)), o.C(20), o.C(8)), o.C(3));
  return result_as_uint ? bits : builder.createUnaryOp(spv::OpBitcast, o.f, bits);
}

}  // namespace rex::graphics
