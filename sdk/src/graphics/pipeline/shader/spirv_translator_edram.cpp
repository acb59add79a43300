// EDRAM render-target emulation of the SPIR-V translator (edram_interlock): the pixel shader
// keeps the guest's colour and depth/stencil samples in the "xe_edram" buffer, laid out as the
// Xenos EDRAM is, and does the depth and stencil test itself inside the fragment-shader
// interlock. This file holds the buffer addressing, the per-pixel sample mask and the depth and
// stencil test; the colour formats and blending are in spirv_translator_edram_color.cpp.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "sdk/src/graphics/pipeline/shader/spirv_translator.h"

namespace rex::graphics {

namespace {

// Guest sample positions in sixteenths of a pixel from its centre.
struct SamplePosition {
  // The depth test divides these by 16 and multiplies them by the screen-space depth derivatives,
  // so -6 means 0.375 of a pixel towards smaller coordinates.
  int x, y;
};
// Four samples: the host's standard pattern with guest samples 1 and 2 swapped.
constexpr SamplePosition kFourSamples[4] = {{-2, -6}, {-6, 2}, {6, -2}, {2, 6}};
// Two samples: the native two-sample pattern (host_2x_msaa_no_targets), or host samples 0 and 3
// of a four-sample pass.
constexpr SamplePosition kTwoSamplesNative[2] = {{-4, -4}, {4, 4}};
// Equal to entries 0 and 3 of kFourSamples, the host samples that LoadEdramSampleMask keeps in
// this mode. The tables and that mapping have to change together.
constexpr SamplePosition kTwoSamplesOnFour[2] = {{-2, -6}, {2, 6}};

}  // namespace

// Appends an OpPhi at the build point. SPIR-V wants phis at the head of their block with one case
// per predecessor, so callers use this directly after finishing a switch. Each value is paired
// with the block it was left in, which differs from the block its case began in if the case opened
// blocks of its own.
spv::Id SpirvShaderTranslator::Phi(spv::Id type,
                                   const std::vector<std::pair<spv::Id, spv::Id>>& cases) {
  auto phi = std::make_unique<spv::Instruction>(builder_->getUniqueId(), type, spv::OpPhi);
  for (const auto& [value, parent] : cases) {
    phi->addIdOperand(value);
    phi->addIdOperand(parent);
  }
  // The id is read before the move, which leaves phi null.
  const spv::Id result = phi->getResultId();
  builder_->getBuildPoint()->addInstruction(std::move(phi));
  return result;
}

// Reads the base-2 logarithm of the sample count from flag bits 13 and 14: 0, 1 or 2 for one, two
// or four samples. Flags of 0x4000 give 2.
spv::Id SpirvShaderTranslator::LoadMsaaSamplesLog2() {
  return BitFieldExtract(system_flags_, Uint(13), Uint(2), false);
}

// Makes a pointer to one 32-bit word of the buffer's member 0. No bounds check is emitted, so the
// caller has to wrap the address to the EDRAM size beforehand.
spv::Id SpirvShaderTranslator::EdramWord(spv::Id address) {
  // Storage buffers have their own storage class from SPIR-V 1.3 on; below that they are Uniform.
  // The choice has to agree with the declaration of buffer_edram_, or the module is invalid.
  const spv::StorageClass storage = features_.module_version >= 0x10300
                                        ? spv::StorageClassStorageBuffer
                                        : spv::StorageClassUniform;
  return builder_->createAccessChain(storage, buffer_edram_, {const_int_0_, address});
}

// Must run before the first EDRAM read: the depth test and the colour writes are read-modify-write
// sequences that overlapping fragments would otherwise interleave.
void SpirvShaderTranslator::BeginInterlock() {
  if (!omit_interlock_) builder_->createNoResultOp(spv::OpBeginInvocationInterlockEXT);
}

// Tests the same flag as BeginInterlock, so the two instructions are emitted or left out as a
// pair. It belongs after the last EDRAM access of the pixel.
void SpirvShaderTranslator::EndInterlock() {
  if (!omit_interlock_) builder_->createNoResultOp(spv::OpEndInvocationInterlockEXT);
}

// Reorders the host's coverage bits into guest sample order and leaves them in edram_sample_mask_,
// with guest sample s at bit s. The depth test later clears bits of this mask and uses bits 4 to 7
// for its own marks, so those have to start out clear.
void SpirvShaderTranslator::LoadEdramSampleMask(spv::Id samples) {
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0];
  const spv::Id host = b.createUnaryOp(
      spv::OpBitcast, u,
      Load(b.createAccessChain(spv::StorageClassInput, input_sample_mask_, {const_int_0_})));
  std::vector<std::pair<spv::Id, spv::Id>> cases;
  SpirvBuilder::Switch by_samples(samples, spv::SelectionControlDontFlattenMask, b);
  by_samples.BeginCase(1);
  // The reversal puts host bit 0 at bit 31 and the shift by 30 brings it to bit 1, so a host mask
  // of 0b01 becomes 0b10. In the other branch the insert spans 31 bits to wipe host samples 1 and
  // 2 as well: 0b1101 becomes 0b11.
  if (settings_.host_2x_msaa_no_targets) {
    // Native two-sample pattern: host samples 1 and 0 are guest samples 0 and 1.
    cases.emplace_back(
        Bin(spv::OpShiftRightLogical, u, b.createUnaryOp(spv::OpBitReverse, u, host), Uint(30)),
        CurrentBlock());
  } else {
    // Host samples 0 and 3 of a four-sample pass are guest samples 0 and 1.
    cases.emplace_back(
        BitFieldInsert(host, BitFieldExtract(host, Uint(3), Uint(1), false), Uint(1), Uint(31)),
        CurrentBlock());
  }
  // Reversing and shifting by 29 mirrors bits 0 to 2, and the two low bits of that replace bits 1
  // and 2. Host mask 0b0010 is mirrored to 0b010 and inserted as 0b0100, while bits 0 and 3 stay
  // where they are.
  by_samples.BeginCase(2);
  // Host samples 1 and 2 are guest samples 2 and 1.
  cases.emplace_back(BitFieldInsert(host,
                                    Bin(spv::OpShiftRightLogical, u,
                                        b.createUnaryOp(spv::OpBitReverse, u, host), Uint(29)),
                                    Uint(1), Uint(2)),
                     CurrentBlock());
  // With one sample there is nothing to reorder.
  by_samples.BeginDefault();
  cases.emplace_back(host, CurrentBlock());
  by_samples.Finish();
  edram_sample_mask_ = Phi(u, cases);
}

