// Vertex fetch of the SPIR-V translator: the word address of a vertex element from its fetch
// constant and index, the words the result needs read from guest memory with the constant's
// endianness, and the vertex format unpacked, normalised and scaled by the exponent adjust.

#include <glslang/SPIRV/GLSL.std.450.h>

#include <bit>
#include <cmath>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {

namespace {

// Emits the SPIR-V that reads one vertex element from guest memory and hands it to the result
// write as floats. A numeric format is first turned into a table of words, bit offsets and widths,
// and that table decides both which words are loaded and how they are unpacked. A full fetch
// computes the element's base address and stores it in a shader variable; a mini fetch reads that
// variable back, so it depends on an earlier full fetch. Loaded words are endian-swapped, unpacked
// by format kind, normalised, scaled by the exponent adjust and padded with zeros.
enum class FormatKind { kNone, kPacked, kHalf, kInt32, kFloat32 };

struct VertexFormatLayout {
  FormatKind kind = FormatKind::kNone;
  // Zero components means an unknown format: the used-component masks built from it come out
  // empty, so no word is loaded.
  uint32_t components = 0;
  // Per component: the word it lives in, its bit offset and width.
  uint32_t word[4] = {};
  uint32_t offset[4] = {};
  uint32_t width[4] = {};
};

// Fields are listed in component order, and a component's word number never falls from one to the
// next; the packed path relies on this to extract each word once.
VertexFormatLayout LayoutOf(uint32_t format) {
  VertexFormatLayout l;
  auto packed = [&](uint32_t count, std::initializer_list<std::array<uint32_t, 3>> fields) {
    l.kind = FormatKind::kPacked;
    l.components = count;
    uint32_t i = 0;
    for (const auto& [word, offset, width] : fields) {
      l.word[i] = word;
      l.offset[i] = offset;
      l.width[i] = width;
      ++i;
    }
  };
  auto per_word = [&](FormatKind kind, uint32_t count) {
    l.kind = kind;
    l.components = count;
    // Offsets keep their zero default, because each component fills its whole word.
    for (uint32_t i = 0; i < count; ++i) {
      l.word[i] = i;
      l.width[i] = 32;
    }
  };
  switch (format) {
    case 6:
      packed(4, {{0, 0, 8}, {0, 8, 8}, {0, 16, 8}, {0, 24, 8}});
      break;
    case 7:
      packed(4, {{0, 0, 10}, {0, 10, 10}, {0, 20, 10}, {0, 30, 2}});
      break;
    case 16:
      // The 10-bit field sits on top here, at bits 22 to 31, but at the bottom in the next case,
      // so the two layouts are not interchangeable.
      packed(3, {{0, 0, 11}, {0, 11, 11}, {0, 22, 10}});
      break;
    case 17:
      packed(3, {{0, 0, 10}, {0, 10, 11}, {0, 21, 11}});
      break;
    case 25:
      packed(2, {{0, 0, 16}, {0, 16, 16}});
      break;
    case 26:
      packed(4, {{0, 0, 16}, {0, 16, 16}, {1, 0, 16}, {1, 16, 16}});
      break;
    case 31:
      l = {FormatKind::kHalf, 2, {0, 0}, {0, 16}, {16, 16}};
      break;
    case 32:
      l = {FormatKind::kHalf, 4, {0, 0, 1, 1}, {0, 16, 0, 16}, {16, 16, 16, 16}};
      break;
    case 33:
      per_word(FormatKind::kInt32, 1);
      break;
    case 34:
      per_word(FormatKind::kInt32, 2);
      break;
    case 35:
      per_word(FormatKind::kInt32, 4);
      break;
    case 36:
      per_word(FormatKind::kFloat32, 1);
      break;
    case 37:
      per_word(FormatKind::kFloat32, 2);
      break;
    case 38:
      per_word(FormatKind::kFloat32, 4);
      break;
    case 57:
      per_word(FormatKind::kFloat32, 3);
      break;
    default:
      break;
  }
  return l;
}

}  // namespace

