// Memory export: the flush of the eA and eM registers into guest memory, converting each
// element to the memory format eA names and swapping it to the guest's byte order.

#include <glslang/SPIRV/GLSL.std.450.h>

#include <optional>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {
namespace {

// Emits SPIR-V that stores up to five data registers as consecutive elements of a guest array. The
// address register is decoded at run time, so the format table becomes a switch with one case per
// row, whose results meet in phis. Those phis give the packed words and a size class, the log2 of
// the element size in bytes, and a second switch on that class issues the dword stores. A row ties
// the format numbers that share a conversion to its component widths and size class.
struct ExportFormat {
  // These become case literals of one switch, so a number may appear in just one row; SPIR-V
  // rejects duplicates.
  std::vector<uint32_t> numbers;
  enum class Kind { kPacked, kPacked64, kHalf, kFloat } kind;
  std::vector<uint32_t> widths;  // packed rows; components for the others
  // Serves both as the shift that turns an element index into bytes and as the case number of the
  // store switch, so a new value needs a case there as well.
  uint32_t size_class;
};

const std::vector<ExportFormat>& ExportFormats() {
  using K = ExportFormat::Kind;
  static const std::vector<ExportFormat> formats = {
      {{2, 8, 9}, K::kPacked, {8}, 0},
      {{3}, K::kPacked, {5, 5, 5, 1}, 1},
      {{4}, K::kPacked, {5, 6, 5}, 1},
      {{5}, K::kPacked, {5, 5, 6}, 1},
      {{6, 14, 50}, K::kPacked, {8, 8, 8, 8}, 2},
      {{7, 54}, K::kPacked, {10, 10, 10, 2}, 2},
      {{10}, K::kPacked, {8, 8}, 1},
      {{15}, K::kPacked, {4, 4, 4, 4}, 1},
      {{16, 55}, K::kPacked, {11, 11, 10}, 2},
      {{17, 56}, K::kPacked, {10, 11, 11}, 2},
      {{24}, K::kPacked, {16}, 1},
      {{25}, K::kPacked, {16, 16}, 2},
      {{26}, K::kPacked64, {16, 16, 16, 16}, 3},
      {{30}, K::kHalf, {1}, 1},
      {{31}, K::kHalf, {2}, 2},
      {{32}, K::kHalf, {4}, 3},
      {{36}, K::kFloat, {1}, 2},
      {{37}, K::kFloat, {2}, 3},
      {{38}, K::kFloat, {4}, 4},
  };
  return formats;
}

}  // namespace

