// EDRAM colour output of the SPIR-V translator: the encodings of the Xenos colour render-target
// formats, blending with the fixed-point formats' clamps, the per-bit keep masks, and the
// read-modify-write of every covered sample of one target in the "xe_edram" buffer.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {

namespace {

// Format-flags words as the system constants carry them (format with its fixed flag bits).
constexpr uint32_t kFormat8888 = 0x60;
constexpr uint32_t kFormat8888Gamma = 0x61;
// Each 10-bit layout has two format words that share one encoding, here and in the float pair
// below; the switches treat them as aliases.
constexpr uint32_t kFormat2101010 = 0x62;
constexpr uint32_t kFormat2101010As16 = 0x6A;
constexpr uint32_t kFormat2101010Float = 0x43;
constexpr uint32_t kFormat2101010FloatAs16 = 0x4C;
constexpr uint32_t kFormat1616 = 0x64;
constexpr uint32_t kFormat16161616 = 0x75;
constexpr uint32_t kFormat1616Float = 0x06;
constexpr uint32_t kFormat16161616Float = 0x17;
constexpr uint32_t kFormat3232Float = 0x1F;
// Flag bits inside the words above: 0x75 carries all three, 0x43 clamps alpha only and 0x1F is two
// words wide without clamps. The pack and unpack switches compare the whole word, so changing a
// flag for a format means changing its constant too.
constexpr uint32_t kFormatWide = 0x10;
constexpr uint32_t kFormatClampColour = 0x20;
constexpr uint32_t kFormatClampAlpha = 0x40;
constexpr uint32_t kBlendNone = 0x00010001;  // one, zero, add for colour and alpha

}  // namespace

// Limits a scalar or vector to [low, high] if the scalar condition holds at run time, and
// otherwise returns it untouched, NaN included. The bounds need as many components as the value.
spv::Id SpirvShaderTranslator::ClampBlendValue(spv::Id value, spv::Id condition, spv::Id low,
                                               spv::Id high) {
  SpirvBuilder& b = *builder_;
  const uint32_t n = ComponentCountOf(value);
  SpirvBuilder::Conditional clamp(condition, spv::SelectionControlDontFlattenMask, b);
  // FClamp leaves the result for NaN undefined, so NaN is replaced by 0 before clamping.
  const spv::Id not_nan = Select(FloatType(n), b.createUnaryOp(spv::OpIsNan, BoolType(n), value),
                                 const_float_0_[n - 1], value);
  const spv::Id clamped = Glsl(FloatType(n), GLSLstd450FClamp, not_nan, low, high);
  clamp.Finish();
  return clamp.MergePhi(clamped, value);
}

// Multiplies a colour by the factor chosen at run time and clamps the product for fixed-point
// formats. Factor 0 bypasses the multiplication and gives exact zeros, so an infinity or NaN in
// the value doesn't turn into NaN through a product with 0.
spv::Id SpirvShaderTranslator::ApplyColorBlendFactor(spv::Id value, const BlendInputs& in,
                                                     spv::Id factor) {
  SpirvBuilder& b = *builder_;
  const spv::Id f = type_float_[0], f3 = type_float_[2], bt = type_bool_[0];
  SpirvBuilder::Conditional nonzero(Bin(spv::OpINotEqual, bt, factor, const_uint_0_),
                                    spv::SelectionControlDontFlattenMask, b);
  std::vector<std::pair<spv::Id, spv::Id>> cases;
  {
    SpirvBuilder::Switch by_factor(factor, spv::SelectionControlDontFlattenMask, b);
    auto times = [&](spv::Id other) { return BinNC(spv::OpFMul, f3, value, other); };
    auto times_scalar = [&](spv::Id other) {
      return BinNC(spv::OpVectorTimesScalar, f3, value, other);
    };
    auto one_minus = [&](spv::Id other) {
      const uint32_t n = ComponentCountOf(other);
      return BinNC(spv::OpFSub, FloatType(n), const_float_1_[n - 1], other);
    };
    // The block is read after make has emitted its code, so the phi names the block where the
    // result really ends.
    auto add = [&](uint32_t literal, auto make) {
      by_factor.BeginCase(literal);
      const spv::Id result = make();
      cases.emplace_back(result, CurrentBlock());
    };
    add(4, [&] { return times(in.source_colour); });
    add(5, [&] { return times(one_minus(in.source_colour)); });
    add(6, [&] { return times_scalar(in.source_alpha); });
    add(7, [&] { return times_scalar(one_minus(in.source_alpha)); });
    add(8, [&] { return times(in.dest_colour); });
    add(9, [&] { return times(one_minus(in.dest_colour)); });
    add(10, [&] { return times_scalar(in.dest_alpha); });
    add(11, [&] { return times_scalar(one_minus(in.dest_alpha)); });
    add(12, [&] { return times(in.constant_colour); });
    add(13, [&] { return times(one_minus(in.constant_colour)); });
    add(14, [&] { return times_scalar(in.constant_alpha); });
    add(15, [&] { return times_scalar(one_minus(in.constant_alpha)); });
    // The smaller of source alpha and the room left in the destination: 0.75 over a destination
    // alpha of 0.5 gives 0.5.
    add(16, [&] {
      return times_scalar(Glsl(f, GLSLstd450NMin, in.source_alpha, one_minus(in.dest_alpha)));
    });
    // Factor 1 ends here, as does a value without a case, and leaves the colour as it is.
    by_factor.BeginDefault();
    cases.emplace_back(value, CurrentBlock());
    by_factor.Finish();
  }
  // The product is clamped before the two sides are combined, not just the final sum. This stays
  // inside the nonzero branch, as zero is supplied by the merge.
  const spv::Id scaled = ClampBlendValue(Phi(f3, cases), in.clamp, in.low, in.high);
  nonzero.Finish();
  return nonzero.MergePhi(scaled, const_float_0_[2]);
}