// Returns a bit per word, relative to the element's start, that the used components touch. For
// format 26, used components 0b1100 both live in word 1, so the mask is 0b10.
uint32_t SpirvShaderTranslator::VertexFormatWordMask(uint32_t format, uint32_t used_components) {
  const VertexFormatLayout layout = LayoutOf(format);
  // Drops components the format does not have; they need no memory and are filled with zeros at
  // the end of the fetch.
  used_components &= (1u << layout.components) - 1;
  if (!used_components) return 0;
  // Formats of one word whose every component shares it load it for any used component.
  uint32_t mask = 0;
  for (uint32_t i = 0; i < layout.components; ++i) {
    if (used_components >> i & 1) mask |= 1u << layout.word[i];
  }
  return mask;
}

void SpirvShaderTranslator::ProcessVertexFetch(const DecodedVertexFetch& fetch) {
  SetInstructionPredicate(fetch.predicated, fetch.predicate_condition);
  const VertexFormatLayout layout = LayoutOf(fetch.data_format);
  const uint32_t used = fetch.result.WrittenSelectorMask();
  const uint32_t words_needed = VertexFormatWordMask(fetch.data_format, used);
  // Only a mini fetch may leave this early. A full fetch with nothing to load must still store its
  // address for the mini fetches that follow.
  if (!words_needed && fetch.mini) {
    WriteResult(fetch.result, 0, false);
    return;
  }
  EnsureOpenBlock();
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0], i32 = type_int_[0], f = type_float_[0];
  const uint32_t k = fetch.fetch_constant_slot();
  auto fetch_dword = [&](uint32_t component) {
    // Each constant takes two dwords in an array of four-component vectors. Slot 5 starts at dword
    // 10, which is vector 2, component 2, so its dwords are components 2 and 3.
    return Load(b.createAccessChain(
        spv::StorageClassUniform, uniform_fetch_constants_,
        {const_int_0_, Int(int32_t((2 * k) >> 2)), Int(int32_t(((2 * k) & 2) + component))}));
  };

  spv::Id address;
  if (fetch.mini) {
    address = Load(var_vfetch_address_);
  } else {
    // Dropping the low two bits leaves an address counted in words, the unit that the stride and
    // offset below are added in.
    address = b.createUnaryOp(spv::OpBitcast, i32,
                              Bin(spv::OpShiftRightLogical, u, fetch_dword(0), Uint(2)));
    // With a zero stride the index cannot affect the address, so the operand is not even loaded.
    if (fetch.stride) {
      const DecodedOperand& operand = fetch.operands[0];
      spv::Id index = ApplySourceModifiers(SwizzleOperand(LoadOperandVector(operand), operand, 0x1),
                                           operand, false, false);
      if (fetch.round_index) index = BinNC(spv::OpFAdd, f, index, Float(0.5f));
      // Floor has to come before the conversion, which truncates toward zero: -0.5 must become -1,
      // not 0. With rounding on, 2.5 becomes 3 and 2.4 becomes 2.
      index = b.createUnaryOp(spv::OpConvertFToS, i32, Glsl(f, GLSLstd450Floor, index));
      if (fetch.stride >= 2) index = Bin(spv::OpIMul, i32, index, Int(int32_t(fetch.stride)));
      address = Bin(spv::OpIAdd, i32, address, index);
    }
    // Stored before the fetch offset is added, since each mini fetch applies its own offset to
    // this shared base.
    Store(address, var_vfetch_address_);
  }
  if (!words_needed) {
    WriteResult(fetch.result, 0, false);
    return;
  }

  // The needed words, each at its place among them.
  std::vector<spv::Id> loaded;
  // Skipped words leave no gap: a mask of 0b1010 loads word 1 into slot 0 and word 3 into slot 1.
  for (uint32_t w = 0; w < 4; ++w) {
    if (!(words_needed >> w & 1)) continue;
    const int32_t relative = int32_t(w) + fetch.offset;
    const spv::Id word_address = relative ? Bin(spv::OpIAdd, i32, address, Int(relative)) : address;
    loaded.push_back(LoadSharedDword(word_address));
  }
  const uint32_t word_count = uint32_t(loaded.size());
  spv::Id words =
      word_count == 1 ? loaded[0] : b.createCompositeConstruct(UintType(word_count), loaded);
  // The swap must precede unpacking, because the layout's bit offsets refer to the swapped words.
  words = SwapEndian32(words, Bin(spv::OpBitwiseAnd, u, fetch_dword(1), Uint(3)));
  auto word_position = [&](uint32_t w) {
    // Counts the needed words below w to find its slot in the compacted vector. With mask 0b1010,
    // word 3 gives popcount(0b0010), slot 1.
    return uint32_t(std::popcount(words_needed & ((1u << w) - 1)));
  };

  // Same masking as in VertexFormatWordMask, so count is at least 1 once words are needed.
  const uint32_t format_used = used & ((1u << layout.components) - 1);
  std::vector<uint32_t> components;
  for (uint32_t c = 0; c < layout.components; ++c) {
    if (format_used >> c & 1) components.push_back(c);
  }
  const uint32_t count = uint32_t(components.size());
  // Zero is never a valid SPIR-V id, so it can stand for "no value produced".
  spv::Id value = 0;
  switch (layout.kind) {
    case FormatKind::kPacked: {
      const bool is_signed = fetch.is_signed;
      spv::Id source = words;
      if (is_signed) source = b.createUnaryOp(spv::OpBitcast, IntType(word_count), words);
      std::vector<spv::Id> parts;
      int32_t extracted_word = -1;
      spv::Id word = 0;
      for (uint32_t c : components) {
        if (int32_t(layout.word[c]) != extracted_word) {
          extracted_word = int32_t(layout.word[c]);
          word = word_count == 1 ? source : Extract(source, word_position(layout.word[c]));
        }
        parts.push_back(
            BitFieldExtract(word, Uint(layout.offset[c]), Uint(layout.width[c]), is_signed));
      }
      spv::Id integers = count == 1 ? parts[0]
                                    : b.createCompositeConstruct(
                                          is_signed ? IntType(count) : UintType(count), parts);
      value = b.createUnaryOp(is_signed ? spv::OpConvertSToF : spv::OpConvertUToF, FloatType(count),
                              integers);
      if (fetch.num_format_integer) break;
      const uint32_t mode = fetch.signed_normalization_mode;
      // The mode matters for signed data only; above 1 the integers stay unscaled, though the
      // exponent adjust still applies.
      if (is_signed && mode > 1) break;
      std::vector<float> scales, biases;
      bool same_width = true;
      for (uint32_t c : components) {
        const uint32_t n = layout.width[c];
        same_width = same_width && n == layout.width[components[0]];
        const double full = std::ldexp(1.0, int(n)) - 1.0;
        const double half = std::ldexp(1.0, int(n) - 1) - 1.0;
        if (!is_signed) {
          scales.push_back(float(1.0 / full));
        } else if (mode == 1) {
          // Computes (2c + 1) / (2^n - 1), which is symmetric and has no exact zero. For 8 bits,
          // the scale 1/127.5 and bias 1/255 map -128 to -1, 127 to 1 and 0 to 1/255.
          scales.push_back(float(1.0 / (half + 0.5)));
          biases.push_back(float(1.0 / full));
        } else {
          scales.push_back(float(1.0 / half));
        }
      }
      const spv::Id type = FloatType(count);
      if (count == 1) {
        value = BinNC(spv::OpFMul, f, value, Float(scales[0]));
      } else if (same_width) {
        // One scalar is enough when the used widths agree, as for the first three components of
        // format 7; adding its 2-bit fourth one needs a scale per component.
        value = BinNC(spv::OpVectorTimesScalar, type, value, Float(scales[0]));
      } else {
        std::vector<spv::Id> constants;
        for (float s : scales) constants.push_back(Float(s));
        value = BinNC(spv::OpFMul, type, value, b.makeCompositeConstant(type, constants));
      }
      if (is_signed && mode == 1) {
        std::vector<spv::Id> constants;
        for (float bias : biases) constants.push_back(Float(bias));
        value = BinNC(spv::OpFAdd, type, value,
                      count == 1 ? constants[0] : b.makeCompositeConstant(type, constants));
      } else if (is_signed) {
        // The lowest integer overshoots: -128/127 is below -1, and a 2-bit -2 would give -2, so
        // both are clamped to -1.
        value = Glsl(type, GLSLstd450FMax, value, FloatN(-1.0f, count));
      }
      break;
    }
    case FormatKind::kHalf: {
      std::vector<spv::Id> halves;
      for (uint32_t pair = 0; pair < 2; ++pair) {
        // Each word holds two halves, so the pair number is also the word number. Used components
        // 0b0111 give a vec2 from word 0 and a scalar from word 1, which the construct below joins
        // into a vec3.
        const uint32_t pair_used = format_used >> (2 * pair) & 3;
        if (!pair_used) continue;
        const spv::Id word = word_count == 1 ? words : Extract(words, word_position(pair));
        spv::Id xy = Glsl(type_float_[1], GLSLstd450UnpackHalf2x16, word);
        if (pair_used != 3) xy = Extract(xy, pair_used == 2 ? 1 : 0);
        halves.push_back(xy);
      }
      value = halves.size() == 1 ? halves[0] : b.createCompositeConstruct(FloatType(count), halves);
      break;
    }
    case FormatKind::kInt32: {
      std::vector<spv::Id> parts;
      for (uint32_t c : components) {
        parts.push_back(word_count == 1 ? words : Extract(words, word_position(c)));
      }
      spv::Id integers = count == 1 ? parts[0] : b.createCompositeConstruct(UintType(count), parts);
      if (fetch.is_signed) {
        integers = b.createUnaryOp(spv::OpBitcast, IntType(count), integers);
        value = b.createUnaryOp(spv::OpConvertSToF, FloatType(count), integers);
      } else {
        value = b.createUnaryOp(spv::OpConvertUToF, FloatType(count), integers);
      }
      if (fetch.num_format_integer) break;
      const uint32_t mode = fetch.signed_normalization_mode;
      if (fetch.is_signed && mode > 1) break;
      // A power of two suffices, as a float cannot tell 2^31 - 1 from 2^31. The signed minimum
      // lands exactly on -1, so no clamp is needed.
      const float scale = fetch.is_signed ? std::ldexp(1.0f, -31) : std::ldexp(1.0f, -32);
      value = BinNC(count == 1 ? spv::OpFMul : spv::OpVectorTimesScalar, FloatType(count), value,
                    Float(scale));
      if (fetch.is_signed && mode == 1) {
        value = BinNC(spv::OpFAdd, FloatType(count), value, FloatN(std::ldexp(1.0f, -32), count));
      }
      break;
    }
    case FormatKind::kFloat32: {
      std::vector<spv::Id> parts;
      for (uint32_t c : components) {
        parts.push_back(word_count == 1 ? words : Extract(words, word_position(c)));
      }
      const spv::Id integers =
          count == 1 ? parts[0] : b.createCompositeConstruct(UintType(count), parts);
      // The bits are reinterpreted, not converted, and normalisation settings are ignored.
      value = b.createUnaryOp(spv::OpBitcast, FloatType(count), integers);
      break;
    }
    case FormatKind::kNone:
      break;
  }
  if (!value) {
    WriteResult(fetch.result, 0, false);
    return;
  }
  if (fetch.exp_adjust) {
    // Applies to every format kind, integers included: an adjust of 3 multiplies by 8, and -1 by
    // 0.5.
    value = BinNC(count == 1 ? spv::OpFMul : spv::OpVectorTimesScalar, FloatType(count), value,
                  Float(std::ldexp(1.0f, fetch.exp_adjust)));
  }
  // Used components beyond the format's own are always the highest ones, so appending zeros keeps
  // the order. A two-component format with all four used gets two zeros.
  const uint32_t missing = uint32_t(std::popcount(used)) - count;
  if (missing) {
    value = b.createCompositeConstruct(FloatType(count + missing),
                                       {value, const_float_0_[missing - 1]});
  }
  WriteResult(fetch.result, value, false);
}

}  // namespace rex::graphics