// Bits 0 to 4 of the mask select the data registers at translation time. The emitted code then
// checks, from the outside in, the export condition, the kill flag, the form of the address, and
// whether the register was written and lies within the limit.
void SpirvShaderTranslator::ExportToMemory(uint8_t export_mask) {
  export_mask &= 0x1F;
  if (!export_mask || !ShaderMayWriteMemory() || !var_memexport_address_) return;
  SpirvBuilder& b = *builder_;
  EnsureOpenBlock();
  const spv::Id u = type_uint_[0];
  const spv::Id u4 = type_uint_[3];
  const spv::Id bool_type = type_bool_[0];
  const spv::SelectionControlMask dont_flatten = spv::SelectionControlDontFlattenMask;

  std::optional<SpirvBuilder::Conditional> gate;
  if (export_condition_) gate.emplace(export_condition_, dont_flatten, b);
  std::optional<SpirvBuilder::Conditional> not_killed;
  // A killed pixel keeps running until the epilogue, so its exports have to be suppressed here.
  if (var_kill_pixel_) {
    not_killed.emplace(b.createUnaryOp(spv::OpLogicalNot, bool_type, Load(var_kill_pixel_)),
                       dont_flatten, b);
  }

  std::vector<uint32_t> registers;
  std::array<spv::Id, 5> values{};
  for (uint32_t n = 0; n < 5; ++n) {
    if ((export_mask >> n & 1) && var_memexport_data_[n]) {
      registers.push_back(n);
      values[n] = Load(var_memexport_data_[n]);
    }
  }
  // The conditionals may already be open, and they have to be closed before leaving so that later
  // code lands in their merge block.
  if (registers.empty()) {
    if (not_killed) not_killed->Finish();
    if (gate) gate->Finish();
    return;
  }

  const spv::Id a = b.createUnaryOp(spv::OpBitcast, u4, Load(var_memexport_address_));
  // Shifting by 23 leaves sign and exponent. A result of 150 means a float from 2^23 up to 2^24,
  // whose low 23 bits are a plain integer: 0x4B000005 is 8388613.0 and carries 5. For x only the
  // top two bits are checked, and they must be 01.
  const spv::Id form = Bin(spv::OpShiftRightLogical, u4, a,
                           b.makeCompositeConstant(u4, {Uint(30), Uint(23), Uint(23), Uint(23)}));
  const spv::Id valid =
      b.createUnaryOp(spv::OpAll, bool_type,
                      Bin(spv::OpIEqual, type_bool_[3], form,
                          b.makeCompositeConstant(u4, {Uint(1), Uint(150), Uint(150), Uint(150)})));
  SpirvBuilder::Conditional valid_form(valid, dont_flatten, b, 2, 1);

  const spv::Id z = Extract(a, 2);
  auto flag = [&](uint32_t bit) {
    return Bin(spv::OpINotEqual, bool_type, Bin(spv::OpBitwiseAnd, u, z, Uint(bit)), const_uint_0_);
  };
  const spv::Id swap = flag(0x80000);
  for (uint32_t n : registers) {
    values[n] =
        SelectVector(type_float_[3], swap,
                     Shuffle(type_float_[3], values[n], values[n], {2, 1, 0, 3}), values[n]);
  }
  const spv::Id is_signed = flag(0x10000);
  // The bit is inverted: when 0x20000 is set, values are converted as plain numbers without the
  // clamp and scaling.
  const spv::Id normalized = b.createUnaryOp(spv::OpLogicalNot, bool_type, flag(0x20000));

  // Each format row converts every register into a uint4 and names its element size class.
  const spv::Id format = BitFieldExtract(z, Uint(8), Uint(6), false);
  SpirvBuilder::Switch formats(format, dont_flatten, b);
  // Taken now because the phis after the switch need the block that jumps straight to the merge
  // when no case matches.
  const spv::Id header = formats.header().getId();
  struct CaseResult {
    spv::Id parent;
    spv::Id size_class;
    std::array<spv::Id, 5> packed;
  };
  std::vector<CaseResult> cases;

  // Turns the first k components into integers and leaves placing them to the caller. The signed
  // and unsigned variants are chosen at run time, so a call opens new blocks and moves the build
  // point.
  auto convert_packed = [&](spv::Id value, const std::vector<uint32_t>& widths) {
    const uint32_t k = uint32_t(widths.size());
    const spv::Id ft = FloatType(k);
    const spv::Id ut = UintType(k);
    const spv::Id bt = BoolType(k);
    spv::Id v;
    if (k == 1) {
      v = Extract(value, 0);
    } else {
      std::vector<uint32_t> indices;
      for (uint32_t i = 0; i < k; ++i) indices.push_back(i);
      v = Shuffle(ft, value, value, indices);
    }
    // NaN becomes 0 because neither the clamp nor the float to integer conversion has a defined
    // result for it.
    v = Select(ft, b.createUnaryOp(spv::OpIsNan, bt, v), const_float_0_[k - 1], v);
    auto per_component = [&](auto scale_of) {
      std::vector<spv::Id> parts;
      for (uint32_t i = 0; i < k; ++i) parts.push_back(Float(scale_of(widths[i])));
      return k == 1 ? parts[0] : b.makeCompositeConstant(ft, parts);
    };
    SpirvBuilder::Conditional signed_side(is_signed, dont_flatten, b);
    spv::Id signed_value;
    {
      SpirvBuilder::Conditional norm(normalized, dont_flatten, b);
      const spv::Id scaled = BinNC(
          spv::OpFMul, ft, Glsl(ft, GLSLstd450FClamp, v, FloatN(-1.0f, k), const_float_1_[k - 1]),
          per_component([](uint32_t w) { return float((1u << (w - 1)) - 1); }));
      norm.Finish();
      spv::Id s = norm.MergePhi(scaled, v);
      // The conversion truncates toward zero, so half is added away from zero to round to nearest:
      // -0.5 in 8 bits gives -63.5, then -64.0, then -64.
      const spv::Id negative = Bin(spv::OpFOrdLessThan, bt, s, const_float_0_[k - 1]);
      s = BinNC(spv::OpFAdd, ft, s, Select(ft, negative, FloatN(-0.5f, k), FloatN(0.5f, k)));
      signed_value =
          b.createUnaryOp(spv::OpBitcast, ut, b.createUnaryOp(spv::OpConvertFToS, IntType(k), s));
    }
    signed_side.BeginElse();
    spv::Id unsigned_value;
    {
      SpirvBuilder::Conditional norm(normalized, dont_flatten, b);
      // Unsigned values use the full range, 255 for 8 bits: 0.5 gives 127.5, then 128 after the
      // added half.
      const spv::Id scaled =
          BinNC(spv::OpFMul, ft,
                Glsl(ft, GLSLstd450FClamp, v, const_float_0_[k - 1], const_float_1_[k - 1]),
                per_component([](uint32_t w) { return float((uint64_t(1) << w) - 1); }));
      norm.Finish();
      spv::Id s = norm.MergePhi(scaled, v);
      s = BinNC(spv::OpFAdd, ft, s, FloatN(0.5f, k));
      unsigned_value = b.createUnaryOp(spv::OpConvertFToU, ut, s);
    }
    signed_side.Finish();
    return signed_side.MergePhi(signed_value, unsigned_value);
  };

  for (const ExportFormat& row : ExportFormats()) {
    formats.BeginCase(row.numbers[0]);
    for (size_t i = 1; i < row.numbers.size(); ++i) formats.AddCaseLiteral(row.numbers[i]);
    CaseResult result{};
    result.size_class = Uint(row.size_class);
    for (uint32_t n : registers) {
      const spv::Id value = values[n];
      spv::Id packed = 0;
      switch (row.kind) {
        case ExportFormat::Kind::kPacked: {
          const spv::Id converted = convert_packed(value, row.widths);
          spv::Id word = row.widths.size() == 1 ? converted : Extract(converted, 0);
          uint32_t offset = row.widths[0];
          for (size_t i = 1; i < row.widths.size(); ++i) {
            // An insert takes only the low bits of its source and overwrites the sign extension
            // that component 0 left in that field. For widths 10, 10, 10, 2 the offset runs 10,
            // 20, 30.
            word = BitFieldInsert(word, Extract(converted, uint32_t(i)), Uint(offset),
                                  Uint(row.widths[i]));
            offset += row.widths[i];
          }
          packed =
              b.createCompositeConstruct(u4, {word, const_uint_0_, const_uint_0_, const_uint_0_});
          break;
        }
        case ExportFormat::Kind::kPacked64: {
          const spv::Id c = convert_packed(value, row.widths);
          const spv::Id low = BitFieldInsert(Extract(c, 0), Extract(c, 1), Uint(16), Uint(16));
          const spv::Id high = BitFieldInsert(Extract(c, 2), Extract(c, 3), Uint(16), Uint(16));
          packed = b.createCompositeConstruct(u4, {low, high, const_uint_0_, const_uint_0_});
          break;
        }
        case ExportFormat::Kind::kHalf: {
          const uint32_t k = row.widths[0];
          const spv::Id xy = k == 1 ? b.createCompositeConstruct(
                                          type_float_[1], {Extract(value, 0), const_float_0_[0]})
                                    : Shuffle(type_float_[1], value, value, {0, 1});
          const spv::Id first = Glsl(u, GLSLstd450PackHalf2x16, xy);
          const spv::Id second = k == 4 ? Glsl(u, GLSLstd450PackHalf2x16,
                                               Shuffle(type_float_[1], value, value, {2, 3}))
                                        : const_uint_0_;
          packed = b.createCompositeConstruct(u4, {first, second, const_uint_0_, const_uint_0_});
          break;
        }
        case ExportFormat::Kind::kFloat:
          // The whole vector is passed on; the size class decides whether one, two or four of its
          // words are stored.
          packed = b.createUnaryOp(spv::OpBitcast, u4, value);
          break;
      }
      result.packed[n] = packed;
    }
    // Read after the conversions, which may have moved the build point on from the block the case
    // began in.
    result.parent = b.getBuildPoint()->getId();
    cases.push_back(result);
  }
  formats.Finish();

  // Builds one incoming pair for the header plus one per table row. SPIR-V wants phis first in
  // their block, so these calls have to come before any other instruction after the switch.
  auto phi = [&](spv::Id type, spv::Id default_value, auto value_of) {
    auto inst = std::make_unique<spv::Instruction>(b.getUniqueId(), type, spv::OpPhi);
    inst->addIdOperand(default_value);
    inst->addIdOperand(header);
    for (const CaseResult& c : cases) {
      inst->addIdOperand(value_of(c));
      inst->addIdOperand(c.parent);
    }
    const spv::Id id = inst->getResultId();
    b.getBuildPoint()->addInstruction(std::move(inst));
    return id;
  };
  // 5 is outside the store switch's cases 0 to 4, so an unknown format writes nothing.
  const spv::Id size_class = phi(u, Uint(5), [](const CaseResult& c) { return c.size_class; });
  std::array<spv::Id, 5> packed{};
  for (uint32_t n : registers) {
    packed[n] = phi(u4, const_uint4_0_, [n](const CaseResult& c) { return c.packed[n]; });
  }
  const spv::Id endian = BitFieldExtract(z, Uint(0), Uint(3), false);
  for (uint32_t n : registers) packed[n] = SwapEndian128(packed[n], endian);

  const spv::Id index = BitFieldExtract(Extract(a, 1), Uint(0), Uint(23), false);
  const spv::Id limit = BitFieldExtract(Extract(a, 3), Uint(0), Uint(23), false);
  // Counts the elements left before the limit. The subtraction is signed, and 23-bit operands
  // cannot overflow it, so an index past the limit gives a negative number that clamps to 0. With
  // index 8 and limit 10 the count is 2.
  const spv::Id count =
      Glsl(type_int_[0], GLSLstd450SClamp,
           Bin(spv::OpISub, type_int_[0], b.createUnaryOp(spv::OpBitcast, type_int_[0], limit),
               b.createUnaryOp(spv::OpBitcast, type_int_[0], index)),
           const_int_0_, Int(5));
  // Keeps the written bits of the first count registers: with count 2 just bits 0 and 1 can
  // survive, and with count 0 the extract gives 0.
  const spv::Id live = BitFieldExtract(Load(var_memexport_data_written_), Uint(0),
                                       b.createUnaryOp(spv::OpBitcast, u, count), false);
  // The shift by 2 makes bytes of a dword address and pushes the 01 marker out of the top of x.
  const spv::Id address =
      Bin(spv::OpIAdd, u, Bin(spv::OpShiftLeftLogical, u, Extract(a, 0), Uint(2)),
          Bin(spv::OpShiftLeftLogical, u, index, size_class));
  auto to_int = [&](spv::Id value) { return b.createUnaryOp(spv::OpBitcast, type_int_[0], value); };

  SpirvBuilder::Switch classes(size_class, dont_flatten, b);
  for (uint32_t size = 0; size <= 4; ++size) {
    classes.BeginCase(size);
    for (uint32_t n : registers) {
      const spv::Id is_live = Bin(spv::OpINotEqual, bool_type,
                                  Bin(spv::OpBitwiseAnd, u, live, Uint(1u << n)), const_uint_0_);
      SpirvBuilder::Conditional store(is_live, dont_flatten, b, 2, 1);
      const spv::Id x = Extract(packed[n], 0);
      switch (size) {
        case 0: {
          // For byte address 0x1003 this gives a shift of 24, dword 0x400 and mask 0xFF000000.
          const spv::Id byte = Bin(spv::OpIAdd, u, address, Uint(n));
          const spv::Id shift =
              Bin(spv::OpShiftLeftLogical, u, Bin(spv::OpBitwiseAnd, u, byte, Uint(3)), Uint(3));
          StoreSharedDword(Bin(spv::OpShiftLeftLogical, u, x, shift),
                           to_int(Bin(spv::OpShiftRightLogical, u, byte, Uint(2))),
                           Bin(spv::OpShiftLeftLogical, u, Uint(0xFF), shift));
          break;
        }
        case 1: {
          // Counts in halfwords: the lowest bit picks the half of the dword, so halfword 5 goes to
          // dword 2 with a shift of 16.
          const spv::Id half =
              Bin(spv::OpIAdd, u, Bin(spv::OpShiftRightLogical, u, address, Uint(1)), Uint(n));
          const spv::Id shift =
              Bin(spv::OpShiftLeftLogical, u, Bin(spv::OpBitwiseAnd, u, half, Uint(1)), Uint(4));
          StoreSharedDword(Bin(spv::OpShiftLeftLogical, u, x, shift),
                           to_int(Bin(spv::OpShiftRightLogical, u, half, Uint(1))),
                           Bin(spv::OpShiftLeftLogical, u, Uint(0xFFFF), shift));
          break;
        }
        case 2:
          StoreSharedDword(x,
                           to_int(Bin(spv::OpIAdd, u,
                                      Bin(spv::OpShiftRightLogical, u, address, Uint(2)), Uint(n))),
                           0);
          break;
        default: {
          const uint32_t words = size == 3 ? 2 : 4;
          // Register n starts n elements on: with two words per element, register 2 begins four
          // dwords after the address.
          const spv::Id first = Bin(
              spv::OpIAdd, u, Bin(spv::OpShiftRightLogical, u, address, Uint(2)), Uint(words * n));
          for (uint32_t w = 0; w < words; ++w) {
            StoreSharedDword(Extract(packed[n], w),
                             to_int(w ? Bin(spv::OpIAdd, u, first, Uint(w)) : first), 0);
          }
          break;
        }
      }
      store.Finish();
    }
  }
  classes.Finish();
  valid_form.Finish();
  if (not_killed) not_killed->Finish();
  if (gate) gate->Finish();
}

}  // namespace rex::graphics