// Scalar twin of ApplyColorBlendFactor, with the same zero bypass and the same clamp of the
// product. It expects scalar bounds in the inputs, which is why EmitEdramColorWrite prepares a
// separate set for alpha.
spv::Id SpirvShaderTranslator::ApplyAlphaBlendFactor(spv::Id value, const BlendInputs& in,
                                                     spv::Id factor) {
  SpirvBuilder& b = *builder_;
  const spv::Id f = type_float_[0], bt = type_bool_[0];
  SpirvBuilder::Conditional nonzero(Bin(spv::OpINotEqual, bt, factor, const_uint_0_),
                                    spv::SelectionControlDontFlattenMask, b);
  std::vector<std::pair<spv::Id, spv::Id>> cases;
  {
    SpirvBuilder::Switch by_factor(factor, spv::SelectionControlDontFlattenMask, b);
    auto times = [&](spv::Id other) { return BinNC(spv::OpFMul, f, value, other); };
    auto one_minus = [&](spv::Id other) { return BinNC(spv::OpFSub, f, const_float_1_[0], other); };
    // The colour factors read as their alpha counterparts.
    auto add = [&](std::initializer_list<uint32_t> literals, auto make) {
      bool first = true;
      for (uint32_t literal : literals) {
        // The first literal opens the case and further ones become extra labels on the same code,
        // so factors 4 and 6 both multiply by source alpha.
        if (first) {
          by_factor.BeginCase(literal);
        } else {
          by_factor.AddCaseLiteral(literal);
        }
        first = false;
      }
      const spv::Id result = make();
      cases.emplace_back(result, CurrentBlock());
    };
    add({4, 6}, [&] { return times(in.source_alpha); });
    add({5, 7}, [&] { return times(one_minus(in.source_alpha)); });
    add({8, 10}, [&] { return times(in.dest_alpha); });
    add({9, 11}, [&] { return times(one_minus(in.dest_alpha)); });
    add({12, 14}, [&] { return times(in.constant_alpha); });
    add({13, 15}, [&] { return times(one_minus(in.constant_alpha)); });
    add({16},
        [&] { return times(Glsl(f, GLSLstd450NMin, in.source_alpha, one_minus(in.dest_alpha))); });
    // Factor 1 keeps the value, as for colour.
    by_factor.BeginDefault();
    cases.emplace_back(value, CurrentBlock());
    by_factor.Finish();
  }
  const spv::Id scaled = ClampBlendValue(Phi(f, cases), in.clamp, in.low, in.high);
  nonzero.Finish();
  return nonzero.MergePhi(scaled, const_float_0_[0]);
}