// Turns the pixel position into word addresses of its sample 0. The depth address is complete:
// base added and wrapped to the EDRAM size. The colour offsets lack the target's base and are not
// wrapped; EmitEdramColorWrite does both, and picks the 32-bit or 64-bit offset by format.
void SpirvShaderTranslator::LoadEdramOffsets(spv::Id samples) {
  SpirvBuilder& b = *builder_;
  const spv::Id u = type_uint_[0], bt = type_bool_[0];
  const uint32_t sx = settings_.resolution_scale_x, sy = settings_.resolution_scale_y;
  const uint32_t tile_words = kEdramTileWords * sx * sy;
  // Fragment coordinates are pixel centres, and the conversion to unsigned truncates: x = 45.5
  // becomes 45, and with four samples sample column 90.
  const spv::Id position = Load(input_frag_coord_);
  // Sample coordinates of the pixel's sample 0: four samples are 2 x 2, two are 1 x 2.
  const spv::Id x =
      Bin(spv::OpShiftLeftLogical, u, b.createUnaryOp(spv::OpConvertFToU, u, Extract(position, 0)),
          Select(u, Bin(spv::OpUGreaterThanEqual, bt, samples, Uint(2)), Uint(1), const_uint_0_));
  const spv::Id y =
      Bin(spv::OpShiftLeftLogical, u, b.createUnaryOp(spv::OpConvertFToU, u, Extract(position, 1)),
          Select(u, Bin(spv::OpUGreaterThanEqual, bt, samples, Uint(1)), Uint(1), const_uint_0_));
  // The horizontal unit is half a tile, 40 samples at scale 1, because depth swaps halves and
  // 64-bit colour gives each half a tile of its own. Sample column 130 gives tile_x 3 and in_x 10:
  // the right half of tile 1, 10 samples in.
  const spv::Id half_tile_width = Uint(40 * sx);
  const spv::Id tile_height = Uint(16 * sy);
  const spv::Id tile_x = Bin(spv::OpUDiv, u, x, half_tile_width);
  const spv::Id in_x = Bin(spv::OpUMod, u, x, half_tile_width);
  const spv::Id tile_y = Bin(spv::OpUDiv, u, y, tile_height);
  const spv::Id in_y = Bin(spv::OpUMod, u, y, tile_height);
  const spv::Id row = Bin(spv::OpIMul, u, in_y, Uint(80 * sx));
  // Constant 21 is the length of one row of tiles in words. It is added without further scaling,
  // so it has to include the resolution scale already.
  const spv::Id tile_row = Bin(spv::OpIMul, u, tile_y, LoadSystemConstant(21));
  const spv::Id base =
      Bin(spv::OpIAdd, u,
          Bin(spv::OpIAdd, u,
              Bin(spv::OpIAdd, u, tile_row,
                  Bin(spv::OpIMul, u, Bin(spv::OpShiftRightLogical, u, tile_x, Uint(1)),
                      Uint(tile_words))),
              row),
          in_x);
  // An odd half-tile index is the right half. At scale 1, column 130 therefore lands at word 10 of
  // its tile row for depth and at word 50 for 32-bit colour.
  const spv::Id right =
      Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, tile_x, Uint(1)), const_uint_0_);
  // Depth tiles have their two halves swapped relative to colour tiles.
  edram_depth_address_ = Bin(spv::OpUMod, u,
                             Bin(spv::OpIAdd, u, Bin(spv::OpIAdd, u, LoadSystemConstant(22), base),
                                 Select(u, right, const_uint_0_, half_tile_width)),
                             Uint(kEdramTileCount * tile_words));
  // These ids are set only for shaders that write colour. For 64-bit targets the tile pitch
  // doubles and each sample takes two words: column 130 goes to tile 3, words 20 and 21 of the
  // row.
  if (current_shader().color_targets_written()) {
    edram_color_offset_32_ =
        Bin(spv::OpIAdd, u, base, Select(u, right, half_tile_width, const_uint_0_));
    // 64-bit tiles hold 40 samples per row: each half-tile column is a whole tile.
    edram_color_offset_64_ =
        Bin(spv::OpIAdd, u,
            Bin(spv::OpIAdd, u,
                Bin(spv::OpIAdd, u, Bin(spv::OpShiftLeftLogical, u, tile_row, Uint(1)),
                    Bin(spv::OpIMul, u, tile_x, Uint(tile_words))),
                row),
            Bin(spv::OpShiftLeftLogical, u, in_x, Uint(1)));
  }
}