// Combines source and destination for either the colour or the alpha part. The result is not
// clamped here; PackEdramColor limits it to what the format can store.
spv::Id SpirvShaderTranslator::EmitBlend(const BlendInputs& in, bool colour, spv::Id operation,
                                         spv::Id source_factor, spv::Id dest_factor) {
  SpirvBuilder& b = *builder_;
  const spv::Id type = colour ? type_float_[2] : type_float_[0];
  const spv::Id source = colour ? in.source_colour : in.source_alpha;
  const spv::Id dest = colour ? in.dest_colour : in.dest_alpha;
  std::vector<std::pair<spv::Id, spv::Id>> cases;
  SpirvBuilder::Switch by_operation(operation, spv::SelectionControlDontFlattenMask, b);
  // Minimum and maximum compare the unscaled values; the factors have no effect on them.
  by_operation.BeginCase(2);
  cases.emplace_back(Glsl(type, GLSLstd450FMin, source, dest), CurrentBlock());
  by_operation.BeginCase(3);
  cases.emplace_back(Glsl(type, GLSLstd450FMax, source, dest), CurrentBlock());
  by_operation.BeginDefault();
  {
    // Both products are emitted once, and the inner switch picks only how they are joined. With s
    // = 0.25 and d = 0.5, operation 1 gives -0.25, operation 4 gives 0.25 and the default 0.75.
    const spv::Id s = colour ? ApplyColorBlendFactor(source, in, source_factor)
                             : ApplyAlphaBlendFactor(source, in, source_factor);
    const spv::Id d = colour ? ApplyColorBlendFactor(dest, in, dest_factor)
                             : ApplyAlphaBlendFactor(dest, in, dest_factor);
    std::vector<std::pair<spv::Id, spv::Id>> combined;
    SpirvBuilder::Switch by_sign(operation, spv::SelectionControlDontFlattenMask, b);
    by_sign.BeginCase(1);
    combined.emplace_back(BinNC(spv::OpFSub, type, s, d), CurrentBlock());
    by_sign.BeginCase(4);
    combined.emplace_back(BinNC(spv::OpFSub, type, d, s), CurrentBlock());
    by_sign.BeginDefault();
    combined.emplace_back(BinNC(spv::OpFAdd, type, s, d), CurrentBlock());
    by_sign.Finish();
    // The factors and the inner switch have opened blocks of their own, so the parent recorded
    // here is the inner merge block and not the block where the default case started.
    cases.emplace_back(Phi(type, combined), CurrentBlock());
  }
  by_operation.Finish();
  return Phi(type, cases);
}

// Decodes the stored words of a sample into RGBA floats so that blending can use them as the
// destination. Channels a format lacks read as 0, and a missing alpha as 1. The second word
// matters only to the 64-bit formats; the caller passes 0 for the others.
spv::Id SpirvShaderTranslator::UnpackEdramColor(spv::Id word0, spv::Id word1, spv::Id format) {
  SpirvBuilder& b = *builder_;
  const spv::Id i = type_int_[0], f = type_float_[0], f4 = type_float_[3];
  auto field = [&](spv::Id word, uint32_t offset, uint32_t count) {
    return b.createUnaryOp(spv::OpConvertUToF, f,
                           BitFieldExtract(word, Uint(offset), Uint(count), false));
  };
  auto normalised = [&](spv::Id word, uint32_t offset, uint32_t count, float scale) {
    return BinNC(spv::OpFMul, f, field(word, offset, count), Float(scale));
  };
  // Signed 16-bit fields cover -32 to 32. The code -32768 would give slightly less than -32, so
  // the maximum folds it onto -32767, and 32767 gives exactly 32.
  auto snorm16 = [&](spv::Id word, uint32_t offset) {
    const spv::Id value = b.createUnaryOp(
        spv::OpConvertSToF, f,
        BitFieldExtract(b.createUnaryOp(spv::OpBitcast, i, word), Uint(offset), Uint(16), true));
    return Glsl(f, GLSLstd450FMax, Float(-32.0f),
                BinNC(spv::OpFMul, f, value, Float(32.0f / 32767.0f)));
  };
  auto vec = [&](spv::Id r, spv::Id g, spv::Id bl, spv::Id a) {
    return b.createCompositeConstruct(f4, {r, g, bl, a});
  };
  // Full 32-bit floats are reinterpreted bit for bit, without conversion.
  auto as_float = [&](spv::Id word) { return b.createUnaryOp(spv::OpBitcast, f, word); };
  const spv::Id zero = const_float_0_[0], one = const_float_1_[0];
  const float unorm8 = 1.0f / 255.0f, unorm10 = 1.0f / 1023.0f, unorm2 = 1.0f / 3.0f;

  std::vector<std::pair<spv::Id, spv::Id>> cases;
  SpirvBuilder::Switch by_format(format, spv::SelectionControlDontFlattenMask, b);
  by_format.BeginCase(kFormat8888);
  cases.emplace_back(vec(normalised(word0, 0, 8, unorm8), normalised(word0, 8, 8, unorm8),
                         normalised(word0, 16, 8, unorm8), normalised(word0, 24, 8, unorm8)),
                     CurrentBlock());
  // Only RGB goes through the gamma conversion; alpha is plain 8-bit. PackEdramColor applies the
  // opposite conversion, so blending in between works on decoded values.
  by_format.BeginCase(kFormat8888Gamma);
  {
    // The stored values are already in [0, 1]: the conversion's clamp is left out.
    const spv::Id rgb = DecodePwlGamma(
        b.createCompositeConstruct(
            type_float_[2], {normalised(word0, 0, 8, unorm8), normalised(word0, 8, 8, unorm8),
                             normalised(word0, 16, 8, unorm8)}),
        true);
    cases.emplace_back(
        vec(Extract(rgb, 0), Extract(rgb, 1), Extract(rgb, 2), normalised(word0, 24, 8, unorm8)),
        CurrentBlock());
  }
  // Three 10-bit fields and a 2-bit alpha: 0xC00003FF decodes to red 1, green 0, blue 0 and alpha
  // 1.
  by_format.BeginCase(kFormat2101010);
  by_format.AddCaseLiteral(kFormat2101010As16);
  cases.emplace_back(vec(normalised(word0, 0, 10, unorm10), normalised(word0, 10, 10, unorm10),
                         normalised(word0, 20, 10, unorm10), normalised(word0, 30, 2, unorm2)),
                     CurrentBlock());
  // RGB are 10-bit floats at bits 0, 10 and 20, while alpha is still a 2-bit fixed-point field, in
  // steps of one third.
  by_format.BeginCase(kFormat2101010Float);
  by_format.AddCaseLiteral(kFormat2101010FloatAs16);
  cases.emplace_back(
      vec(Unpack7e3ToFloat(b, word0, 0, false, glsl_std_450_),
          Unpack7e3ToFloat(b, word0, 10, false, glsl_std_450_),
          Unpack7e3ToFloat(b, word0, 20, false, glsl_std_450_), normalised(word0, 30, 2, unorm2)),
      CurrentBlock());
  by_format.BeginCase(kFormat1616);
  cases.emplace_back(vec(snorm16(word0, 0), snorm16(word0, 16), zero, one), CurrentBlock());
  by_format.BeginCase(kFormat16161616);
  cases.emplace_back(
      vec(snorm16(word0, 0), snorm16(word0, 16), snorm16(word1, 0), snorm16(word1, 16)),
      CurrentBlock());
  by_format.BeginCase(kFormat1616Float);
  {
    // The low half of the word becomes the first component, so red is in bits 0 to 15 and green in
    // bits 16 to 31.
    const spv::Id rg = Glsl(type_float_[1], GLSLstd450UnpackHalf2x16, word0);
    cases.emplace_back(vec(Extract(rg, 0), Extract(rg, 1), zero, one), CurrentBlock());
  }
  by_format.BeginCase(kFormat16161616Float);
  {
    const spv::Id rg = Glsl(type_float_[1], GLSLstd450UnpackHalf2x16, word0);
    const spv::Id ba = Glsl(type_float_[1], GLSLstd450UnpackHalf2x16, word1);
    cases.emplace_back(vec(Extract(rg, 0), Extract(rg, 1), Extract(ba, 0), Extract(ba, 1)),
                       CurrentBlock());
  }
  by_format.BeginCase(kFormat3232Float);
  cases.emplace_back(vec(as_float(word0), as_float(word1), zero, one), CurrentBlock());
  // Any other format word is read as a single 32-bit float in red.
  by_format.BeginDefault();
  cases.emplace_back(vec(as_float(word0), zero, zero, one), CurrentBlock());
  by_format.Finish();
  return Phi(f4, cases);
}