// Moves from sample 0 to another sample of the same pixel: bit 0 of the index goes one row down,
// bit 1 one sample right. At scale 1 sample 3 is 81 words on, or 82 when `wide` holds at run time.
// Pass 0 for `wide` if the data is always 32-bit. Sample 0 has even coordinates wherever the
// others exist, so the step stays inside the tile.
spv::Id SpirvShaderTranslator::OffsetSampleAddress(spv::Id address, uint32_t sample, spv::Id wide) {
  SpirvBuilder& b = *builder_;
  const spv::Id i = type_int_[0];
  // The depth address comes in unsigned and the colour address already signed; the result is
  // signed for both.
  if (b.getTypeId(address) != i) address = b.createUnaryOp(spv::OpBitcast, i, address);
  if (sample == 0) return address;
  const int32_t row = int32_t(80 * settings_.resolution_scale_x);
  const int32_t below = (sample & 1) ? row : 0;
  spv::Id offset = Int(below + ((sample & 2) ? 1 : 0));
  if (wide && (sample & 2)) offset = Select(i, wide, Int(below + 2), offset);
  return Bin(spv::OpIAdd, i, address, offset);
}

// Tests each covered sample against the EDRAM and clears the mask bit of those that fail. It needs
// edram_sample_mask_ and edram_depth_address_ to be set and the interlock to be held. When the
// test can precede the shader body, changed words may be held back: bit 4 + s of the mask then
// marks sample s, and edram_deferred_[s] holds its word.
void SpirvShaderTranslator::EmitEdramDepthStencilTest(spv::Id samples, bool mask_check) {
  SpirvBuilder& b = *builder_;
  const Shader& shader = current_shader();
  const spv::Id u = type_uint_[0], f = type_float_[0], bt = type_bool_[0];
  // These are decided while translating. A shader that writes depth or exports data can't be
  // tested before its body, and one that can kill pixels must not store early, since a killed
  // pixel has to leave depth and stencil as they were.
  const bool early = !depth_only_ && !shader.depth_written() && !shader.export_data_written();
  const bool early_write =
      !shader.uses_kill() && !shader.depth_written() && !shader.export_data_written();
  const spv::Id mask_before = edram_sample_mask_;

  SpirvBuilder::Conditional enabled(SystemFlag(kSysFlagDepthStencil),
                                    spv::SelectionControlDontFlattenMask, b);
  spv::Id z, dzdx = 0, dzdy = 0;
  if (shader.depth_written()) {
    z = Load(var_fragment_depth_);
  } else {
    // Derivatives are undefined in control flow that differs within a quad, so they are taken
    // here, ahead of the branch on the pixel's own mask. The enclosing branch depends on a system
    // flag alone.
    b.addCapability(spv::CapabilityDerivativeControl);
    z = Extract(Load(input_frag_coord_), 2);
    dzdx = b.createUnaryOp(spv::OpDPdxCoarse, f, z);
    dzdy = b.createUnaryOp(spv::OpDPdyCoarse, f, z);
  }
  std::unique_ptr<SpirvBuilder::Conditional> check;
  // Lets a pixel that has lost its whole mask skip the work; EmitEdramEarlyTest passes false.
  if (mask_check) {
    check = std::make_unique<SpirvBuilder::Conditional>(
        Bin(spv::OpINotEqual, bt, mask_before, const_uint_0_), spv::SelectionControlDontFlattenMask,
        b);
  }
  const spv::Id two_or_more = Bin(spv::OpUGreaterThanEqual, bt, samples, Uint(1));
  const spv::Id four = Bin(spv::OpUGreaterThanEqual, bt, samples, Uint(2));
  const spv::Id float24 = SystemFlag(kSysFlagDepthFloat24);
  const spv::Id pass_less = SystemFlag(kSysFlagDepthPassIfLess);
  const spv::Id pass_equal = SystemFlag(kSysFlagDepthPassIfEqual);
  const spv::Id pass_greater = SystemFlag(kSysFlagDepthPassIfGreater);
  const spv::Id depth_write = SystemFlag(kSysFlagDepthWrite);
  const spv::Id stencil_test = SystemFlag(kSysFlagStencilTest);
  const spv::Id early_now =
      early && early_write ? SystemFlag(kSysFlagDepthStencilEarlyWrite) : spv::Id(0);

  const spv::Id front = Load(input_front_facing_);
  const spv::Id scale = Select(f, front, LoadSystemConstant(24), LoadSystemConstant(25));
  const spv::Id offset = Select(f, front, LoadSystemConstant(26), LoadSystemConstant(27));
  const spv::Id stencil =
      SelectVector(type_uint_[1], front, LoadSystemConstant(28), LoadSystemConstant(29));
  // Low byte reference, then read mask, then write mask: 0x00FF0F05 means reference 5, read mask
  // 0x0F and write mask 0xFF.
  const spv::Id stencil_state = Extract(stencil, 0);
  // Bits 0 to 2 hold the comparison, followed by three-bit operations for stencil failure at bit
  // 3, both passing at bit 6 and depth failure at bit 9.
  const spv::Id ops = Extract(stencil, 1);
  const spv::Id reference = BitFieldExtract(stencil_state, Uint(0), Uint(8), false);
  const spv::Id read_mask = BitFieldExtract(stencil_state, Uint(8), Uint(8), false);
  const spv::Id reference_masked = Bin(spv::OpBitwiseAnd, u, reference, read_mask);
  const spv::Id write_mask = BitFieldExtract(stencil_state, Uint(16), Uint(8), false);
  // The complement also covers bits 8 to 31, so merging a new stencil value can't disturb the
  // depth above it.
  const spv::Id keep_mask = b.createUnaryOp(spv::OpNot, u, write_mask);
  auto bit_set = [&](spv::Id word, uint32_t bit) {
    return Bin(spv::OpINotEqual, bt, Bin(spv::OpBitwiseAnd, u, word, Uint(bit)), const_uint_0_);
  };
  const spv::Id stencil_less = bit_set(ops, 1);
  const spv::Id stencil_equal = bit_set(ops, 2);
  const spv::Id stencil_greater = bit_set(ops, 4);

  if (!shader.depth_written()) {
    // Polygon offset: slope factor times the larger depth slope, plus the constant.
    const spv::Id slope =
        Glsl(f, GLSLstd450FMax, Glsl(f, GLSLstd450FAbs, dzdx), Glsl(f, GLSLstd450FAbs, dzdy));
    z = BinNC(spv::OpFAdd, f, z,
              BinNC(spv::OpFAdd, f, BinNC(spv::OpFMul, f, scale, slope), offset));
  }

  // The loop unrolls the test for four samples. Each pass alters only bits s and 4 + s of the
  // mask, so the coverage bits of later samples are still the original ones when tested.
  spv::Id mask = mask_before;
  std::array<spv::Id, 4> deferred{};
  for (uint32_t s = 0; s < 4; ++s) {
    SpirvBuilder::Conditional covered(bit_set(mask, 1u << s), spv::SelectionControlDontFlattenMask,
                                      b);
    const spv::Id pointer = EdramWord(OffsetSampleAddress(edram_depth_address_, s, 0));
    // Depth sits in bits 8 to 31 and stencil in bits 0 to 7.
    const spv::Id old = Load(pointer);
    spv::Id zs = z;
    if (!shader.depth_written()) {
      // The sample's position for the sample count in use.
      auto position = [&](uint32_t axis) {
        auto pick = [&](const SamplePosition& p) { return Float(float(axis ? p.y : p.x) / 16.0f); };
        const SamplePosition& two =
            settings_.host_2x_msaa_no_targets ? kTwoSamplesNative[s & 1] : kTwoSamplesOnFour[s & 1];
        spv::Id value = pick(kFourSamples[s]);
        // Samples 2 and 3 occur only with four samples, so their position is constant. Samples 0
        // and 1 choose by sample count, and a single sample sits at the centre with offset 0.
        if (s < 2) {
          value = Select(f, four, value, Select(f, two_or_more, pick(two), Float(0.0f)));
        }
        return value;
      };
      zs = BinNC(spv::OpFAdd, f, BinNC(spv::OpFAdd, f, z, BinNC(spv::OpFMul, f, position(0), dzdx)),
                 BinNC(spv::OpFMul, f, position(1), dzdy));
    }
    // Offset and extrapolation can leave [0, 1], where the integer conversion would overflow.
    // NClamp also turns NaN into 0.
    zs = Glsl(f, GLSLstd450NClamp, zs, const_float_0_[0], const_float_1_[0]);
    const spv::Id unorm = b.createUnaryOp(
        spv::OpConvertFToU, u,
        Glsl(f, GLSLstd450RoundEven, BinNC(spv::OpFMul, f, zs, Float(16777215.0f))));
    const spv::Id depth =
        Select(u, float24, PackDepthTo20e4(b, zs, true, false, glsl_std_450_), unorm);
    // The comparison is between encoded 24-bit integers, so redrawing the same depth compares
    // equal despite rounding. With all three pass flags set the test always passes, with none it
    // never does.
    const spv::Id stored = Bin(spv::OpShiftRightLogical, u, old, Uint(8));
    const spv::Id depth_pass =
        Bin(spv::OpLogicalOr, bt,
            Bin(spv::OpLogicalOr, bt,
                Bin(spv::OpLogicalAnd, bt, pass_less, Bin(spv::OpULessThan, bt, depth, stored)),
                Bin(spv::OpLogicalAnd, bt, pass_equal, Bin(spv::OpIEqual, bt, depth, stored))),
            Bin(spv::OpLogicalAnd, bt, pass_greater, Bin(spv::OpUGreaterThan, bt, depth, stored)));

    SpirvBuilder::Conditional stencil_on(stencil_test, spv::SelectionControlDontFlattenMask, b);
    // The read mask is at most 8 bits wide, so this also removes the depth. The reference is the
    // left operand: "less" passes when the reference is below the stored value.
    const spv::Id value = Bin(spv::OpBitwiseAnd, u, old, read_mask);
    const spv::Id stencil_pass_tested =
        Bin(spv::OpLogicalOr, bt,
            Bin(spv::OpLogicalOr, bt,
                Bin(spv::OpLogicalAnd, bt, stencil_less,
                    Bin(spv::OpULessThan, bt, reference_masked, value)),
                Bin(spv::OpLogicalAnd, bt, stencil_equal,
                    Bin(spv::OpIEqual, bt, reference_masked, value))),
            Bin(spv::OpLogicalAnd, bt, stencil_greater,
                Bin(spv::OpUGreaterThan, bt, reference_masked, value)));
    const spv::Id op = BitFieldExtract(
        ops, Select(u, stencil_pass_tested, Select(u, depth_pass, Uint(6), Uint(9)), Uint(3)),
        Uint(3), false);
    std::vector<std::pair<spv::Id, spv::Id>> results;
    {
      SpirvBuilder::Switch by_op(op, spv::SelectionControlDontFlattenMask, b);
      const spv::Id old_stencil = Bin(spv::OpBitwiseAnd, u, old, Uint(255));
      by_op.BeginCase(1);
      results.emplace_back(const_uint_0_, CurrentBlock());
      by_op.BeginCase(2);
      results.emplace_back(reference, CurrentBlock());
      // Operations 3 and 4 saturate by limiting the value first: 255 becomes 254 + 1 and 0 becomes
      // 1 - 1.
      by_op.BeginCase(3);
      results.emplace_back(
          Bin(spv::OpIAdd, u, Glsl(u, GLSLstd450UMin, Uint(254), old_stencil), Uint(1)),
          CurrentBlock());
      by_op.BeginCase(4);
      results.emplace_back(
          Bin(spv::OpISub, u, Glsl(u, GLSLstd450UMax, Uint(1), old_stencil), Uint(1)),
          CurrentBlock());
      // Operations 5 to 7 work on the whole old word. Carries and inverted bits above bit 7 do no
      // harm, because the write mask strips them: a stencil of 255 plus 1 leaves 0 in the low
      // byte.
      by_op.BeginCase(5);
      results.emplace_back(b.createUnaryOp(spv::OpNot, u, old), CurrentBlock());
      by_op.BeginCase(6);
      results.emplace_back(Bin(spv::OpIAdd, u, old, Uint(1)), CurrentBlock());
      by_op.BeginCase(7);
      results.emplace_back(Bin(spv::OpISub, u, old, Uint(1)), CurrentBlock());
      by_op.BeginDefault();
      results.emplace_back(old, CurrentBlock());
      by_op.Finish();
    }
    const spv::Id result = Phi(u, results);
    // With write mask 0x0F, old stencil 0xA5 and result 0x3C, the new stencil is 0xAC.
    const spv::Id stencil_word = Bin(spv::OpBitwiseOr, u, Bin(spv::OpBitwiseAnd, u, old, keep_mask),
                                     Bin(spv::OpBitwiseAnd, u, result, write_mask));
    stencil_on.Finish();
    const spv::Id stencil_pass = stencil_on.MergePhi(stencil_pass_tested, b.makeBoolConstant(true));
    // The stencil result is kept even when the sample fails, as the failure operations may change
    // it. Depth is replaced below only if both tests pass.
    const spv::Id word = stencil_on.MergePhi(stencil_word, old);

    const spv::Id pass = Bin(spv::OpLogicalAnd, bt, depth_pass, stencil_pass);
    spv::Id new_mask = Select(u, pass, mask, Bin(spv::OpBitwiseAnd, u, mask, Uint(~(1u << s))));
    const spv::Id new_word = Select(u, Bin(spv::OpLogicalAnd, bt, pass, depth_write),
                                    BitFieldInsert(word, depth, Uint(8), Uint(24)), word);
    const spv::Id changed = Bin(spv::OpINotEqual, bt, new_word, old);
    spv::Id store_now = 0;
    // A word held back is marked at bit 4 + s, whether or not the sample passed, because a failed
    // sample can still have a new stencil value. If early storing is possible, the flag chooses at
    // run time between storing here and deferring.
    if (early) {
      spv::Id defer = changed;
      if (early_write) {
        defer =
            Bin(spv::OpLogicalAnd, bt, changed, b.createUnaryOp(spv::OpLogicalNot, bt, early_now));
        store_now = Bin(spv::OpLogicalAnd, bt, changed, early_now);
      }
      new_mask =
          Select(u, defer, Bin(spv::OpBitwiseOr, u, new_mask, Uint(1u << (4 + s))), new_mask);
    } else {
      store_now = changed;
    }
    // The id is 0 when a shader that may kill pixels is tested early; no store is emitted then.
    if (store_now) {
      SpirvBuilder::Conditional store(store_now, spv::SelectionControlDontFlattenMask, b);
      Store(new_word, pointer);
      store.Finish();
    }
    covered.Finish();
    mask = covered.MergePhi(new_mask, mask);
    // The word means something only if bit 4 + s of the mask is set.
    if (early) deferred[s] = covered.MergePhi(new_word, const_uint_0_);
  }

  // The branches close from the inside out, and each merge supplies the values for the path that
  // skipped it: the incoming mask and zero words.
  if (check) {
    check->Finish();
    mask = check->MergePhi(mask, mask_before);
    if (early) {
      for (spv::Id& word : deferred) word = check->MergePhi(word, const_uint_0_);
    }
  }
  enabled.Finish();
  edram_sample_mask_ = enabled.MergePhi(mask, mask_before);
  if (early) {
    for (uint32_t s = 0; s < 4; ++s) {
      edram_deferred_[s] = enabled.MergePhi(deferred[s], const_uint_0_);
    }
  }
}