// Counterpart of UnpackEdramColor: encodes a colour into the two words of a sample. It covers the
// full range of shader output, so each limited format clamps first, and the returned second word
// is to be stored only for 64-bit formats.
std::pair<spv::Id, spv::Id> SpirvShaderTranslator::PackEdramColor(spv::Id colour, spv::Id format) {
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0], f = type_float_[0], f4 = type_float_[3], u4 = type_uint_[3];
  const spv::Id b4 = type_bool_[3];
  // Fixed-point channels: clamp(c, 0, 1) x scale + 0.5, truncated, packed at `width` bits.
  auto unorm = [&](spv::Id c, const float(&scale)[4], uint32_t width) {
    const spv::Id scales = b.makeCompositeConstant(
        f4, {Float(scale[0]), Float(scale[1]), Float(scale[2]), Float(scale[3])});
    const spv::Id v = b.createUnaryOp(
        spv::OpConvertFToU, u4,
        BinNC(spv::OpFAdd, f4,
              BinNC(spv::OpFMul, f4,
                    Glsl(f4, GLSLstd450NClamp, c, const_float_0_[3], const_float_1_[3]), scales),
              FloatN(0.5f, 4)));
    spv::Id word = Extract(v, 0);
    // Red needs no masking, since the clamp keeps it within its field. The last channel takes
    // whatever is left of the word: 8 bits at bit 24 for width 8, or 2 bits at bit 30 for width
    // 10.
    for (uint32_t k = 1; k < 4; ++k) {
      word = BitFieldInsert(word, Extract(v, k), Uint(width * k),
                            Uint(k == 3 ? 32 - 3 * width : width));
    }
    return word;
  };
  const float scale8[4] = {255.0f, 255.0f, 255.0f, 255.0f};
  const float scale10[4] = {1023.0f, 1023.0f, 1023.0f, 3.0f};
  // Used ahead of FClamp, whose result for NaN is undefined, so that a NaN channel is stored as 0.
  auto not_nan = [&](spv::Id c) {
    return Select(f4, b.createUnaryOp(spv::OpIsNan, b4, c), const_float_0_[3], c);
  };

  std::vector<std::pair<spv::Id, spv::Id>> first, second;
  // Arguments are evaluated before this body runs, so CurrentBlock() is the block in which the
  // packed words were finished, even if packing opened blocks.
  auto add = [&](spv::Id w0, spv::Id w1) {
    first.emplace_back(w0, CurrentBlock());
    second.emplace_back(w1, CurrentBlock());
  };
  SpirvBuilder::Switch by_format(format, spv::SelectionControlDontFlattenMask, b);
  by_format.BeginCase(kFormat8888);
  add(unorm(colour, scale8, 8), const_uint_0_);
  by_format.BeginCase(kFormat8888Gamma);
  {
    // RGB is gamma-encoded first and then quantised to 8 bits like the plain format; alpha skips
    // the encoding.
    const spv::Id rgb = EncodePwlGamma(Shuffle(type_float_[2], colour, colour, {0, 1, 2}), false);
    const spv::Id alpha =
        Glsl(f, GLSLstd450NClamp, Extract(colour, 3), const_float_0_[0], const_float_1_[0]);
    add(unorm(b.createCompositeConstruct(
                  f4, {Extract(rgb, 0), Extract(rgb, 1), Extract(rgb, 2), alpha}),
              scale8, 8),
        const_uint_0_);
  }
  by_format.BeginCase(kFormat2101010);
  by_format.AddCaseLiteral(kFormat2101010As16);
  add(unorm(colour, scale10, 10), const_uint_0_);
  by_format.BeginCase(kFormat2101010Float);
  by_format.AddCaseLiteral(kFormat2101010FloatAs16);
  {
    spv::Id word = PackFloatTo7e3(b, Extract(colour, 0), glsl_std_450_);
    word = BitFieldInsert(word, PackFloatTo7e3(b, Extract(colour, 1), glsl_std_450_), Uint(10),
                          Uint(10));
    word = BitFieldInsert(word, PackFloatTo7e3(b, Extract(colour, 2), glsl_std_450_), Uint(20),
                          Uint(10));
    // Alpha is rounded to two bits: 0.5 gives 1.5 + 0.5 and is stored as 2.
    const spv::Id alpha = b.createUnaryOp(spv::OpConvertFToU, u,
                                          BinNC(spv::OpFAdd, f,
                                                BinNC(spv::OpFMul, f,
                                                      Glsl(f, GLSLstd450NClamp, Extract(colour, 3),
                                                           const_float_0_[0], const_float_1_[0]),
                                                      Float(3.0f)),
                                                Float(0.5f)));
    add(BitFieldInsert(word, alpha, Uint(30), Uint(2)), const_uint_0_);
  }
  // Both layouts share this code. For the two-channel format the second word is packed as well but
  // not stored, because the format's wide flag is clear.
  by_format.BeginCase(kFormat1616);
  by_format.AddCaseLiteral(kFormat16161616);
  {
    spv::Id v =
        BinNC(spv::OpVectorTimesScalar, f4,
              Glsl(f4, GLSLstd450FClamp, not_nan(colour), FloatN(-32.0f, 4), FloatN(32.0f, 4)),
              Float(32767.0f / 32.0f));
    // The conversion to integer truncates towards zero, so half a unit is added away from zero to
    // round. An input of -1 scales to about -1023.97, moves to -1024.47 and is stored as -1024.
    v = BinNC(spv::OpFAdd, f4, v,
              Select(f4, Bin(spv::OpFOrdLessThan, b4, v, const_float_0_[3]), FloatN(-0.5f, 4),
                     FloatN(0.5f, 4)));
    const spv::Id i =
        b.createUnaryOp(spv::OpBitcast, u4, b.createUnaryOp(spv::OpConvertFToS, type_int_[3], v));
    // A negative low channel has its sign bits spread over the upper half of the word; inserting
    // the next channel at bit 16 overwrites them.
    add(BitFieldInsert(Extract(i, 0), Extract(i, 1), Uint(16), Uint(16)),
        BitFieldInsert(Extract(i, 2), Extract(i, 3), Uint(16), Uint(16)));
  }
  by_format.BeginCase(kFormat1616Float);
  by_format.AddCaseLiteral(kFormat16161616Float);
  {
    // 65504 is the largest finite half float, so infinities are stored as that limit and NaN as 0.
    const spv::Id v =
        Glsl(f4, GLSLstd450FClamp, not_nan(colour), FloatN(-65504.0f, 4), FloatN(65504.0f, 4));
    add(Glsl(u, GLSLstd450PackHalf2x16, Shuffle(type_float_[1], v, v, {0, 1})),
        Glsl(u, GLSLstd450PackHalf2x16, Shuffle(type_float_[1], v, v, {2, 3})));
  }
  // The raw float bits are stored, NaN and infinity included. Green is passed along in the second
  // word for the two-channel format.
  by_format.BeginDefault();
  add(b.createUnaryOp(spv::OpBitcast, u, Extract(colour, 0)),
      b.createUnaryOp(spv::OpBitcast, u, Extract(colour, 1)));
  by_format.Finish();
  return {Phi(u, first), Phi(u, second)};
}

// Writes one render target for the pixel: skips it if nothing can change, then stores each covered
// sample with or without blending. `covered` holds one boolean id per sample. LoadEdramOffsets
// must have run, and the interlock has to be held, because the old words are read, changed and
// written back.
void SpirvShaderTranslator::EmitEdramColorWrite(uint32_t target, spv::Id colour,
                                                const std::array<spv::Id, 4>& covered) {
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0], i = type_int_[0], f3 = type_float_[2], bt = type_bool_[0];
  const int32_t n = int32_t(target);
  auto member = [&](int32_t index, std::vector<spv::Id> rest) {
    std::vector<spv::Id> chain = {Int(index)};
    chain.insert(chain.end(), rest.begin(), rest.end());
    return Load(b.createAccessChain(spv::StorageClassUniform, uniform_system_constants_, chain));
  };
  auto flag = [&](spv::Id word, uint32_t bits) {
    return Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, word, Uint(bits)), const_uint_0_);
  };

  // The written flags are tested at run time, since a shader may reach its end on a path that
  // never wrote this target.
  SpirvBuilder::Conditional written(flag(Load(var_fsi_color_written_), 1u << target),
                                    spv::SelectionControlDontFlattenMask, b, 2, 1);
  // Two targets share each four-component vector of keep masks. Target 0 uses components 0 and 1
  // of vector 0; target 3 uses components 2 and 3 of vector 1. The first mask is for the sample's
  // first word, the second for the word after it.
  const spv::Id keep0 = member(33, {Int(n >> 1), Int((2 * n) & 2)});
  const spv::Id keep1 = member(33, {Int(n >> 1), Int((n & 1) ? 3 : 1)});
  // A target whose bits are all kept writes nothing.
  SpirvBuilder::Conditional touched(
      Bin(spv::OpLogicalOr, bt, Bin(spv::OpINotEqual, bt, keep0, Uint(0xFFFFFFFF)),
          Bin(spv::OpINotEqual, bt, keep1, Uint(0xFFFFFFFF))),
      spv::SelectionControlDontFlattenMask, b);
  const spv::Id format = member(31, {Int(n)});
  const spv::Id wide = flag(format, kFormatWide);
  // Adding the target's base can run past the end of the EDRAM, so the sum is wrapped to its size,
  // which grows with the resolution scale.
  const spv::Id edram_words = Uint(kEdramTileCount * kEdramTileWords *
                                   settings_.resolution_scale_x * settings_.resolution_scale_y);
  const spv::Id address0 =
      b.createUnaryOp(spv::OpBitcast, i,
                      Bin(spv::OpUMod, u,
                          Bin(spv::OpIAdd, u, member(30, {Int(n)}),
                              Select(u, wide, edram_color_offset_64_, edram_color_offset_32_)),
                          edram_words));
  const spv::Id keep0_inverse = b.createUnaryOp(spv::OpNot, u, keep0);
  const spv::Id keep1_inverse = b.createUnaryOp(spv::OpNot, u, keep1);
  // Stores the packed words of every covered sample; with `merge` the old words are read and
  // their kept bits stay. 32-bit formats never touch the word after the sample.
  auto write_samples = [&](auto packed_for, bool merge) {
    for (uint32_t s = 0; s < 4; ++s) {
      SpirvBuilder::Conditional sample(covered[s], spv::SelectionControlDontFlattenMask, b);
      const spv::Id address = OffsetSampleAddress(address0, s, wide);
      const spv::Id next = Bin(spv::OpIAdd, i, address, Int(1));
      spv::Id old0 = 0, old1 = 0;
      if (merge) {
        old0 = Load(EdramWord(address));
        // The second word is loaded in a branch of its own; a 32-bit format gets 0 for it through
        // the merge.
        SpirvBuilder::Conditional second(wide, spv::SelectionControlDontFlattenMask, b);
        const spv::Id loaded = Load(EdramWord(next));
        second.Finish();
        old1 = second.MergePhi(loaded, const_uint_0_);
      }
      // Called inside the sample's branch, so instructions it emits run only for covered samples.
      const auto [p0, p1] = packed_for(old0, old1);
      // Bits set in the keep mask come from the old word. Keeping 0xFF000000, an old word of
      // 0x80123456 and a new one of 0xFF0000FF give 0x800000FF, so alpha survives.
      auto merged = [&](spv::Id old, spv::Id word, spv::Id keep, spv::Id keep_inverse) {
        if (!merge) return word;
        return Bin(spv::OpBitwiseOr, u, Bin(spv::OpBitwiseAnd, u, old, keep),
                   Bin(spv::OpBitwiseAnd, u, word, keep_inverse));
      };
      Store(merged(old0, p0, keep0, keep0_inverse), EdramWord(address));
      SpirvBuilder::Conditional second(wide, spv::SelectionControlDontFlattenMask, b);
      Store(merged(old1, p1, keep1, keep1_inverse), EdramWord(next));
      second.Finish();
      sample.Finish();
    }
  };

  const spv::Id blend = member(32, {Int(n)});
  // The whole word is compared, so any other encoding takes the blending path, which always reads
  // the old words.
  SpirvBuilder::Conditional blending(Bin(spv::OpINotEqual, bt, blend, Uint(kBlendNone)),
                                     spv::SelectionControlDontFlattenMask, b);
  {
    const spv::Id clamp_colour = flag(format, kFormatClampColour);
    const spv::Id clamp_alpha = flag(format, kFormatClampAlpha);
    // Ordered low colour, low alpha, high colour, high alpha. The colour bounds are widened to
    // three components to match the vectors they clamp.
    const spv::Id bounds = member(34, {Int(n)});
    auto smear3 = [&](spv::Id v) { return b.createCompositeConstruct(f3, {v, v, v}); };
    const spv::Id low_colour = smear3(Extract(bounds, 0));
    const spv::Id high_colour = smear3(Extract(bounds, 2));
    const spv::Id low_alpha = Extract(bounds, 1);
    const spv::Id high_alpha = Extract(bounds, 3);
    auto field = [&](uint32_t offset, uint32_t count) {
      return BitFieldExtract(blend, Uint(offset), Uint(count), false);
    };
    // Colour uses the low half-word and alpha the high one, each with source factor, operation and
    // destination factor. 0x00010706 multiplies source colour by source alpha and destination
    // colour by one minus source alpha, and adds; alpha is simply replaced.
    const spv::Id src_colour_factor = field(0, 5), colour_op = field(5, 3),
                  dst_colour_factor = field(8, 5), src_alpha_factor = field(16, 5),
                  alpha_op = field(21, 3), dst_alpha_factor = field(24, 5);
    // The constant and the source are the same for the pixel's samples, so they are clamped once,
    // ahead of the per-sample code. Only the destination differs from sample to sample.
    const spv::Id constant = LoadSystemConstant(35);
    const spv::Id constant_colour = ClampBlendValue(Shuffle(f3, constant, constant, {0, 1, 2}),
                                                    clamp_colour, low_colour, high_colour);
    const spv::Id constant_alpha =
        ClampBlendValue(Extract(constant, 3), clamp_alpha, low_alpha, high_alpha);
    const spv::Id source_colour = ClampBlendValue(Shuffle(f3, colour, colour, {0, 1, 2}),
                                                  clamp_colour, low_colour, high_colour);
    const spv::Id source_alpha =
        ClampBlendValue(Extract(colour, 3), clamp_alpha, low_alpha, high_alpha);
    write_samples(
        [&](spv::Id old0, spv::Id old1) {
          // Every sample blends with its own old colour, so unpacking, blending and packing are
          // repeated per sample.
          const spv::Id dest = UnpackEdramColor(old0, old1, format);
          // Initialised by position: the order here has to follow the member order of BlendInputs.
          BlendInputs colour_in{
              clamp_colour,     low_colour,      high_colour,
              source_colour,    source_alpha,    Shuffle(f3, dest, dest, {0, 1, 2}),
              Extract(dest, 3), constant_colour, constant_alpha};
          const spv::Id rgb =
              EmitBlend(colour_in, true, colour_op, src_colour_factor, dst_colour_factor);
          // Alpha blending reads the same colours but has its own clamp flag and scalar bounds.
          // The two flags can differ, as in the 10-bit float format, which clamps alpha and not
          // colour.
          BlendInputs alpha_in = colour_in;
          alpha_in.clamp = clamp_alpha;
          alpha_in.low = low_alpha;
          alpha_in.high = high_alpha;
          const spv::Id alpha =
              EmitBlend(alpha_in, false, alpha_op, src_alpha_factor, dst_alpha_factor);
          return PackEdramColor(
              b.createCompositeConstruct(
                  type_float_[3], {Extract(rgb, 0), Extract(rgb, 1), Extract(rgb, 2), alpha}),
              format);
        },
        true);
  }
  blending.BeginElse();
  {
    // Without blending the samples share one colour, so it is packed once, before the branch
    // below, and its ids can be used in both arms.
    const auto packed = PackEdramColor(colour, format);
    auto same = [&](spv::Id, spv::Id) { return packed; };
    // If no bit has to be kept, the old words are irrelevant and the plain store avoids reading
    // them. Otherwise they are loaded and merged bit by bit.
    SpirvBuilder::Conditional partial(
        Bin(spv::OpLogicalOr, bt, Bin(spv::OpINotEqual, bt, keep0, const_uint_0_),
            Bin(spv::OpINotEqual, bt, keep1, const_uint_0_)),
        spv::SelectionControlDontFlattenMask, b);
    write_samples(same, true);
    partial.BeginElse();
    write_samples(same, false);
    partial.Finish();
  }
  // The conditionals nest, so they are finished in the reverse of the order in which they were
  // opened.
  blending.Finish();
  touched.Finish();
  written.Finish();
}

}  // namespace rex::graphics