// Runs ahead of the translated body. The sample count, mask and addresses come from inputs and
// constants alone, so they are computed before the interlock begins.
void SpirvShaderTranslator::EmitEdramEarlyTest() {
  SpirvBuilder& b = *builder_;
  const spv::Id f = type_float_[0], bt = type_bool_[0];
  edram_samples_ = LoadMsaaSamplesLog2();
  LoadEdramSampleMask(edram_samples_);
  LoadEdramOffsets(edram_samples_);
  BeginInterlock();
  EmitEdramDepthStencilTest(edram_samples_, false);
  // A quad none of whose pixels keeps a sample skips the body; the derivatives spread the
  // coverage over the quad so that its helpers keep running for the others.
  b.addCapability(spv::CapabilityDerivativeControl);
  // The whole mask is tested, bits 4 to 7 included, so a pixel that failed but still has a
  // deferred stencil word also runs the body.
  spv::Id any = Bin(spv::OpINotEqual, bt, edram_sample_mask_, const_uint_0_);
  auto spread = [&](spv::Op derivative) {
    const spv::Id value = Select(f, any, const_float_1_[0], const_float_0_[0]);
    any =
        Bin(spv::OpLogicalOr, bt, any,
            Bin(spv::OpFOrdNotEqual, bt, b.createUnaryOp(derivative, f, value), const_float_0_[0]));
  };
  // The first pass joins the two pixels of each row and needs the fine derivative, as a coarse one
  // may look at one row only. Afterwards both pixels of a row agree, so one vertical difference
  // serves the quad. With just the top left pixel set, the top row becomes true first and then all
  // four.
  spread(spv::OpDPdxFine);
  spread(spv::OpDPdyCoarse);
  // The selection is still open on return: the build point is in the body, and the merge block
  // waits in edram_skip_target_ to be placed after it.
  edram_skip_target_ = b.MakeBlock(*function_main_);
  spv::Block& body = b.AddBlock();
  b.createSelectionMerge(edram_skip_target_.get(), spv::SelectionControlDontFlattenMask);
  b.CreateConditionalBranch(any, body, *edram_skip_target_);
  b.setBuildPoint(&body);
}

}  // namespace rex::graphics
